// Two real brindlow windows (offscreen) in network namespaces of their own, driven over their
// control sockets as a person would tap: A hands files to its window (as `brindlow open` does),
// chooses B on the radar; B, with confirm-receive on, accepts in the prompt; both titles count
// every record finished; every file arrives byte for byte in B's received store; the received
// zip unpacks from its row.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "CliRuns.h"
#include "NetNsTest.h"
#include "fixtures/ArchiveFiles.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

// One request on the window's control socket; the reply, or a null value when the window
// does not answer.
Json::Value ask(const fs::path& socketPath, const Json::Value& request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Json::Value();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  Json::Value reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string line = Json::writeString(writer, request) + "\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      std::string data;
      char buffer[65536];
      while (data.empty() || data.back() != '\n') {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      Json::CharReaderBuilder reader;
      std::istringstream in(data);
      std::string errors;
      if (!Json::parseFromStream(reader, in, &reply, &errors)) reply = Json::Value();
    }
  }
  ::close(fd);
  return reply;
}

class TransferScreensNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  void SetUp() override {
    TwoDeviceNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < 2; ++i) {
      platform::UserDefaults defaults(home(i) / "Library/Preferences/defaults.json");
      ASSERT_TRUE(defaults.setBool("accept_disclaimer", true));
    }
    platform::UserDefaults receiver(home(1) / "Library/Preferences/defaults.json");
    ASSERT_TRUE(receiver.setBool("config.confirm.receive", true));
    ASSERT_NO_FATAL_FAILURE(keepReceivedMedia(1));
  }
  fs::path control(int i) const { return home(i) / "ui.sock"; }

  // The window of device i, offscreen, at one pixel per point.
  brindlow::test::NsChild startWindow(int i) {
    const fs::path home_ = home(i), socket = control(i);
    const std::string name = i == 0 ? "Alpha" : "Bravo";
    return mNs->start(i, [home_, socket, name](const brindlow::test::ChildChannel&) {
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("BRINDLOW_UI_CONTROL", socket.c_str(), 1);
      ::setenv("BRINDLOW_SCALE", "1", 1);
      ::setenv("LANGUAGE", "en", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string options =
          std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
      std::vector<std::string> argv{kBinary, "--home", home_.string(), "--name", name};
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      return 127;
    });
  }
  std::string tree(int i) {
    Json::Value r;
    r["cmd"] = "dump";
    return ask(control(i), r)["tree"].asString();
  }
  bool tap(int i, const std::string& outlet) {
    Json::Value r;
    r["cmd"] = "tap";
    r["outlet"] = outlet;
    return ask(control(i), r)["ok"].asBool();
  }
  bool tapAt(int i, double x, double y) {
    Json::Value r;
    r["cmd"] = "tap";
    r["x"] = x;
    r["y"] = y;
    return ask(control(i), r)["ok"].asBool();
  }
  // The centre, in window points, of the button of the row titled so. The tree gives frames in
  // pixels, at the window's scale (its status tells it).
  std::optional<std::pair<double, double>> buttonOfRow(int i, const std::string& title) {
    Json::Value status;
    status["cmd"] = "status";
    const double scale = ask(control(i), status)["scale"].asDouble();
    std::istringstream lines(tree(i));
    std::string line;
    std::vector<std::string> cell;
    auto frameOf = [](const std::string& l, double* f) {
      const auto at = l.find("frame=");
      return at != std::string::npos &&
             std::sscanf(l.c_str() + at, "frame=%lf,%lf,%lf,%lf", f, f + 1, f + 2, f + 3) == 4;
    };
    while (std::getline(lines, line)) {
      double f[4];
      if (line.find("BWReceiveProgressCell") != std::string::npos) cell.clear();
      cell.push_back(line);
      if (line.find("outlet=button ") == std::string::npos) continue;
      bool mine = false;
      for (const auto& l : cell)
        mine = mine || l.find("outlet=lblTitle text=\"" + title + "\"") != std::string::npos;
      if (mine && scale > 0 && frameOf(line, f))
        return std::make_pair((f[0] + f[2] / 2) / scale, (f[1] + f[3] / 2) / scale);
    }
    return std::nullopt;
  }
  // Polls until the predicate holds (bounded); the test waits for what happens, not a time.
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool treeHas(int i, const std::string& text) { return tree(i).find(text) != std::string::npos; }
};

