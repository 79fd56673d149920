#include "platform/http/HttpServer.h"

#include "platform/http/ConnectionGuard.h"
#include "platform/http/ConnectionScreen.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/RequestFraming.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <unordered_map>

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

// What the callbacks of one running daemon reach, from its start to its stop (a later start
// has its own).
struct DaemonContext {
  DaemonContext(Server* s, GuardOptions options, ScreenOptions screenOptions, size_t memory)
      : server(s),
        guard(std::move(options)),
        screen(guard, screenOptions),
        connectionMemory(memory) {}
  Server* server;
  ConnectionGuard guard;
  // Accepts the connections and looks at each one's first head before the library takes it.
  ConnectionScreen screen;
  size_t connectionMemory;
  // The connections whose request line the library has read and whose head has not reached
  // the access handler, with the worker that reads them.
  std::mutex headsLock;
  std::unordered_map<MHD_Connection*, std::thread::id> heads;
};

namespace {

// The connection limit to use, the one asked for lowered (the reserve kept) until the
// library's ceiling (ConnectionGuard::hardLimit: 5/4 of limit and reserve, plus 16) stays
// within half the files the process may open. Every connection holds a descriptor, and a
// download it serves one or two more (the file, the copy the library sends from); the
// database, the log and the sharing sockets need theirs. Above that, accepting fails, and the
// library stops accepting for a while with every client waiting.
unsigned limitWithinDescriptors(unsigned connectionLimit, unsigned reservedConnections) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return connectionLimit;
  }
  const uint64_t budget = files.rlim_cur / 2;
  const uint64_t room = budget > 16 ? (budget - 16) * 4 / 5 : 0;
  const uint64_t fits = room > reservedConnections ? room - reservedConnections : 1;
  return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(connectionLimit, fits)));
}

}  // namespace

struct ServerCallbacks {
  struct HeaderReading {
    HeaderMap* headers;
    size_t span;  // the longest a header line can be (the connection's memory)
    bool folded = false;
    bool badName = false;
  };

