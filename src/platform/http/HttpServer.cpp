#include "platform/http/HttpServer.h"

#include "platform/http/HttpUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <chrono>

namespace platform::http {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

Request::Request(std::string method, std::string path, HeaderMap headers,
                 std::map<std::string, std::string> query)
    : mMethod(std::move(method)),
      mPath(std::move(path)),
      mVersion("HTTP/1.1"),
      mHeaders(std::move(headers)),
      mQuery(std::move(query)) {}

bool Request::hasHeader(std::string_view name) const { return mHeaders.find(name) != mHeaders.end(); }

std::string Request::header(std::string_view name) const {
  auto it = mHeaders.find(name);
  return it == mHeaders.end() ? std::string() : it->second;
}

std::string Request::queryValue(const std::string& key) const {
  auto it = mQuery.find(key);
  return it == mQuery.end() ? std::string() : it->second;
}

bool Request::hasBody() const {
  std::string length = header("Content-Length");
  if (!length.empty() && length != "0") return true;
  std::string encoding = header("Transfer-Encoding");
  return strcasestr(encoding.c_str(), "chunked") != nullptr;
}

// ---------------------------------------------------------------------------------------

Response Response::empty(int status) {
  Response r;
  r.mStatus = status;
  r.mKind = Kind::Empty;
  return r;
}

Response Response::data(int status, std::string body, std::string contentType) {
  Response r;
  r.mStatus = status;
  r.mKind = Kind::Data;
  r.mLength = body.size();
  r.mBody = std::move(body);
  if (!contentType.empty()) r.setHeader("Content-Type", std::move(contentType));
  return r;
}

Response Response::file(int status, int fd, uint64_t offset, uint64_t length,
                        std::string contentType, std::shared_ptr<BodySource> watcher) {
  Response r;
  r.mStatus = status;
  r.mKind = Kind::File;
  r.mFd = fd;
  r.mSource = std::move(watcher);
  r.mOffset = offset;
  r.mLength = length;
  if (!contentType.empty()) r.setHeader("Content-Type", std::move(contentType));
  return r;
}

Response Response::stream(int status, std::optional<uint64_t> length,
                          std::shared_ptr<BodySource> source, std::string contentType,
                          size_t blockSize) {
  Response r;
  r.mStatus = status;
  r.mKind = Kind::Stream;
  r.mLengthKnown = length.has_value();
  r.mLength = length.value_or(0);
  r.mSource = std::move(source);
  r.mBlockSize = std::max<size_t>(blockSize, 4096);
  if (!contentType.empty()) r.setHeader("Content-Type", std::move(contentType));
  return r;
}

Response::Response(Response&& other) noexcept { *this = std::move(other); }

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (mFd >= 0) ::close(mFd);
    if (mSource) mSource->close();
    mStatus = other.mStatus;
    mKind = other.mKind;
    mBody = std::move(other.mBody);
    mFd = std::exchange(other.mFd, -1);
    mOffset = other.mOffset;
    mLength = other.mLength;
    mLengthKnown = other.mLengthKnown;
    mSource = std::move(other.mSource);
    mBlockSize = other.mBlockSize;
    mHeaders = std::move(other.mHeaders);
  }
  return *this;
}

Response::~Response() {
  if (mFd >= 0) ::close(mFd);
  // A source that never reached the server is still closed exactly once.
  if (mSource) mSource->close();
}

