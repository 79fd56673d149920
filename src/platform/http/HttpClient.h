// A small HTTP client over libcurl for talking to web services: one request at a time,
// run synchronously on the calling thread (callers put it on a background queue).
//
// Every exchange is bounded: a connect time-out, a time-out of the whole exchange, a limit on
// the reply body (a longer body is a failure, never a truncated success) and a few redirects
// at most, over http and https only. Loopback addresses never go through a proxy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::http {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The request body: always sent by POST, by other methods but GET when not empty.
  std::string body;
  std::chrono::milliseconds connectTimeout{4000};
  // The whole exchange, connecting included; 0 for no bound (a large download, which then
  // needs stallTimeout).
  std::chrono::milliseconds timeout{8000};
  // Fails the exchange when no byte arrived for this long once connected; 0 for no bound.
  std::chrono::milliseconds stallTimeout{0};
  std::size_t maxReplyBytes = 1024 * 1024;
  long maxRedirects = 3;
  // Set (from any thread) to end the exchange at once; it then fails with "cancelled".
  std::shared_ptr<const std::atomic<bool>> cancel;

  // When set, the body is not kept in memory: it streams into a hidden temporary file beside
  // this path, which is flushed to disk and moved to the path once the whole body of a reply
  // of status fileStatus arrived; a file already at the path is never replaced (the exchange
  // then fails). Any other outcome (another status, a failure, a body over maxReplyBytes)
  // removes the temporary file and leaves the path as it was.
  std::string downloadTo;
  long fileStatus = 200;
  // Told the bytes received so far and the expected total (0 when unknown), from the thread
  // that runs the request.
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

struct ClientReply {
  // A response arrived whole (whatever its status); otherwise error says why not.
  bool delivered = false;
  long status = 0;
  std::string contentType;
  std::string body;
  std::string error;
  // The path the body was published at (see ClientRequest::downloadTo); empty otherwise.
  std::string filePath;
  // The errno value of a whole body that could not be put in place (EEXIST: a file already
  // holds the name); 0 otherwise.
  int fileError = 0;
};

// Runs the request; never throws.
ClientReply perform(const ClientRequest& request);

// Removes the hidden temporary files that downloads into the folder of the named targets
// (file names) left when their process was killed, and that no running download (of any
// process) holds; other files stay. A download removes those of its own target before it
// starts. The number removed.
std::size_t removeStaleDownloads(const std::string& folder,
                                 const std::unordered_set<std::string>& names);

// "application/x-www-form-urlencoded" text of the pairs: key=value joined by "&", every byte
// but the unreserved characters (letters, digits, "-", ".", "_", "~") percent-encoded.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string percentEncode(std::string_view text);

}  // namespace platform::http