  static MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* reading = static_cast<HeaderReading*>(cls);
    if (!key) return MHD_YES;
    if (!value) value = "";
    const size_t keyLength = std::strlen(key);
    // The library reads a field in place: its name, the colon (made a NUL), optional spaces,
    // its value. A line that continues the field (obsolete line folding) it joins to a copy
    // of the field's name made elsewhere in its memory, keeping the first line's value, so a
    // folded field's value no longer follows its name; nothing else tells it (libmicrohttpd
    // 0.9.75; RequestFramingTest holds the library to it).
    const auto nameAt = reinterpret_cast<uintptr_t>(key);
    const auto valueAt = reinterpret_cast<uintptr_t>(value);
    const bool inPlace =
        valueAt > nameAt + keyLength && valueAt <= nameAt + keyLength + reading->span;
    if (!inPlace && *value != '\0') reading->folded = true;
    if (!isToken(std::string_view(key, keyLength))) reading->badName = true;
    reading->headers->emplace(key, value);
    return MHD_YES;
  }

  static MHD_Result addArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::map<std::string, std::string>*>(cls);
    if (key) query->emplace(key, value ? value : "");
    return MHD_YES;
  }

  static std::string peerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    return numericAddress(info->client_addr, false);
  }

  static GuardedConnection* connectionState(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<GuardedConnection*>(info->socket_context) : nullptr;
  }

  static void connectionEvent(void* cls, MHD_Connection* connection, void** socketContext,
                              MHD_ConnectionNotificationCode code) {
    auto* context = static_cast<DaemonContext*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new GuardedConnection();
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      state->fd = info ? info->connect_fd : -1;
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      if (state->fd >= 0 &&
          getsockname(state->fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        state->localAddress = numericAddress(reinterpret_cast<sockaddr*>(&local), true);
      }
      const MHD_ConnectionInfo* client =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      if (client && client->client_addr) {
        state->remoteAddress = numericAddress(client->client_addr, true);
      }
      *socketContext = state;
      // Every connection comes through the screen, which handed it over once its first head
      // was in (or as much of one as the library reads): until the library has read it the
      // server owes the connection, as it did while it waited in the screen's queue. The
      // library's workers may take seconds to reach a new connection on a loaded machine;
      // counted idle meanwhile, a browser's whole request was the one closed when room was
      // made for clients trickling their heads and bodies.
      state->inRequest = true;
      context->guard.opened(state);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(context->headsLock);
      context->heads.erase(connection);
    }
    auto* state = static_cast<GuardedConnection*>(*socketContext);
    if (!state) return;
    context->guard.closed(state);
    context->screen.handedClosed(state->remoteAddress);
    delete state;
    *socketContext = nullptr;
  }

  // Decodes "%HH" as the library does, noting a decoded NUL: the library hands the path on
  // as a C string, which would end there ("/a.txt%00.jpg" would name "/a.txt").
  static size_t unescape(void*, MHD_Connection* connection, char* text) {
    size_t length = MHD_http_unescape(text);
    if (std::strlen(text) != length) {
      if (GuardedConnection* state = connectionState(connection)) state->sawNul = true;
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

  static void* requestLine(void* cls, const char*, MHD_Connection* connection) {
    auto* context = static_cast<DaemonContext*>(cls);
    std::lock_guard<std::mutex> lock(context->headsLock);
    context->heads[connection] = std::this_thread::get_id();
    return nullptr;
  }

  // The library refuses a Content-Length it cannot read by itself, on any request of a
  // connection (the screen sees only the first), and writes the header block of that refusal
  // twice into the one reply (0.9.75). It logs as it refuses, before it has written anything,
  // and that is where the connection is taken back from it: its descriptor is pointed at a
  // socket whose peer is gone, so that the library's reply goes nowhere and the library
  // closes the connection as one whose client left, and the screen answers the client once,
  // on the socket kept, as it answers a first head. This holds because the workers poll
  // their descriptors afresh on each round; an epoll set would go on watching the socket the
  // descriptor named before.
  static void log(void* cls, const char*, va_list) {
    auto* context = static_cast<DaemonContext*>(cls);
    MHD_Connection* refused = nullptr;
    {
      std::lock_guard<std::mutex> lock(context->headsLock);
      for (auto it = context->heads.begin(); it != context->heads.end();) {
        // Connections of other workers are theirs to look at.
        if (it->second != std::this_thread::get_id()) {
          ++it;
          continue;
        }
        // A head whole and no reply queued: the worker is between reading the head and
        // calling the access handler, which happens within one call for one connection, the
        // one it is at now. A reply queued (a refusal that did not go to the handler): that
        // connection is past its head.
        if (MHD_get_connection_info(it->first, MHD_CONNECTION_INFO_HTTP_STATUS)) {
          it = context->heads.erase(it);
          continue;
        }
        if (MHD_get_connection_info(it->first, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE)) {
          refused = it->first;
          break;
        }
        ++it;
      }
    }
    if (!refused) return;
    // The library reads the first of the fields.
    const char* length = MHD_lookup_connection_value(refused, MHD_HEADER_KIND, "Content-Length");
    std::optional<FramingProblem> problem;
    if (!length || !(problem = lengthProblem(length))) return;
    GuardedConnection* guarded = connectionState(refused);
    const MHD_ConnectionInfo* client =
        MHD_get_connection_info(refused, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!guarded || guarded->fd < 0 || !client || !client->client_addr) return;
    const socklen_t peerLength =
        client->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int gone[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gone) != 0) return;
    ::close(gone[1]);
    const int kept = ::fcntl(guarded->fd, F_DUPFD_CLOEXEC, 0);
    const bool taken = kept >= 0 && ::dup3(gone[0], guarded->fd, O_CLOEXEC) >= 0;
    ::close(gone[0]);
    if (!taken) {
      if (kept >= 0) ::close(kept);
      return;
    }
    guarded->takenBack = true;
    {
      std::lock_guard<std::mutex> lock(context->headsLock);
      context->heads.erase(refused);
    }
    context->screen.takeRefused(kept, client->client_addr, peerLength, std::move(*problem));
  }

  static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* uploadData,
                           size_t* uploadDataSize, void** requestContext) {
    auto* context = static_cast<DaemonContext*>(cls);
    Server* server = context->server;
    auto* state = static_cast<RequestState*>(*requestContext);
    GuardedConnection* guarded = ServerCallbacks::connectionState(connection);
    if (!state) {
      {
        std::lock_guard<std::mutex> lock(context->headsLock);
        context->heads.erase(connection);
      }
      // Its client is answered by the screen; nothing of it is the library's to serve.
      if (guarded && guarded->takenBack) return MHD_NO;
      state = new RequestState();
      *requestContext = state;
      bool sawNul = false;
      std::string localAddress;
      if (guarded) {
        sawNul = std::exchange(guarded->sawNul, false);
        localAddress = guarded->localAddress;
      }
      Request& request = state->request;
      request.mMethod = method ? method : "";
      request.mVersion = version ? version : "";
      std::string path = url ? url : "/";
      request.mPath = path.empty() ? "/" : path;
      request.mConnection = connection;
      HeaderReading reading{&request.mHeaders, context->connectionMemory};
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &addHeader, &reading);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &addArgument,
                                &request.mQuery);
      request.mRemoteAddress = peerAddress(connection);
      request.mLocalAddress = std::move(localAddress);
      // The headers are in: the deadline for them no longer applies to this connection
      // until the request ends; its body, when it has one, must keep up from now on.
      if (guarded) context->guard.requestBegins(guarded, request.hasBody());
      if (std::optional<FramingProblem> problem =
              framingProblem(request, reading.folded, reading.badName)) {
        // Answered now, before any of the body is read, and the connection closed after:
        // whatever follows these headers is never read as a request.
        state->finished = true;
        Response refusal =
            Response::data(problem->status, problem->message + "\n", "text/plain; charset=utf-8");
        refusal.setHeader("Connection", "close");
        return queue(connection, std::move(refusal));
      }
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
    if (!state->exchange) {
      // Answered before its body (see above); the library reads no more of this request.
      *uploadDataSize = 0;
      return MHD_NO;
    }
    if (*uploadDataSize > 0) {
      if (guarded) context->guard.bodyReceived(guarded, *uploadDataSize);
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
    if (guarded) context->guard.bodyComplete(guarded);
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
    if (GuardedConnection* guarded = ServerCallbacks::connectionState(connection)) {
      // The wait for the next request's headers begins.
      static_cast<DaemonContext*>(cls)->guard.requestEnds(guarded);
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
  // a ready connection that way. The library listens on nothing: the screen accepts, and
  // hands each connection over through the workers' wake-up channels.
  unsigned flags =
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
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
      haveAddress = true;
    } else {
      if (error) *error = "not a numeric address: " + options.bindAddress;
      return false;
    }
  }
  GuardOptions guardOptions;
  guardOptions.headerDeadline = std::chrono::seconds(options.headerTimeoutSeconds);
  guardOptions.minimumBodyRate = options.minimumBodyRate;
  guardOptions.bodyRateWindow = options.bodyRateWindow;
  guardOptions.connectionLimit =
      limitWithinDescriptors(std::max(1u, options.connectionLimit), options.reservedConnections);
  guardOptions.reservedConnections = options.reservedConnections;
  guardOptions.isPreferredClient = options.isPreferredClient;
  ScreenOptions screenOptions;
  // The library holds a head within its connection memory.
  screenOptions.headLimit = options.connectionMemory;
  screenOptions.connectionsPerAddress = options.connectionsPerAddress;
  screenOptions.waitLimit = std::chrono::seconds(options.idleTimeoutSeconds);
  auto context = std::make_unique<DaemonContext>(this, std::move(guardOptions), screenOptions,
                                                 options.connectionMemory);
  if (!context->screen.listen(haveAddress ? &address : nullptr, options.port, error)) return false;
  if (context->screen.listensOnIpv6()) flags |= MHD_USE_IPv6;
  MHD_OptionItem items[] = {
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(std::max(1u, options.threads)), nullptr},
      // Room beyond the screen's bounds (ConnectionScreen.h), even were every connection
      // handed to one worker: the library's own share of its limit for each.
      {MHD_OPTION_CONNECTION_LIMIT,
       static_cast<intptr_t>(std::max(1u, options.threads) * (context->guard.hardLimit() + 16)),
       nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(options.connectionMemory),
       nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.idleTimeoutSeconds), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&ServerCallbacks::completed),
       context.get()},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&ServerCallbacks::connectionEvent),
       context.get()},
      {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&ServerCallbacks::unescape),
       nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&ServerCallbacks::requestLine),
       context.get()},
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&ServerCallbacks::log),
       context.get()},
      {MHD_OPTION_END, 0, nullptr},
  };
  MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &ServerCallbacks::access,
                                        context.get(), MHD_OPTION_ARRAY, items, MHD_OPTION_END);
  if (!daemon) {
    if (error) *error = std::string("cannot start the HTTP server: ") + std::strerror(errno);
    return false;
  }
  const bool screening =
      context->screen.start([daemon](int fd, const sockaddr* peer, socklen_t length) {
        return MHD_add_connection(daemon, fd, peer, length) == MHD_YES;
      });
  if (!screening) {
    if (error) *error = std::string("cannot accept connections: ") + std::strerror(errno);
    context->screen.stop();
    MHD_stop_daemon(daemon);
    return false;
  }
  mPort = context->screen.port();
  mDaemon = daemon;
  context->guard.start();
  mContext = std::move(context);
  return true;
}

void Server::stop() {
  MHD_Daemon* daemon = nullptr;
  std::unique_ptr<DaemonContext> context;
  {
    std::lock_guard<std::mutex> lock(mLock);
    daemon = std::exchange(mDaemon, nullptr);
    context = std::move(mContext);
    mPort = 0;
  }
  if (context) {
    // No connection is handed over any more once the screen has stopped.
    context->screen.stop();
    context->guard.stop();
  }
  // The daemon reports the close of every connection to the guard as it stops; the context
  // goes after it.
  if (daemon) MHD_stop_daemon(daemon);
}

unsigned Server::connectionCeiling() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mContext ? mContext->guard.hardLimit() : 0;
}

ConnectionGuard::Counters Server::guardCounters() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mContext ? mContext->guard.counters() : ConnectionGuard::Counters{};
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
  if (!mContext || inet_pton(AF_INET, peer.c_str(), &address.sin_addr) != 1) {
    ::close(socket);
    return false;
  }
  return mContext->screen.add(socket, address);
}

unsigned Server::currentConnections() const {
  std::lock_guard<std::mutex> guard(mLock);
  if (!mDaemon) return 0;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(mDaemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return (info ? info->num_connections : 0) + mContext->screen.waiting();
}

}  // namespace platform::http
