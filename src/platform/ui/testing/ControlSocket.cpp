#include "platform/ui/testing/ControlSocket.h"

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "platform/log/PlatformLog.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {

// Each path of a drop quoted and followed by a comma; the rest of the request is short.
static_assert(ControlSocket::kMaxLine >=
                  (Application::kMaxDroppedFiles + 1) * (PATH_MAX + 3) + 4096,
              "a drop of more files than a hand-over takes fits in one request line");

namespace {

std::string reply(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

// The reply of a request that was carried out; commands that answer more add to it.
Json::Value okReply() {
  Json::Value ok;
  ok["ok"] = true;
  return ok;
}

std::string error(const std::string& message) {
  Json::Value v;
  v["ok"] = false;
  v["error"] = message;
  return reply(v);
}

View* findOutlet(Application& app, const std::string& outlet) {
  std::function<View*(View&)> walk = [&](View& v) -> View* {
    if (v.outlet() == outlet && !v.hidden()) return &v;
    for (auto& s : v.subviews()) {
      if (View* f = walk(*s)) return f;
    }
    return nullptr;
  };
  auto windows = app.windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->hidden()) continue;
    if (View* v = walk(**it)) return v;
  }
  return nullptr;
}

// "ctrl+shift+tab": the key and the modifiers held; nothing for a name that is not one.
std::optional<std::pair<Key, unsigned>> parseKey(const std::string& spec) {
  static const std::map<std::string, Key> keys{{"escape", Key::Escape},
                                               {"return", Key::Return},
                                               {"enter", Key::Return},
                                               {"backspace", Key::Backspace},
                                               {"left", Key::Left},
                                               {"right", Key::Right},
                                               {"up", Key::Up},
                                               {"down", Key::Down},
                                               {"tab", Key::Tab},
                                               {"delete", Key::Delete},
                                               {"home", Key::Home},
                                               {"end", Key::End},
                                               {"pageup", Key::PageUp},
                                               {"pagedown", Key::PageDown},
                                               {"space", Key::Space},
                                               {"menu", Key::Menu},
                                               {"a", Key::A},
                                               {"c", Key::C},
                                               {"v", Key::V},
                                               {"x", Key::X},
                                               {"w", Key::W},
                                               {"q", Key::Q},
                                               {"z", Key::Z}};
  unsigned mods = ModNone;
  std::string rest = spec;
  for (;;) {
    const auto plus = rest.find('+');
    if (plus == std::string::npos) break;
    const std::string mod = rest.substr(0, plus);
    if (mod == "shift")
      mods |= ModShift;
    else if (mod == "ctrl")
      mods |= ModCtrl;
    else if (mod == "alt")
      mods |= ModAlt;
    else
      return std::nullopt;
    rest = rest.substr(plus + 1);
  }
  auto it = keys.find(rest);
  if (it == keys.end()) return std::nullopt;
  return std::pair{it->second, mods};
}

bool readPoint(const Json::Value& v, Point& p) {
  if (!v.isArray() || v.size() != 2 || !v[0].isNumeric() || !v[1].isNumeric()) return false;
  p = {v[0].asDouble(), v[1].asDouble()};
  return true;
}

// Where a pointing request goes, in window points: the middle of the visible view named by
// its "outlet", else its "x" and "y". None, with the reason in `problem`, when neither leads
// anywhere; `what` names the request in that reason.
std::optional<Point> targetPoint(Application& app, const Json::Value& req, const std::string& what,
                                 std::string& problem) {
  if (req["outlet"].isString()) {
    // Looked for in the windows as laid out, as a touch's hit test looks: a table's section
    // headers, say, are put back only by the layout after its rows were reloaded.
    app.layoutWindows();
    View* v = findOutlet(app, req["outlet"].asString());
    if (!v) {
      problem = "no visible view with that outlet";
      return std::nullopt;
    }
    return v->convertRectToView(v->bounds(), nullptr).center();
  }
  if (req["x"].isNumeric() && req["y"].isNumeric()) {
    return Point{req["x"].asDouble(), req["y"].asDouble()};
  }
  problem = what + " needs an outlet or x and y";
  return std::nullopt;
}

}  // namespace

