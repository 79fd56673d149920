// The control socket of a running program (the gallery, offscreen): the tree dump, taps by
// outlet, typing, Escape, a PNG of the frame, drops; garbage and endless lines change nothing.
// In this process: the toasts it tells of after they have gone; a tap by outlet on a view the next
// layout puts back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/TempDir.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/testing/ControlSocket.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/TableView.h"

#include "fixtures/Poll.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class GalleryProcess {
 public:
  explicit GalleryProcess(const fs::path& dir) : mDir(dir) {
    fs::create_directories(dir);
    mSocket = dir / "control.sock";
    mOut = dir / "out.txt";
    fs::remove(mSocket);
    std::string program = std::string(BRINDLOW_BINARY_DIR) + "/tests/ui_gallery";
    std::string images = std::string(BRINDLOW_SOURCE_DIR) + "/resources/images";
    // At scale 2: the dump's frames are in pixels.
    std::vector<std::string> args{program,    "--window", "--ui-control", mSocket.string(),
                                  "--images", images,     "--scale",      "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // No display needed: SDL's dummy video driver; leak checks off for the video libraries.
    std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "SDL_VIDEODRIVER=", 16) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn(&mPid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
  }
  ~GalleryProcess() {
    if (mFd >= 0) close(mFd);
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      int status = 0;
      waitpid(mPid, &status, 0);
    }
  }
  // Connects once the program listens (it starts in its own time).
  bool connect() {
    return testing_support::waitUntil(
        [this] {
          mFd = socket(AF_UNIX, SOCK_STREAM, 0);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          std::strncpy(addr.sun_path, mSocket.c_str(), sizeof(addr.sun_path) - 1);
          if (::connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
          close(mFd);
          mFd = -1;
          return false;
        },
        testing_support::kPollLimit, {}, std::chrono::milliseconds(50));
  }
  bool sendRaw(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += std::size_t(n);
    }
    return true;
  }
  // One reply line (empty on time-out or a closed connection).
  std::string readLine() {
    for (;;) {
      auto nl = mBuffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = mBuffer.substr(0, nl);
        mBuffer.erase(0, nl + 1);
        return line;
      }
      pollfd p{mFd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return {};
      char buf[65536];
      ssize_t n = recv(mFd, buf, sizeof buf, 0);
      if (n <= 0) return {};
      mBuffer.append(buf, std::size_t(n));
    }
  }
  std::string request(const std::string& json) {
    if (!sendRaw(json + "\n")) return {};
    return readLine();
  }
  std::string output() const {
    std::ifstream in(mOut);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path& socketPath() const { return mSocket; }
  bool alive() const { return kill(mPid, 0) == 0; }

 private:
  fs::path mDir, mSocket, mOut;
  pid_t mPid = -1;
  int mFd = -1;
  std::string mBuffer;
};