Response& Response::setHeader(std::string name, std::string value) {
  for (auto& h : mHeaders) {
    if (equalsNoCaseAscii(h.first, name)) {
      h.second = std::move(value);
      return *this;
    }
  }
  mHeaders.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : mHeaders) {
    if (equalsNoCaseAscii(h.first, name)) {
      return h.second;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------

bool Exchange::onBody(const char*, size_t) { return true; }

namespace {

class FixedExchange : public Exchange {
 public:
  explicit FixedExchange(Response response) : mResponse(std::move(response)) {}
  bool onBody(const char*, size_t) override { return false; }
  Response finish() override { return std::move(mResponse); }

 private:
  Response mResponse;
};

class BufferedExchange : public Exchange {
 public:
  BufferedExchange(size_t limit, std::function<Response(const std::string&)> handler)
      : mLimit(limit), mHandler(std::move(handler)) {}
  bool onBody(const char* data, size_t size) override {
    if (mBody.size() + size > mLimit) {
      mTooLarge = true;
      mBody.clear();
      mBody.shrink_to_fit();
      return false;
    }
    mBody.append(data, size);
    return true;
  }
  Response finish() override {
    if (mTooLarge) return Response::data(413, "Request body too large\n", "text/plain");
    return mHandler(mBody);
  }

 private:
  size_t mLimit;
  std::function<Response(const std::string&)> mHandler;
  std::string mBody;
  bool mTooLarge = false;
};

ssize_t readSource(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* source = static_cast<std::shared_ptr<BodySource>*>(cls);
  long n = (*source)->read(pos, buf, max);
  if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return static_cast<ssize_t>(n);
}

void freeSource(void* cls) {
  auto* source = static_cast<std::shared_ptr<BodySource>*>(cls);
  (*source)->close();
  delete source;
}

}  // namespace

std::unique_ptr<Exchange> respond(Response response) {
  return std::make_unique<FixedExchange>(std::move(response));
}

std::unique_ptr<Exchange> withBody(size_t limit,
                                   std::function<Response(const std::string& body)> handler) {
  return std::make_unique<BufferedExchange>(limit, std::move(handler));
}

// ---------------------------------------------------------------------------------------

// What the server keeps for one connection, from the library's report of its start to that
// of its close.
struct ConnectionState {
  int fd = -1;
  std::string localAddress;
  // Guarded by the server's mConnectionsLock (the watcher reads them).
  std::chrono::steady_clock::time_point waitingSince;  // for the headers of the next request
  bool inRequest = false;
  bool cut = false;
  // Touched only by the thread that serves the connection: a path or argument of the
  // request being read decoded to a NUL byte.
  bool sawNul = false;
};

// What the server keeps for one request between the calls of the access handler.
struct RequestState {
  Request request;
  std::unique_ptr<Exchange> exchange;
  bool taking = true;  // the exchange still wants body bytes
  bool finished = false;
  // The streamed body of the response queued (or the watcher of a file's), told how the
  // request ended.
  std::shared_ptr<BodySource> source;
  bool closeSource = false;  // a file's watcher: closed here, no stream closes it
};

struct ServerCallbacks {
  static MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<HeaderMap*>(cls);
    if (key) headers->emplace(key, value ? value : "");
    return MHD_YES;
  }

  static MHD_Result addArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::map<std::string, std::string>*>(cls);
    if (key) query->emplace(key, value ? value : "");
    return MHD_YES;
  }

  // The numeric text of an address; with `unmap`, an IPv4 address carried in an IPv6 socket
  // ("::ffff:10.0.0.2") is written as the IPv4 address it is.
  static std::string numericAddress(const sockaddr* sa, bool unmap) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (sa->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
      if (unmap && IN6_IS_ADDR_V4MAPPED(&v6)) {
        inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
      } else {
        inet_ntop(AF_INET6, &v6, text, sizeof text);
      }
    }
    return text;
  }

  static std::string peerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    return numericAddress(info->client_addr, false);
  }

  static ConnectionState* connectionState(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
  }

  static void connectionEvent(void* cls, MHD_Connection* connection, void** socketContext,
                              MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<Server*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new ConnectionState();
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      state->fd = info ? info->connect_fd : -1;
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      if (state->fd >= 0 &&
          getsockname(state->fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        state->localAddress = numericAddress(reinterpret_cast<sockaddr*>(&local), true);
      }
      state->waitingSince = std::chrono::steady_clock::now();
      {
        std::lock_guard<std::mutex> guard(server->mConnectionsLock);
        server->mConnections.insert(state);
      }
      *socketContext = state;
      return;
    }
    auto* state = static_cast<ConnectionState*>(*socketContext);
    if (!state) return;
    {
      std::lock_guard<std::mutex> guard(server->mConnectionsLock);
      server->mConnections.erase(state);
    }
    delete state;
    *socketContext = nullptr;
  }

  // Decodes "%HH" as the library does, noting a decoded NUL: the library hands the path on
  // as a C string, which would end there ("/a.txt%00.jpg" would name "/a.txt").
  static size_t unescape(void*, MHD_Connection* connection, char* text) {
    size_t length = MHD_http_unescape(text);
    if (std::strlen(text) != length) {
      if (ConnectionState* state = connectionState(connection)) state->sawNul = true;
    }
    return length;
  }

  static MHD_Result queue(MHD_Connection* connection, Response&& response) {
    MHD_Response* r = nullptr;
    switch (response.mKind) {
      case Response::Kind::Empty:
        r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        break;
      case Response::Kind::Data:
        r = MHD_create_response_from_buffer(response.mBody.size(), response.mBody.data(),
                                            MHD_RESPMEM_MUST_COPY);
        break;
      case Response::Kind::File:
        if (response.mLength == 0) {
          r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        } else {
          r = MHD_create_response_from_fd_at_offset64(response.mLength, response.mFd,
                                                      response.mOffset);
          if (r) response.mFd = -1;  // the server closes it now
        }
        // The watcher is the request's now (closed when it ends), not the response's.
        if (r) response.mSource.reset();
        break;
      case Response::Kind::Stream: {
        auto* holder = new std::shared_ptr<BodySource>(std::move(response.mSource));
        r = MHD_create_response_from_callback(
            response.mLengthKnown ? response.mLength : MHD_SIZE_UNKNOWN, response.mBlockSize,
            &readSource, holder, &freeSource);
        if (!r) {
          response.mSource = std::move(*holder);
          delete holder;
        }
        break;
      }
    }
    if (!r) return MHD_NO;
    for (const auto& h : response.mHeaders) {
      MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    }
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.mStatus), r);
    MHD_destroy_response(r);
    return result;
  }

  static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* uploadData,
                           size_t* uploadDataSize, void** requestContext) {
    auto* server = static_cast<Server*>(cls);
    auto* state = static_cast<RequestState*>(*requestContext);
    if (!state) {
      state = new RequestState();
      *requestContext = state;
      // The headers are in: the deadline for them no longer applies to this connection until
      // the request ends.
      bool sawNul = false;
      std::string localAddress;
      if (ConnectionState* connectionState = ServerCallbacks::connectionState(connection)) {
        sawNul = std::exchange(connectionState->sawNul, false);
        localAddress = connectionState->localAddress;
        std::lock_guard<std::mutex> guard(server->mConnectionsLock);
        connectionState->inRequest = true;
      }
      Request& request = state->request;
      request.mMethod = method ? method : "";
      request.mVersion = version ? version : "";
      std::string path = url ? url : "/";
      request.mPath = path.empty() ? "/" : path;
      request.mConnection = connection;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &addHeader, &request.mHeaders);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &addArgument,
                                &request.mQuery);
      request.mRemoteAddress = peerAddress(connection);
      request.mLocalAddress = std::move(localAddress);
      if (sawNul) {
        state->exchange =
            respond(Response::data(400, "A NUL byte is not allowed in a path or argument\n",
                                   "text/plain; charset=utf-8"));
        return MHD_YES;
      }
      try {
        state->exchange = server->mDispatcher(request);
      } catch (...) {
        state->exchange.reset();
      }
      if (!state->exchange) {
        state->exchange = respond(Response::data(500, "Internal Server Error\n", "text/plain"));
      }
      return MHD_YES;
    }
    if (*uploadDataSize > 0) {
      if (state->taking) {
        try {
          state->taking = state->exchange->onBody(uploadData, *uploadDataSize);
        } catch (...) {
          state->taking = false;
        }
      }
      *uploadDataSize = 0;
      return MHD_YES;
    }
    state->finished = true;
    std::optional<Response> response;
    try {
      response.emplace(state->exchange->finish());
    } catch (...) {
      response.emplace(Response::data(500, "Internal Server Error\n", "text/plain"));
    }
    state->source = response->mSource;
    state->closeSource = response->mKind == Response::Kind::File;
    MHD_Result queued = queue(connection, std::move(*response));
    if (queued != MHD_YES) {
      if (state->closeSource && state->source) state->source->close();
      state->source.reset();
    }
    return queued;
  }

  static void completed(void* cls, MHD_Connection* connection, void** requestContext,
                        MHD_RequestTerminationCode code) {
    if (ConnectionState* connectionState = ServerCallbacks::connectionState(connection)) {
      // The wait for the next request's headers begins.
      auto* server = static_cast<Server*>(cls);
      std::lock_guard<std::mutex> guard(server->mConnectionsLock);
      connectionState->inRequest = false;
      connectionState->waitingSince = std::chrono::steady_clock::now();
    }
    auto* state = static_cast<RequestState*>(*requestContext);
    if (!state) return;
    // The library tells the end of a request before it releases the response (and so
    // before the source is closed).
    if (state->source) {
      try {
        state->source->finished(code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
        if (state->closeSource) state->source->close();
      } catch (...) {
      }
      state->source.reset();
    }
    if (!state->finished && state->exchange) {
      try {
        state->exchange->onAbort();
      } catch (...) {
      }
    }
    delete state;
    *requestContext = nullptr;
  }

  static void log(void*, const char*, va_list) {}
};