// The files a device holds below its Documents folder, by content.
std::map<std::string, fs::path> filesByContent(const fs::path& root) {
  std::map<std::string, fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) found[testing_support::readText(it->path())] = it->path();
  }
  return found;
}

TEST_F(TransferScreensNetTest, APicksBAcceptsAndEveryFileArrivesWhole) {
  const fs::path outbox = home(0) / "outbox";
  fs::create_directories(outbox);
  const std::string zipBytes =
      testing_support::storedZip({{"inner/photo.txt", "inside the zip\n"}});
  testing_support::writeBytes(outbox / "photos.zip", zipBytes);
  brindlow::test::writeRandom(outbox / "notes.bin", 300000, 7);
  const std::string notes = testing_support::readText(outbox / "notes.bin");

  auto a = startWindow(0);
  auto b = startWindow(1);
  // The main screens (Send waits for the picker's scene; the menu button is there).
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnMenu"); }, 60s)) << "A's main screen";
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnReceive"); }, 60s)) << "B's main screen:\n"
                                                                             << tree(1);

  ASSERT_TRUE(tap(1, "btnReceive"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=radarView"); })) << "B waits";
  // A's files reach its window as documents opened from outside, and its scan screen comes up.
  auto open = mNs->spawn(0, {kBinary, "--home", home(0).string(), "open",
                             (outbox / "photos.zip").string(), (outbox / "notes.bin").string()});
  EXPECT_EQ(open.wait(60s).exitCode, 0);
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=scanUsersView"); })) << tree(0);
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "text=\"Bravo\""); })) << "B on A's radar:\n"
                                                                     << tree(0);
  ASSERT_TRUE(tap(0, "btnAvatar"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnYes"); })) << "B's prompt:\n" << tree(1);
  EXPECT_TRUE(treeHas(1, "Alpha wants to send you files"));
  ASSERT_TRUE(tap(1, "btnYes"));

  ASSERT_TRUE(waitFor([&] { return treeHas(0, "To Bravo (2/2)"); })) << tree(0);
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "From Alpha (2/2)"); })) << tree(1);
  auto received = filesByContent(home(1) / "Documents");
  std::string listing;
  for (const auto& [bytes, path] : received)
    listing += path.string() + " (" + std::to_string(bytes.size()) + ")\n";
  if (!received.count(zipBytes)) {
    for (int i = 0; i < 2; ++i) {
      for (const auto& l : brindlow::test::logLines(home(i), ""))
        std::printf("LOG%d %s\n", i, l.c_str());
    }
  }
  ASSERT_TRUE(received.count(zipBytes)) << "the zip arrives whole:\n" << listing;
  ASSERT_TRUE(received.count(notes)) << "the other file arrives whole";
  EXPECT_EQ(received[zipBytes].filename(), "photos.zip");

  // The zip unpacks from its row into a folder of its name beside it.
  auto button = buttonOfRow(1, "photos.zip");
  ASSERT_TRUE(button) << tree(1);
  ASSERT_TRUE(tapAt(1, button->first, button->second));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "Unpack photos.zip?"); })) << tree(1);
  ASSERT_TRUE(tap(1, "alertButton0"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "photos.zip was unpacked"); })) << tree(1);
  const fs::path unpacked = received[zipBytes].parent_path() / "photos" / "inner" / "photo.txt";
  EXPECT_EQ(testing_support::readText(unpacked), "inside the zip\n");
}

}  // namespace