TEST(UiControlSocket, DrivesARunningProgram) {
  GalleryProcess p(fs::path(BRINDLOW_BINARY_DIR) / "ui-control-test");
  ASSERT_TRUE(p.connect()) << p.output();
  struct stat st{};
  ASSERT_EQ(stat(p.socketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string dump = p.request(R"({"cmd":"dump"})");
  EXPECT_NE(dump.find(R"("ok":true)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Button outlet=sendButton text=\\\"Send\\\" image=btn_bg frame=20,368,600,88"), std::string::npos) << dump;

  EXPECT_NE(p.request(R"({"cmd":"tap","outlet":"sendButton"})").find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(p.request(R"({"cmd":"tap","outlet":"nameField"})").find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(p.request(R"({"cmd":"type","text":"Zoë"})").find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(p.request(R"({"cmd":"tap","outlet":"noSuchOutlet"})").find(R"("ok":false)"), std::string::npos);

  // Garbage, wrong types and an endless line: an error each, the program carries on.
  EXPECT_NE(p.request("not json at all").find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(p.request(R"({"cmd":42})").find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(p.request(R"({"cmd":"tap","x":)" + std::string(40, '[') + std::string(40, ']') + "}")
                .find(R"("ok":false)"),
            std::string::npos);
  EXPECT_NE(p.request(R"({"cmd":"drag","from":"x"})").find(R"("ok":false)"), std::string::npos);
  // A drop of more files than one hand-over takes, their paths as deep folders make them: the
  // request is longer than any other a driver sends, and taken whole.
  std::string files;
  for (std::size_t i = 0; i <= platform::ui::Application::kMaxDroppedFiles; ++i) {
    files += (i ? R"(,"/)" : R"("/)") + std::string(200, 'd') + "/report-" + std::to_string(i) +
             R"(.txt")";
  }
  const std::string dropped = p.request(R"({"cmd":"drop","files":[)" + files + "]}");
  EXPECT_NE(dropped.find(R"("ok":true)"), std::string::npos) << dropped;
  ASSERT_TRUE(p.sendRaw(std::string(platform::ui::ControlSocket::kMaxLine + 1, 'a')));
  EXPECT_NE(p.readLine().find("line too long"), std::string::npos);
  ASSERT_TRUE(p.sendRaw("\n"));  // the end of the long line: skipped
  EXPECT_NE(p.request(R"({"cmd":"tap","outlet":"pushButton"})").find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(p.request(R"({"cmd":"key","key":"escape"})").find(R"("ok":true)"), std::string::npos);

  const auto png = fs::path(BRINDLOW_BINARY_DIR) / "ui-control-test" / "frame.png";
  EXPECT_NE(p.request(R"({"cmd":"png","path":")" + png.string() + R"("})").find(R"("ok":true)"), std::string::npos);
  EXPECT_GT(fs::file_size(png), 1000u);
  // The frames drawn so far, the picture just made among them.
  const std::string status = p.request(R"({"cmd":"status"})");
  EXPECT_NE(status.find(R"("ok":true)"), std::string::npos) << status;
  EXPECT_EQ(status.find(R"("frames":0)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("frames":)"), std::string::npos) << status;
  // The times of the frames shown so far: a list of numbers, at least the picture's frame.
  const std::string times = p.request(R"({"cmd":"frametimes"})");
  EXPECT_NE(times.find(R"("ok":true)"), std::string::npos) << times;
  const auto list = times.find(R"("ms":[)");
  ASSERT_NE(list, std::string::npos) << times;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(times[list + 6]))) << times;
  EXPECT_TRUE(p.alive());

  const std::string out = p.output();
  EXPECT_NE(out.find("tap send"), std::string::npos) << out;
  EXPECT_NE(out.find("text Zoë"), std::string::npos) << out;
  EXPECT_NE(out.find("push table"), std::string::npos) << out;
}

// A toast lasts seconds: a driver that asks later still learns what each one said, oldest first,
// however long ago it went.
TEST(UiControlSocket, TellsTheToastsShownAfterTheyHaveGone) {
  using namespace platform::ui;
  using platform::ui::testing::UiTestDriver;
  UiTestDriver ui;
  testing_support::TempDir dir;  // short: a socket's path has room for about a hundred bytes
  ControlSocket control(ui.app(), ui.renderer());
  ASSERT_TRUE(control.start(dir.path() / "control.sock"));
  EXPECT_EQ(control.handle(R"({"cmd":"toasts"})"), R"({"ok":true,"toasts":[]})");
  Toast::show(&ui.window(), "Only files can be dropped here.");
  Toast::show(&ui.window(), "Saved to Photos");
  ui.advance(10);
  ASSERT_TRUE(Toast::visibleToasts().empty());
  EXPECT_EQ(control.handle(R"({"cmd":"toasts"})"),
            R"({"ok":true,"toasts":["Only files can be dropped here.","Saved to Photos"]})");
  control.stop();
  Toast::show(&ui.window(), "after the socket stopped");  // told to nobody
}

// A tap by outlet finds the view as the window shows it, laid out: a table's section header is
// put back only by the layout after the rows were reloaded, and a tap asked for in between was
// refused as "no visible view with that outlet".
TEST(UiControlSocket, TapsAViewTheNextLayoutPutsBack) {
  using namespace platform::ui;
  using platform::ui::testing::UiTestDriver;
  struct Rows : TableViewDataSource, TableViewDelegate {
    std::shared_ptr<Button> header = std::make_shared<Button>();
    int tableViewNumberOfRowsInSection(TableView&, int) override { return 3; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) override {
      return std::make_shared<TableViewCell>("row");
    }
    double tableViewHeightForHeaderInSection(TableView&, int) override { return 44; }
    std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, int) override {
      return header;
    }
  };
  UiTestDriver ui;
  testing_support::TempDir dir;
  ControlSocket control(ui.app(), ui.renderer());
  ASSERT_TRUE(control.start(dir.path() / "control.sock"));
  auto rows = std::make_shared<Rows>();
  int taps = 0;
  rows->header->setOutlet("tab");
  rows->header->addAction(TouchUpInside, [&](Control&) { ++taps; });
  auto table = std::make_shared<TableView>(Rect{0, 0, 320, 400});
  ui.window().addSubview(table);
  table->setDataSource(rows);
  table->setTableDelegate(rows);
  ui.settle();
  ASSERT_NE(ui.find("tab"), nullptr);
  table->reloadData();
  EXPECT_EQ(control.handle(R"({"cmd":"tap","outlet":"tab"})"), R"({"ok":true})");
  EXPECT_EQ(taps, 1);
  control.stop();
}

}  // namespace