Server::Server(Dispatcher dispatcher) : mDispatcher(std::move(dispatcher)) {}

Server::~Server() { stop(); }

bool Server::start(const ServerOptions& options, std::string* error) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mDaemon) {
    if (error) *error = "already running";
    return false;
  }
  sockaddr_storage address{};
  bool haveAddress = false;
  // Each worker polls its connections level-triggered. The library's edge-triggered epoll
  // loop waits again, with the full idle time-out, after a batch that filled its event array
  // and before handling that batch; the connections of that batch, whose edges are spent,
  // then hang until an unrelated event wakes the worker. Level-triggered polling cannot lose
  // a ready connection that way.
  unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
  if (options.handedConnections) flags |= MHD_USE_ITC;
  if (!options.bindAddress.empty()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, options.bindAddress.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(options.port);
      haveAddress = true;
    } else if (inet_pton(AF_INET6, options.bindAddress.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(options.port);
      flags |= MHD_USE_IPv6;
      haveAddress = true;
    } else {
      if (error) *error = "not a numeric address: " + options.bindAddress;
      return false;
    }
  }
  auto launch = [&](unsigned f) {
    MHD_OptionItem items[] = {
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(std::max(1u, options.threads)),
         nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(std::max(1u, options.connectionLimit)),
         nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(options.connectionsPerAddress),
         nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(options.connectionMemory),
         nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.idleTimeoutSeconds),
         nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&ServerCallbacks::completed),
         this},
        {MHD_OPTION_NOTIFY_CONNECTION,
         reinterpret_cast<intptr_t>(&ServerCallbacks::connectionEvent), this},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&ServerCallbacks::unescape),
         nullptr},
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&ServerCallbacks::log), nullptr},
        {haveAddress ? MHD_OPTION_SOCK_ADDR : MHD_OPTION_END, 0,
         haveAddress ? &address : nullptr},
        {MHD_OPTION_END, 0, nullptr},
    };
    return MHD_start_daemon(f, options.port, nullptr, nullptr, &ServerCallbacks::access, this,
                            MHD_OPTION_ARRAY, items, MHD_OPTION_END);
  };
  MHD_Daemon* daemon = nullptr;
  int lastErrno = 0;
  if (haveAddress) {
    daemon = launch(flags);
    lastErrno = errno;
  } else {
    // Every interface: one IPv6 socket that also takes IPv4, or IPv4 alone where the
    // machine has no IPv6.
    daemon = launch(flags | MHD_USE_DUAL_STACK);
    lastErrno = errno;
    if (!daemon && lastErrno != EADDRINUSE && lastErrno != EACCES) {
      daemon = launch(flags);
      lastErrno = errno;
    }
  }
  if (!daemon) {
    if (error) {
      *error = "cannot listen on port " + std::to_string(options.port) + ": " +
               (lastErrno ? std::strerror(lastErrno) : "unknown error");
    }
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  mPort = info ? info->port : options.port;
  mDaemon = daemon;
  if (options.headerTimeoutSeconds > 0) {
    std::lock_guard<std::mutex> watch(mConnectionsLock);
    mWatching = true;
    mWatcher = std::thread(&Server::watchHeaderDeadlines, this,
                           std::chrono::seconds(options.headerTimeoutSeconds));
  }
  return true;
}