ControlSocket::ControlSocket(Application& app, Renderer& renderer) : mApp(app), mRenderer(renderer) {}

ControlSocket::~ControlSocket() { stop(); }

bool ControlSocket::start(const std::filesystem::path& path) {
  sockaddr_un addr{};
  if (path.native().size() >= sizeof(addr.sun_path)) {
    logWarning("UI", "control socket path too long");
    return false;
  }
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      logWarning("UI", "control socket: %s exists and is not a socket", path.c_str());
      return false;
    }
    unlink(path.c_str());
  }
  mListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mListen < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  // Created with no access for others from the first moment, then bound.
  const mode_t old = umask(0177);
  const int rc = bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (rc != 0 || listen(mListen, 4) != 0 || pipe2(mWakePipe, O_CLOEXEC) != 0) {
    logWarning("UI", "control socket: cannot listen at %s: %s", path.c_str(), std::strerror(errno));
    close(mListen);
    mListen = -1;
    return false;
  }
  chmod(path.c_str(), 0600);
  mPath = path;
  Toast::setShownListener([self = mSelf](const std::string& text) {
    if (!*self) return;
    auto& shown = (*self)->mToastsShown;
    shown.push_back(text);
    if (shown.size() > kToastsKept) shown.pop_front();
  });
  mThread = std::thread([this] { acceptLoop(); });
  return true;
}

void ControlSocket::stop() {
  if (mListen < 0) return;
  *mSelf = nullptr;  // requests still queued on the main loop find no socket
  Toast::setShownListener({});
  mStopping = true;
  [[maybe_unused]] auto n = write(mWakePipe[1], "x", 1);
  if (mThread.joinable()) mThread.join();
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mWorkersMutex);
    workers.swap(mWorkers);
  }
  for (auto& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
  close(mListen);
  close(mWakePipe[0]);
  close(mWakePipe[1]);
  mListen = -1;
  std::error_code ec;
  std::filesystem::remove(mPath, ec);
}

void ControlSocket::acceptLoop() {
  while (!mStopping) {
    pollfd fds[2] = {{mListen, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    int fd = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // An ended connection's thread keeps its stack until joined: thousands of short
    // connections would otherwise hold thousands of them.
    reapWorkers();
    if (mClients >= kMaxClients) {
      logWarning("UI", "control socket: too many clients, one refused");
      close(fd);
      continue;
    }
    ++mClients;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mWorkersMutex);
    mWorkers.push_back({std::thread([this, fd, done] {
                          serve(fd);
                          done->store(true);
                        }),
                        done});
  }
}

void ControlSocket::reapWorkers() {
  std::vector<Worker> ended;
  {
    std::lock_guard lock(mWorkersMutex);
    auto mid = std::partition(mWorkers.begin(), mWorkers.end(),
                              [](const Worker& w) { return !w.done->load(); });
    std::move(mid, mWorkers.end(), std::back_inserter(ended));
    mWorkers.erase(mid, mWorkers.end());
  }
  for (auto& w : ended) w.thread.join();
}

void ControlSocket::serve(int fd) {
  std::string buffer;
  bool discarding = false;  // inside a line that was too long: skip to its end
  char chunk[4096];
  auto send = [fd](const std::string& line) {
    std::string out = line + "\n";
    std::size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += std::size_t(n);
    }
    return true;
  };
  while (!mStopping) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    std::size_t start = 0;
    for (std::size_t i = 0; i < std::size_t(n); ++i) {
      if (chunk[i] != '\n') continue;
      if (discarding) {
        discarding = false;
      } else {
        buffer.append(chunk + start, i - start);
        std::string line = std::move(buffer);
        buffer.clear();
        // Requests run on the main loop, one at a time, like a person's input. The wait gives
        // up when the socket stops, so stopping never waits for a loop that no longer runs.
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        auto self = mSelf;
        const bool queued = mApp.mainLoop().async([self, line, promise] {
          promise->set_value(*self ? (*self)->handle(line) : error("the program is ending"));
        });
        if (!queued) break;
        while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
          if (mStopping) goto done;
        }
        if (!send(answer.get())) goto done;
      }
      start = i + 1;
    }
    if (!discarding) buffer.append(chunk + start, std::size_t(n) - start);
    if (buffer.size() > kMaxLine) {
      logWarning("UI", "control socket: a request line over %zu bytes was dropped", kMaxLine);
      buffer.clear();
      discarding = true;
      if (!send(error("line too long"))) break;
    }
  }
