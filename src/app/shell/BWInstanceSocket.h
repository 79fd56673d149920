// One application per home. The first window of a home listens on a Unix socket in the home
// (mode 0600, "brindlow.sock"); a later `brindlow open FILE...` for the same home connects to
// it, hands over the files as one request and ends, instead of opening a second window that
// would fight over the same database and ports.
//
// A request is one line of JSON, at most kMaxRequest bytes:
//   {"cmd":"open","files":["/abs/a.jpg","/abs/b.pdf"]}     (1 to kMaxFiles absolute paths)
//   {"cmd":"show"}                                        (bring the window up)
// and the reply one line: {"ok":true} or {"ok":false,"error":"..."}. Anything else - too long,
// not JSON, unknown command, a path that is not absolute text - is refused with a log line and
// an error reply; nothing else happens. Only the same user may connect.
//
// Claiming the home is serialised by a lock file beside the socket, so two starts at once end
// with one listener and one client; a socket left by a program that died is replaced.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class BWInstanceSocket {
 public:
  // One hand-over takes as many files as one pick on the main screen can send (thousands),
  // their paths 400 bytes each on average; a request past either bound is refused whole.
  static constexpr std::size_t kMaxRequest = 4 * 1024 * 1024;
  static constexpr std::size_t kMaxFiles = 10000;
  static constexpr const char* kSocketName = "brindlow.sock";
  static constexpr const char* kLockName = "brindlow.lock";

  struct Request {
    enum class Kind { Open, Show } kind = Kind::Show;
    std::vector<std::string> files;
  };
  // The request of a line, or the reason it is refused.
  static std::optional<Request> parseRequest(const std::string& line, std::string* error);
  static std::string encodeRequest(const Request& request);

  // Runs on the listener's thread for each accepted request; the front end moves it to its
  // main loop.
  using Handler = std::function<void(const Request&)>;

  explicit BWInstanceSocket(std::filesystem::path home);
  ~BWInstanceSocket();
  BWInstanceSocket(const BWInstanceSocket&) = delete;
  BWInstanceSocket& operator=(const BWInstanceSocket&) = delete;

  enum class Claim {
    Listening,  // this process is the home's application now
    Running,    // another one is: send() reaches it
    Failed,     // neither (error() says why)
  };
  // Listens when no other application of the home answers.
  Claim claim(Handler handler);
  // Sends one request to the running application; true when it accepted it.
  bool send(const Request& request);
  // Stops listening and removes the socket.
  void stop();
  const std::string& error() const { return mError; }
  const std::filesystem::path& socketPath() const { return mSocket; }

 private:
  int connectToRunning() const;
  void acceptLoop();
  void serve(int fd);

  std::filesystem::path mHome;
  std::filesystem::path mSocket;
  std::string mError;
  Handler mHandler;
  int mListen = -1;
  int mLock = -1;
  int mWake[2] = {-1, -1};
  std::atomic<bool> mStopping{false};
  std::thread mThread;
};
