// A thin embedded HTTP/1.1 server: a pool of threads polls every connection (poll), so
// threads stay fixed however many clients connect. One client address may hold only a
// bounded share of the connections; a connection that does not deliver a request's headers
// in time, or a body at a minimum rate, is cut; at the connection limit the idlest and
// slowest connections make room for new ones, and a share of the limit is kept for preferred
// clients (ConnectionGuard.h): many slow clients cannot take the server from everyone else.
// A request whose framing is in doubt (RequestFraming.h) is answered at once and its
// connection closed (a connection's first head is looked at before the library reads it,
// and a later one that the library refuses by itself is taken back from it,
// ConnectionScreen.h); one whose path or arguments decode to a NUL byte is answered 400
// before any handler sees it (a C string would end there).
//
// A request is handed to the dispatcher as soon as its headers are in; the dispatcher
// answers with an Exchange, which receives the body in chunks as it arrives (never buffered
// whole by the server) and then produces the response. Any method name is accepted. Bodies
// of responses are given whole, as a file region (sent without copying), or as a source
// that is read block by block while the client takes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/ConnectionGuard.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace platform::http {

struct ServerCallbacks;
struct DaemonContext;

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

class Request {
 public:
  const std::string& method() const { return mMethod; }
  // The path of the URL, percent-decoded, without the query.
  const std::string& path() const { return mPath; }
  const std::string& version() const { return mVersion; }
  const HeaderMap& headers() const { return mHeaders; }
  bool hasHeader(std::string_view name) const;
  // The first value of the header; empty when absent.
  std::string header(std::string_view name) const;
  // Decoded query arguments; a key given without a value maps to "".
  const std::map<std::string, std::string>& query() const { return mQuery; }
  bool hasQuery(const std::string& key) const { return mQuery.count(key) != 0; }
  std::string queryValue(const std::string& key) const;
  const std::string& remoteAddress() const { return mRemoteAddress; }
  // The numeric address of this end of the connection, the one the client reached (an IPv4
  // address also when the socket is IPv6); empty when unknown.
  const std::string& localAddress() const { return mLocalAddress; }
  // Whether the request announces a body (a Content-Length above 0 or chunked encoding).
  bool hasBody() const;

  // Builds a request by hand (tests of handlers).
  Request(std::string method, std::string path, HeaderMap headers = {},
          std::map<std::string, std::string> query = {});
  Request() = default;

 private:
  friend struct ServerCallbacks;
  friend class FormParser;
  std::string mMethod;
  std::string mPath;
  std::string mVersion;
  HeaderMap mHeaders;
  std::map<std::string, std::string> mQuery;
  std::string mRemoteAddress;
  std::string mLocalAddress;
  MHD_Connection* mConnection = nullptr;
};

// Produces a response body block by block. read is called from a server thread with the
// position of the next byte; it copies at most `max` bytes and answers how many, 0 at the
// end of the body, or -1 to abandon the connection. When the request ends after the
// response was handed to the client's connection, finished tells, before close, whether the
// whole response went out (false when the client left, the connection failed or timed out,
// or the source abandoned it). close is called once, whatever happened.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual long read(uint64_t position, char* buffer, size_t max) = 0;
  virtual void finished(bool whole) { (void)whole; }
  virtual void close() {}
};

class Response {
 public:
  enum class Kind { Empty, Data, File, Stream };

  // No body at all (Content-Length: 0).
  static Response empty(int status);
  static Response data(int status, std::string body, std::string contentType);
  // `length` bytes of the open file descriptor from `offset`; the response owns the descriptor.
  // The server sends them without copying them through the process. A watcher, when given,
  // is told how the request ended as a stream's source is (finished, then close; its read is
  // never called).
  static Response file(int status, int fd, uint64_t offset, uint64_t length,
                       std::string contentType, std::shared_ptr<BodySource> watcher = nullptr);
  // A streamed body; `length` is the declared Content-Length, or none for chunked encoding.
  static Response stream(int status, std::optional<uint64_t> length,
                         std::shared_ptr<BodySource> source, std::string contentType,
                         size_t blockSize = 65536);

  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  Response& setHeader(std::string name, std::string value);
  int status() const { return mStatus; }
  Kind kind() const { return mKind; }
  const std::string& body() const { return mBody; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return mHeaders; }
  std::string header(std::string_view name) const;
  uint64_t fileOffset() const { return mOffset; }
  uint64_t length() const { return mLength; }

