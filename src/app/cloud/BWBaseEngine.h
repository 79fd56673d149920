// The base of the engines that talk to web services. Each engine is made for one service
// address and used for one or two requests; callers make a new engine per use.
//
// A request runs on the dispatcher's global pool and its outcome comes back on the main
// loop: the completion with the parsed reply when the service answered with a status below
// 300 and a JSON body (an object or an array), otherwise the error callback with a BWError of
// code 2 - without a message for a delivered reply that is not acceptable, with the client's
// description when no reply arrived (no connection, time-out, a reply over the size limit).
// Either callback may be empty. The engine object need not outlive its requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

#include "app/foundation/values/BWError.h"

namespace platform::dispatch {
class Dispatcher;
}

// How an engine runs its requests.
struct BWEngineOptions {
  // Runs the requests and delivers the callbacks; the shared dispatcher when empty.
  std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;
  std::chrono::milliseconds connectTimeout{4000};
  // The whole exchange, connecting included.
  std::chrono::milliseconds timeout{8000};
  std::size_t maxReplyBytes = 512 * 1024;
  // Set to end the engine's requests at once (they fail with "cancelled"); none when empty.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Redirects are not followed: a service that sends the client elsewhere (another host, another
  // scheme) has not answered, and its 3xx reply is a failure without a message.
};

class BWBaseEngine {
 public:
  using Params = std::map<std::string, std::string>;
  // The parsed reply is handed over: a completion that takes it by value owns it and may let
  // go of its parts as it goes (a catalogue of thousands of items is turned into objects
  // without the whole tree being held beside them); one taking a const reference just reads.
  using Completion = std::function<void(Json::Value reply)>;
  using ErrorHandler = std::function<void(const BWError& error)>;

  using Options = BWEngineOptions;

  // The service address: a host name with an optional port ("http://" is put before it), or
  // an address with its own scheme ("https://host:8443/prefix").
  explicit BWBaseEngine(std::string serviceAddress, Options options = {});
  virtual ~BWBaseEngine() = default;

  // One request of the method "GET" or "POST" for the path below the service address. GET
  // parameters form the query ("?" only when there are any); POST parameters form a
  // URL-encoded UTF-8 form body.
  void executeWithPathParamsHttpMethodOnCompletionOnError(const std::string& path,
                                                          const std::optional<Params>& params,
                                                          const std::string& method,
                                                          Completion completion,
                                                          ErrorHandler onError);
  void getWithPathParamsOnCompletionOnError(const std::string& path,
                                            const std::optional<Params>& params,
                                            Completion completion, ErrorHandler onError);
  void postWithPathParamsOnCompletionOnError(const std::string& path,
                                             const std::optional<Params>& params,
                                             Completion completion, ErrorHandler onError);

  // The address of a path: the service address and the path joined by one "/".
  std::string urlForPath(const std::string& path) const;
  const std::string& serviceAddress() const { return mServiceAddress; }
  // Whether the engine was given an address at all (a service without a configured host has
  // none, and nothing may be asked of it).
  bool hasServiceAddress() const { return mHasAddress; }

  // The body as a JSON object or array; none for anything else (a bare value, trailing text,
  // nesting deeper than 64, duplicate keys, comments).
  static std::optional<Json::Value> parseReply(const std::string& body);

 protected:
  // Calls the error callback on the main loop with code 2 and the message, without a request.
  void failWithMessage(ErrorHandler onError, std::string message);
  // Where the requests run and the callbacks are delivered.
  std::shared_ptr<platform::dispatch::Dispatcher> dispatcher() const;

 private:

  bool mHasAddress;
  std::string mServiceAddress;
  Options mOptions;
};