void Server::watchHeaderDeadlines(std::chrono::seconds deadline) {
  // The library's own time-out restarts with every byte, so a client that trickles its
  // headers would hold its connection for ever; this deadline does not restart.
  const auto period = std::clamp<std::chrono::steady_clock::duration>(
      deadline / 4, std::chrono::milliseconds(100), std::chrono::seconds(1));
  std::unique_lock<std::mutex> lock(mConnectionsLock);
  while (mWatching) {
    mWatcherWake.wait_for(lock, period);
    const auto now = std::chrono::steady_clock::now();
    for (ConnectionState* connection : mConnections) {
      if (connection->inRequest || connection->cut || connection->fd < 0) continue;
      if (now - connection->waitingSince < deadline) continue;
      // The library closes the socket only after it reported the close, which needs this
      // lock: the descriptor is still this connection's. Shutting it down wakes the thread
      // that serves it, which then ends the connection as one the client closed.
      ::shutdown(connection->fd, SHUT_RDWR);
      connection->cut = true;
    }
  }
}

void Server::stopWatching() {
  std::thread watcher;
  {
    std::lock_guard<std::mutex> guard(mConnectionsLock);
    mWatching = false;
    watcher = std::move(mWatcher);
  }
  mWatcherWake.notify_all();
  if (watcher.joinable()) watcher.join();
}

void Server::stop() {
  MHD_Daemon* daemon = nullptr;
  {
    std::lock_guard<std::mutex> guard(mLock);
    daemon = std::exchange(mDaemon, nullptr);
    mPort = 0;
  }
  if (daemon) MHD_stop_daemon(daemon);
  stopWatching();
}

bool Server::isRunning() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mDaemon != nullptr;
}

uint16_t Server::port() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mPort;
}

bool Server::addConnection(int socket, const std::string& peer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  std::lock_guard<std::mutex> guard(mLock);
  if (!mDaemon || inet_pton(AF_INET, peer.c_str(), &address.sin_addr) != 1 ||
      fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(socket);
    return false;
  }
  // The library closes the socket when it refuses it.
  return MHD_add_connection(mDaemon, socket, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address) == MHD_YES;
}

unsigned Server::currentConnections() const {
  std::lock_guard<std::mutex> guard(mLock);
  if (!mDaemon) return 0;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(mDaemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info ? info->num_connections : 0;
}

}  // namespace platform::http
