// The control socket (`--ui-control PATH`, off by default): a Unix socket, mode 0600, through
// which tests drive a running program. Each request is one JSON object on one line; each reply
// is one JSON object on one line ({"ok":true,...} or {"ok":false,"error":"..."}).
//
//   {"cmd":"dump"}                                 the view tree as text ("tree")
//   {"cmd":"tap","outlet":"sendButton"}            or "x","y" in window points
//   {"cmd":"drag","from":[x,y],"to":[x,y],"steps":10}
//   {"cmd":"type","text":"..."}                    into the focused field
//   {"cmd":"key","key":"tab"}                      a key, with modifiers: "shift+tab",
//                                                  "ctrl+c"; escape, return, backspace, delete,
//                                                  tab, space, left, right, up, down, home,
//                                                  end, pageup, pagedown, menu, and the letters
//                                                  a c v x w q z (with ctrl or alt)
//   {"cmd":"compose","text":"...","cursor":n}     an input method's composition ("" ends it)
//   {"cmd":"hover","x":x,"y":y}                    the pointer moved there (or "outlet")
//   {"cmd":"rightclick","outlet":"row"}            the right button (or "x","y"): a long press
//   {"cmd":"drop","files":["/a","/b"]}             files dropped on the window (with "text",
//                                                  something that is not a file came too)
//   {"cmd":"focus"}                                the focused view ("outlet", "class"),
//                                                  whether its ring shows, the pointer's shape
//   {"cmd":"png","path":"/where/frame.png"}        renders the windows
//   {"cmd":"memorywarning"}                        the system's low-memory notice
//   {"cmd":"status"}                               frames drawn ("frames"), the screen
//                                                  ("screen" WxH points, "scale", "tablet"),
//                                                  where the pointer last moved ("pointer",
//                                                  "X,Y" points), the nearest outlet under it
//                                                  ("hovered")
//                                                  and the values the program adds
//                                                  (statusValues), as text
//   {"cmd":"frametimes"}                           the frames shown since the last asking, each
//                                                  from the start of its drawing to the
//                                                  window's update ("ms", a list of
//                                                  milliseconds; frameTimes): a benchmark's
//                                                  view of a running window
//   {"cmd":"toasts"}                               the texts of the toasts shown since the socket
//                                                  started, oldest first ("toasts", the last
//                                                  kToastsKept): a toast lasts seconds, and a
//                                                  driver reads what it said when it may
//
// Every request runs on the main loop. Each connection has a thread of its own (at most
// kMaxClients at once), joined once its connection closes. A line longer than kMaxLine, or anything
// that is not a request, gets a log line and an error reply (an endless line closes that
// connection); nothing else changes.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/view/Application.h"

namespace Json {
class Value;
}

namespace platform::ui {

class Renderer;

class ControlSocket {
 public:
  // The longest request a driver sends is a drop of one file more than a hand-over takes,
  // each path as long as the system allows; a line that never ends is cut off here.
  static constexpr std::size_t kMaxLine = 4 * 1024 * 1024;
  static constexpr int kMaxClients = 8;
  static constexpr std::size_t kToastsKept = 100;

  ControlSocket(Application& app, Renderer& renderer);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Listens at the path (an old socket file there is replaced; any other file is refused).
  bool start(const std::filesystem::path& path);
  void stop();

  // Handles one request line on the calling (main) thread; the reply line without newline.
  std::string handle(const std::string& line);

  // Fills in the program's own figures for "status" (on the main thread). Empty: none.
  std::function<void(std::map<std::string, std::string>&)> statusValues;
  // Takes the times of the frames shown since it was last called (on the main thread). Empty:
  // "frametimes" is refused.
  std::function<std::vector<double>()> frameTimes;

 private:
  // The request a line holds: a JSON object with a "cmd"; none otherwise.
  static std::optional<Json::Value> parseRequest(const std::string& line);
  // The steps of the commands (the table in handle), each given its command and request;
  // the reply line.
  using Command = std::string (ControlSocket::*)(const std::string& cmd, const Json::Value& req);
  std::string dump(const std::string& cmd, const Json::Value& req);
  // tap, press, hover, rightclick: at an outlet or a point.
  std::string point(const std::string& cmd, const Json::Value& req);
  std::string drag(const std::string& cmd, const Json::Value& req);
  // key, type, compose.
  std::string keys(const std::string& cmd, const Json::Value& req);
  std::string memoryWarning(const std::string& cmd, const Json::Value& req);
  std::string drop(const std::string& cmd, const Json::Value& req);
  std::string focus(const std::string& cmd, const Json::Value& req);
  std::string png(const std::string& cmd, const Json::Value& req);
  std::string frameTimesReply(const std::string& cmd, const Json::Value& req);
  std::string toastsShown(const std::string& cmd, const Json::Value& req);
  std::string status(const std::string& cmd, const Json::Value& req);

  void acceptLoop();
  void serve(int fd);
  // Joins the connection threads that have ended (their connection closed).
  void reapWorkers();

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Application& mApp;
  Renderer& mRenderer;
  std::shared_ptr<ControlSocket*> mSelf = std::make_shared<ControlSocket*>(this);
  std::filesystem::path mPath;
  int mListen = -1;
  int mWakePipe[2] = {-1, -1};
  std::atomic<bool> mStopping{false};
  std::atomic<int> mClients{0};
  std::thread mThread;
  std::vector<Worker> mWorkers;
  std::mutex mWorkersMutex;
  // Read and written on the main loop only, as toasts are shown there.
  std::deque<std::string> mToastsShown;
};

}  // namespace platform::ui