done:
  close(fd);
  --mClients;
}

std::string ControlSocket::handle(const std::string& line) {
  const std::optional<Json::Value> req = parseRequest(line);
  if (!req) {
    logWarning("UI", "control socket: a request that is not a JSON object with \"cmd\" was ignored");
    return error("not a request");
  }
  // Each command's step; commands of one kind share theirs.
  static const std::map<std::string, Command> commands{
      {"dump", &ControlSocket::dump},
      {"tap", &ControlSocket::point},
      {"press", &ControlSocket::point},
      {"hover", &ControlSocket::point},
      {"rightclick", &ControlSocket::point},
      {"drag", &ControlSocket::drag},
      {"type", &ControlSocket::keys},
      {"key", &ControlSocket::keys},
      {"compose", &ControlSocket::keys},
      {"memorywarning", &ControlSocket::memoryWarning},
      {"drop", &ControlSocket::drop},
      {"focus", &ControlSocket::focus},
      {"png", &ControlSocket::png},
      {"frametimes", &ControlSocket::frameTimesReply},
      {"toasts", &ControlSocket::toastsShown},
      {"status", &ControlSocket::status},
  };
  const std::string cmd = (*req)["cmd"].asString();
  const auto found = commands.find(cmd);
  if (found == commands.end()) return error("unknown command");
  return (this->*found->second)(cmd, *req);
}

std::optional<Json::Value> ControlSocket::parseRequest(const std::string& line) {
  Json::CharReaderBuilder rb;
  rb["collectComments"] = false;
  rb["stackLimit"] = 20;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  Json::Value req;
  std::string errs;
  bool parsed = false;
  try {
    // Nesting past the limit makes the reader throw rather than fail.
    parsed = reader->parse(line.data(), line.data() + line.size(), &req, &errs);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !req.isObject() || !req["cmd"].isString()) return std::nullopt;
  return req;
}

std::string ControlSocket::dump(const std::string&, const Json::Value&) {
  Json::Value ok = okReply();
  ok["tree"] = dumpViewTree(mApp);
  return reply(ok);
}

std::string ControlSocket::point(const std::string& cmd, const Json::Value& req) {
  std::string problem;
  const std::optional<Point> p = targetPoint(mApp, req, cmd == "press" ? "tap" : cmd, problem);
  if (!p) return error(problem);
  if (cmd == "hover") {
    mApp.pointerMoved(*p);
  } else if (cmd == "rightclick") {
    if (!mApp.secondaryClick(*p)) return error("nothing there takes a long press");
  } else {
    mApp.touchDown(*p);
    mApp.touchUp(*p);
  }
  return reply(okReply());
}