 private:
  friend struct ServerCallbacks;
  Response() = default;
  int mStatus = 200;
  Kind mKind = Kind::Empty;
  std::string mBody;
  int mFd = -1;
  uint64_t mOffset = 0;
  uint64_t mLength = 0;
  bool mLengthKnown = true;
  std::shared_ptr<BodySource> mSource;
  size_t mBlockSize = 65536;
  std::vector<std::pair<std::string, std::string>> mHeaders;
};

// One request in progress. The server calls onBody for every chunk of the body, then finish
// once; when the client leaves first, onAbort instead of finish.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Answers false to stop taking the body: the rest is read and dropped, then finish is called.
  virtual bool onBody(const char* data, size_t size);
  virtual Response finish() = 0;
  virtual void onAbort() {}
};

// An exchange that drops any body and answers the given response.
std::unique_ptr<Exchange> respond(Response response);
// An exchange that keeps a body of at most `limit` bytes and answers what `handler` makes of
// it; a longer body is answered 413 without calling the handler.
std::unique_ptr<Exchange> withBody(size_t limit,
                                   std::function<Response(const std::string& body)> handler);

struct ServerOptions {
  // Numeric IPv4 or IPv6 address to listen on; empty for every interface (IPv6 and IPv4).
  std::string bindAddress;
  // Port to listen on; 0 for any free port.
  uint16_t port = 0;
  unsigned threads = 4;
  // Connections kept at once for ordinary clients; at the limit the idlest and slowest are
  // closed to make room.
  unsigned connectionLimit = 1024;
  // Connections beyond the limit kept for preferred clients (the peers a transfer serves).
  unsigned reservedConnections = 64;
  // Whether a client (its numeric address, IPv4 as such) is preferred; none prefers no one.
  // Asked on a server thread when a connection comes, and again when its first headers are
  // in.
  std::function<bool(const std::string& address)> isPreferredClient;
  // Connections one client address may hold at once (0: no bound). Well below the
  // connection limit, so that every other client still finds a free one; more than browsers
  // (6 per host), file managers and a peer's downloads open.
  unsigned connectionsPerAddress = 64;
  // Memory each connection may use for its headers and read buffer (half of it reads the
  // request). At 32 KiB the library takes it from the heap; a larger pool is mapped and
  // unmapped for every connection, a cost each small request pays twice.
  size_t connectionMemory = 32 * 1024;
  // Seconds a connection has, from its start or from the end of its previous request, until
  // the headers of its next request are in; then it is cut, however it trickles bytes
  // (0: no deadline).
  unsigned headerTimeoutSeconds = 5;
  // Seconds a connection may stay silent while a request is under way, and the longest it
  // may take for its first request's headers when there is no header deadline.
  unsigned idleTimeoutSeconds = 120;
  // Bytes per second a request body must keep up over each window after its headers, or
  // its connection is cut (0: no minimum). Far below any link a person uploads over.
  uint64_t minimumBodyRate = 4096;
  std::chrono::milliseconds bodyRateWindow{10000};
};

using Dispatcher = std::function<std::unique_ptr<Exchange>(Request& request)>;

class Server {
 public:
  explicit Server(Dispatcher dispatcher);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts listening; on failure answers false with the reason in `error`.
  bool start(const ServerOptions& options, std::string* error = nullptr);
  // Stops listening and ends every connection; returns when no handler runs any more.
  void stop();
  bool isRunning() const;
  // The port actually bound, 0 when stopped.
  uint16_t port() const;
  unsigned currentConnections() const;
  // The most connections the library holds at once, those being closed included: the limit,
  // the reserve, and the room to see newcomers. 0 when stopped.
  unsigned connectionCeiling() const;
  // What the connection guard has cut so far (zeros when stopped).
  ConnectionGuard::Counters guardCounters() const;
  // Serves a connection that is open already (a stream socket of any family, such as one
  // end of a socket pair) as one from the numeric IPv4 address `peer`, looked at first as
  // an accepted one is. The server takes the socket: false, with the socket closed, when it
  // is not running or cannot take it.
  bool addConnection(int socket, const std::string& peer);

 private:
  friend struct ServerCallbacks;

  Dispatcher mDispatcher;
  mutable std::mutex mLock;
  MHD_Daemon* mDaemon = nullptr;
  uint16_t mPort = 0;
  // What the running daemon's callbacks reach (its connections' guard among them).
  std::unique_ptr<DaemonContext> mContext;
};

}  // namespace platform::http