std::string ControlSocket::drag(const std::string&, const Json::Value& req) {
  Point from, to;
  if (!readPoint(req["from"], from) || !readPoint(req["to"], to)) return error("drag needs from and to");
  int steps = req["steps"].isInt() ? std::clamp(req["steps"].asInt(), 1, 100) : 10;
  mApp.touchDown(from);
  for (int i = 1; i <= steps; ++i) {
    double k = double(i) / steps;
    mApp.touchMove({from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
  }
  mApp.touchUp(to);
  return reply(okReply());
}

std::string ControlSocket::keys(const std::string& cmd, const Json::Value& req) {
  if (cmd == "key") {
    auto key = req["key"].isString() ? parseKey(req["key"].asString()) : std::nullopt;
    if (!key) return error("unknown key");
    mApp.keyPress(key->first, key->second);
    return reply(okReply());
  }
  if (!req["text"].isString()) return error(cmd + " needs text");
  if (cmd == "type") {
    mApp.keyText(req["text"].asString());
  } else {
    mApp.keyComposition(req["text"].asString(), req["cursor"].isInt() ? req["cursor"].asInt() : 0);
  }
  return reply(okReply());
}

std::string ControlSocket::memoryWarning(const std::string&, const Json::Value&) {
  // The system's low-memory notice, as the screens receive it.
  mApp.memoryWarning();
  return reply(okReply());
}

std::string ControlSocket::drop(const std::string&, const Json::Value& req) {
  // As the window host tells a drop: the files, and whether something else came with them.
  const Json::Value& files = req["files"];
  if (!files.isArray()) return error("drop needs files");
  Application::Drop d;
  d.notFiles = req["text"].isString();
  for (const Json::Value& f : files) {
    if (!f.isString()) return error("drop's files are paths");
    if (d.files.size() < Application::kMaxDroppedFiles) {
      d.files.push_back(f.asString());
    } else {
      ++d.filesLeftOut;
    }
  }
  mApp.drop(d);
  return reply(okReply());
}

std::string ControlSocket::focus(const std::string&, const Json::Value&) {
  // The focused view: its outlet and class, and whether the ring shows.
  Json::Value ok = okReply();
  View* f = mApp.focusedView();
  ok["outlet"] = f ? f->outlet() : "";
  ok["class"] = f ? f->className() : "";
  ok["ring"] = mApp.focusRingVisible();
  ok["cursor"] = mApp.currentCursor() == Cursor::Hand    ? "hand"
                 : mApp.currentCursor() == Cursor::IBeam ? "ibeam"
                                                         : "arrow";
  return reply(ok);
}

std::string ControlSocket::png(const std::string&, const Json::Value& req) {
  if (!req["path"].isString()) return error("png needs a path");
  mRenderer.render();
  if (!mRenderer.writePng(req["path"].asString())) return error("cannot write the file");
  return reply(okReply());
}

std::string ControlSocket::frameTimesReply(const std::string&, const Json::Value&) {
  if (!frameTimes) return error("this program keeps no frame times");
  Json::Value ok = okReply();
  Json::Value times(Json::arrayValue);
  for (const double t : frameTimes()) times.append(t);
  ok["ms"] = times;
  return reply(ok);
}

std::string ControlSocket::toastsShown(const std::string&, const Json::Value&) {
  Json::Value ok = okReply();
  Json::Value texts(Json::arrayValue);
  for (const std::string& text : mToastsShown) texts.append(text);
  ok["toasts"] = texts;
  return reply(ok);
}

std::string ControlSocket::status(const std::string&, const Json::Value&) {
  Json::Value ok = okReply();
  ok["frames"] = Json::UInt64(mRenderer.framesDrawn());
  // Animations still moving views: a driver that reads frames to click or to take a picture
  // waits for none, rather than for a time.
  ok["animations"] = Json::UInt64(runningAnimations());
  // The logical screen: the window's size in points, and how many pixels a point takes.
  ok["scale"] = mApp.screen().scale;
  ok["screen"] = std::to_string(int(std::lround(mApp.screen().width))) + "x" +
                 std::to_string(int(std::lround(mApp.screen().height)));
  ok["tablet"] = mApp.screen().tablet;
  // Where the window last saw the pointer: a driver moves it, waits to see it arrive, then
  // presses, so that no press goes to a window that has not caught up with the pointer.
  if (auto p = mApp.pointerPoint()) {
    ok["pointer"] =
        std::to_string(int(std::lround(p->x))) + "," + std::to_string(int(std::lround(p->y)));
  }
  // The nearest named view under it: a cell's label says its table.
  for (View* v = mApp.hoveredView(); v; v = v->superview()) {
    if (!v->outlet().empty()) {
      ok["hovered"] = v->outlet();
      break;
    }
  }
  if (statusValues) {
    std::map<std::string, std::string> values;
    statusValues(values);
    for (const auto& [key, value] : values) {
      if (!ok.isMember(key)) ok[key] = value;
    }
  }
  return reply(ok);
}

}  // namespace platform::ui
