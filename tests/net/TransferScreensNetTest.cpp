// Two real brindlow windows (offscreen) in network namespaces of their own, driven over their
// control sockets as a person would tap: A opens the picker with Send, picks two files on the
// file page and an album on the photo page, goes on with Next and chooses B on the radar; B, with
// confirm-receive on, accepts in the prompt; both titles count every record finished; every file
// arrives byte for byte in B's received store; the received zip unpacks from its row. A zip a
// peer's `send` delivers to B's window unpacks from the received-files browser.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "CliRuns.h"
#include "NetNsTest.h"
#include "fixtures/ArchiveFiles.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/Poll.h"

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

  // The window of device i, offscreen, at one pixel per point; its photo, music and contact
  // libraries are folders in its home.
  // With a log level, its log widened to it.
  brindlow::test::NsChild startWindow(int i, const std::string& logLevel = "") {
    const fs::path home_ = home(i), socket = control(i);
    const std::string name = i == 0 ? "Alpha" : "Bravo";
    for (const char* folder : {"Pictures", "Music", "Contacts"})
      fs::create_directories(home_ / folder);
    return mNs->start(i, [home_, socket, name, logLevel](const brindlow::test::ChildChannel&) {
      if (!logLevel.empty()) ::setenv("BRINDLOW_LOG", logLevel.c_str(), 1);
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("BRINDLOW_UI_CONTROL", socket.c_str(), 1);
      ::setenv("BRINDLOW_SCALE", "1", 1);
      ::setenv("LANGUAGE", "en", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string options =
          std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
      std::vector<std::string> argv{kBinary,
                                    "--home",
                                    home_.string(),
                                    "--name",
                                    name,
                                    "--photos",
                                    (home_ / "Pictures").string(),
                                    "--music",
                                    (home_ / "Music").string(),
                                    "--contacts",
                                    (home_ / "Contacts").string()};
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
  // How many pixels a point takes in the window (the tree gives frames in pixels, taps go in
  // points).
  double scale(int i) {
    Json::Value r;
    r["cmd"] = "status";
    return ask(control(i), r)["scale"].asDouble();
  }
  // The centre, in window points, of the button of the row titled so.
  std::optional<std::pair<double, double>> buttonOfRow(int i, const std::string& title) {
    const double perPoint = scale(i);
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
      if (mine && perPoint > 0 && frameOf(line, f))
        return std::make_pair((f[0] + f[2] / 2) / perPoint, (f[1] + f[3] / 2) / perPoint);
    }
    return std::nullopt;
  }
  // The centre, in window points, of a view shown inside the window: the first line of the tree
  // that matches the last pattern, after lines matching the ones before it, in order (a header's
  // button after the header's title).
  std::optional<std::pair<double, double>> pointOf(int i,
                                                   const std::vector<std::string>& patterns) {
    const double perPoint = scale(i);
    std::istringstream lines(tree(i));
    std::string line;
    double width = 0, height = 0;
    std::size_t next = 0;
    while (std::getline(lines, line) && next < patterns.size()) {
      double f[4];
      const auto at = line.find(" frame=");
      if (at == std::string::npos ||
          std::sscanf(line.c_str() + at, " frame=%lf,%lf,%lf,%lf", f, f + 1, f + 2, f + 3) != 4)
        continue;
      if (width == 0 && line.rfind("Window", 0) == 0) {
        width = f[2];
        height = f[3];
        continue;
      }
      // Pages side by side in a scroll view: only the one in sight counts.
      const bool shown = f[0] >= 0 && f[1] >= 0 && f[0] + f[2] <= width && f[1] + f[3] <= height;
      if (!shown || !std::regex_search(line, std::regex(patterns[next]))) continue;
      if (++next == patterns.size() && perPoint > 0)
        return std::make_pair((f[0] + f[2] / 2) / perPoint, (f[1] + f[3] / 2) / perPoint);
    }
    return std::nullopt;
  }
  bool tapOn(int i, const std::vector<std::string>& patterns) {
    auto point = pointOf(i, patterns);
    return point && tapAt(i, point->first, point->second);
  }
  // Polls until the predicate holds (bounded); the test waits for what happens, not a time.
  // Each look is a round trip to a program, so looks are spaced.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = testing_support::kPollLimit) {
    return testing_support::waitUntil(done, limit, {}, 50ms);
  }
  bool treeHas(int i, const std::string& text) { return tree(i).find(text) != std::string::npos; }
  // On A's picker: the file page, the received folder (when the page is not in it yet), and
  // the file of that name ticked there.
  void tickReceivedFile(const std::string& name) {
    const std::vector<std::string> tab{R"(outlet=tabTitle\d+ text="Files")"};
    ASSERT_TRUE(waitFor([&] { return pointOf(0, tab).has_value(); })) << tree(0);
    ASSERT_TRUE(tapOn(0, tab));
    const std::vector<std::string> receivedRow{R"(outlet=lblTitle text="Received")"};
    const std::vector<std::string> row{"outlet=lblTitle text=\"" + name + "\""};
    ASSERT_TRUE(waitFor([&] { return pointOf(0, receivedRow) || pointOf(0, row); })) << tree(0);
    if (!pointOf(0, row)) {
      ASSERT_TRUE(tapOn(0, receivedRow));
    }
    ASSERT_TRUE(waitFor([&] { return pointOf(0, row).has_value(); })) << name << ":\n" << tree(0);
    ASSERT_TRUE(tapOn(0, row)) << name;
  }
};

// The titles of the received-files browser's rows, top to bottom.
std::vector<std::string> browserRows(const std::string& tree) {
  std::vector<std::pair<double, std::string>> rows;
  std::size_t cellIndent = std::string::npos;
  double cellY = 0;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    if (cellIndent != std::string::npos && indent <= cellIndent) cellIndent = std::string::npos;
    const std::string rest = line.substr(indent);
    if (rest.rfind("BWPickFileCell ", 0) == 0 || rest.rfind("BWPickFolderCell ", 0) == 0) {
      cellIndent = indent;
      double f[4] = {};
      const auto at = rest.find(" frame=");
      if (at != std::string::npos)
        std::sscanf(rest.c_str() + at, " frame=%lf,%lf,%lf,%lf", f, f + 1, f + 2, f + 3);
      cellY = f[1];
      continue;
    }
    const std::string key = "outlet=lblTitle text=\"";
    const auto at = rest.find(key);
    if (cellIndent == std::string::npos || at == std::string::npos) continue;
    const auto from = at + key.size();
    rows.emplace_back(cellY, rest.substr(from, rest.find('"', from) - from));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& row : rows) out.push_back(std::move(row.second));
  return out;
}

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
  // A's files: two in its received folder, where the file page opens, and one it leaves.
  const fs::path outbox = home(0) / "Documents" / "Received";
  fs::create_directories(outbox);
  const std::string zipBytes =
      testing_support::storedZip({{"inner/photo.txt", "inside the zip\n"}});
  testing_support::writeBytes(outbox / "photos.zip", zipBytes);
  brindlow::test::writeRandom(outbox / "notes.bin", 300000, 7);
  const std::string left = "not picked\n";
  testing_support::writeBytes(outbox / "left.txt", left);
  const std::string notes = testing_support::readText(outbox / "notes.bin");
  // A's photos: one loose (the camera roll, not picked) and the album "Trip" of two.
  const fs::path pictures = home(0) / "Pictures";
  const auto picture = [&](const fs::path& path, int side) {
    fs::create_directories(path.parent_path());
    const auto bytes = testing_support::splitPicture(side, side).encodePng();
    EXPECT_TRUE(bytes) << path;
    if (bytes) testing_support::writeBytes(path, *bytes);
    return testing_support::readText(path);
  };
  const std::string loose = picture(pictures / "loose.png", 20);
  const std::string trip1 = picture(pictures / "Trip" / "t1.png", 30);
  const std::string trip2 = picture(pictures / "Trip" / "t2.png", 40);

  auto a = startWindow(0);
  auto b = startWindow(1);
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnSend "); }, 60s)) << "A's main screen";
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnReceive"); }, 60s)) << "B's main screen:\n"
                                                                             << tree(1);

  ASSERT_TRUE(tap(1, "btnReceive"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=radarView"); })) << "B waits";

  // A: Send opens the picker on the photo page (the file page comes first, Documents holding
  // files); the album's select-all in its header picks it whole.
  ASSERT_TRUE(tap(0, "btnSend"));
  const std::vector<std::string> tripAll{R"re(outlet=lblTitle text="Trip \(2\)")re",
                                         "outlet=lblButton "};
  ASSERT_TRUE(waitFor([&] { return pointOf(0, tripAll).has_value(); })) << "the photo page:\n"
                                                                        << tree(0);
  ASSERT_TRUE(tapOn(0, tripAll));
  ASSERT_TRUE(waitFor([&] { return treeHas(0, R"(outlet=lblSelectedNumber text="1")"); }))
      << tree(0);
  // The file page: two of the received folder's files.
  ASSERT_TRUE(tapOn(0, {R"(outlet=tabTitle\d+ text="Files")"}));
  // The page starts at the top of Documents: into the received folder first.
  const std::vector<std::string> receivedRow{R"(outlet=lblTitle text="Received")"};
  ASSERT_TRUE(waitFor([&] { return pointOf(0, receivedRow).has_value(); })) << tree(0);
  ASSERT_TRUE(tapOn(0, receivedRow));
  for (const std::string name : {"photos.zip", "notes.bin"}) {
    const std::vector<std::string> row{"outlet=lblTitle text=\"" + name + "\""};
    ASSERT_TRUE(waitFor([&] { return pointOf(0, row).has_value(); })) << name << ":\n" << tree(0);
    ASSERT_TRUE(tapOn(0, row)) << name;
  }
  ASSERT_TRUE(waitFor([&] { return treeHas(0, R"(outlet=lblSelectedNumber text="3")"); }))
      << tree(0);
  ASSERT_TRUE(tap(0, "btnNext"));
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=scanUsersView"); })) << tree(0);
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "text=\"Bravo\""); })) << "B on A's radar:\n"
                                                                     << tree(0);
  ASSERT_TRUE(tap(0, "btnAvatar"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnYes"); })) << "B's prompt:\n" << tree(1);
  EXPECT_TRUE(treeHas(1, "Alpha wants to send you files"));
  ASSERT_TRUE(tap(1, "btnYes"));

  // Three records: the two files and the album.
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "To Bravo (3/3)"); })) << tree(0);
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "From Alpha (3/3)"); })) << tree(1);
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
  ASSERT_TRUE(received.count(trip1) && received.count(trip2)) << "the album arrives whole:\n"
                                                              << listing;
  EXPECT_EQ(received[trip1].parent_path().filename(), "Trip") << "an album keeps its name";
  EXPECT_EQ(received[trip2].parent_path(), received[trip1].parent_path());
  EXPECT_FALSE(received.count(left) || received.count(loose)) << "only what was picked:\n"
                                                              << listing;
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

namespace {

// A zip a peer sends lands in the received files; the browser, reached from the main screen,
// walks to it, unpacks it after the question, and lists the members in the folder it made.
TEST_F(TransferScreensNetTest, AZipFromAPeerUnpacksFromTheBrowser) {
  const fs::path outbox = home(0) / "outbox";
  fs::create_directories(outbox);
  const std::string zipBytes = testing_support::storedZip(
      {{"inner/photo.txt", "inside the zip\n"}, {"notes.txt", "beside it\n"}});
  testing_support::writeBytes(outbox / "photos.zip", zipBytes);

  auto b = startWindow(1);
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnReceive"); }, 60s)) << tree(1);
  ASSERT_TRUE(tap(1, "btnReceive"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=radarView"); })) << "B waits";
  auto send = mNs->spawn(0, {kBinary, "--home", home(0).string(), "--name", "Alpha", "--json",
                             "send", "--timeout", "120", (outbox / "photos.zip").string()});
  // B asks before it takes anything (the fixture's setting).
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnYes"); })) << "B's prompt:\n" << tree(1);
  ASSERT_TRUE(tap(1, "btnYes"));
  const auto sent = send.wait(240s);
  ASSERT_EQ(sent.exitCode, 0) << brindlow::test::joined(sent.lines);
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "From Alpha (1/1)"); })) << tree(1);
  const auto received = filesByContent(home(1) / "Documents");
  ASSERT_TRUE(received.count(zipBytes)) << "the zip arrives whole";
  const fs::path zip = received.at(zipBytes);
  ASSERT_EQ(zip.filename(), "photos.zip");

  // Back on the main screen, its file-manager control opens the browser at the received files.
  ASSERT_TRUE(tap(1, "btnBack"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "controller=BWMainController top"); })) << tree(1);
  // (The tool bar's control; the header's invitation shares its outlet. It reaches a point past
  // the window's edge, so it is found by its frame, not as a view wholly in sight.)
  const auto filesControl = [&]() -> std::optional<std::pair<double, double>> {
    std::istringstream lines(tree(1));
    for (std::string line; std::getline(lines, line);) {
      double f[4];
      const auto at = line.find(" frame=");
      if (line.find("outlet=btnInvite image=ic_main_file ") == std::string::npos ||
          at == std::string::npos ||
          std::sscanf(line.c_str() + at, " frame=%lf,%lf,%lf,%lf", f, f + 1, f + 2, f + 3) != 4)
        continue;
      const double perPoint = scale(1);
      return std::make_pair((f[0] + f[2] / 2) / perPoint, (f[1] + f[3] / 2) / perPoint);
    }
    return std::nullopt;
  };
  std::optional<std::pair<double, double>> control;
  ASSERT_TRUE(waitFor([&] { return (control = filesControl()).has_value(); })) << tree(1);
  ASSERT_TRUE(tapAt(1, control->first, control->second));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "controller=BWFileListController top"); }))
      << tree(1);
  const fs::path root = home(1) / "Documents" / "Received";
  for (const auto& step : fs::relative(zip.parent_path(), root)) {
    if (step == ".") continue;
    const std::vector<std::string> row{"outlet=lblTitle text=\"" + step.string() + "\""};
    ASSERT_TRUE(waitFor([&] {
      const auto rows = browserRows(tree(1));
      return std::find(rows.begin(), rows.end(), step.string()) != rows.end();
    })) << step
        << "\n"
        << tree(1);
    ASSERT_TRUE(tapOn(1, {R"(BWPickFolderCell )", row[0]})) << step;
  }
  ASSERT_TRUE(waitFor([&] {
    const auto rows = browserRows(tree(1));
    return std::find(rows.begin(), rows.end(), "photos.zip") != rows.end();
  })) << tree(1);

  // The zip's row asks first; OK unpacks it into a folder of its name, listed beside it.
  ASSERT_TRUE(tapOn(1, {R"(BWPickFileCell )", R"(outlet=lblTitle text="photos.zip")"}));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "Unpack photos.zip?"); })) << tree(1);
  ASSERT_TRUE(tapOn(1, {R"(Unpack photos\.zip\?)", R"(text="OK")"}));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "photos.zip was unpacked"); })) << tree(1);
  ASSERT_TRUE(tapOn(1, {R"(photos\.zip was unpacked)", R"(text="OK")"}));
  ASSERT_TRUE(waitFor([&] {
    const auto rows = browserRows(tree(1));
    return !treeHas(1, "photos.zip was unpacked") &&
           std::find(rows.begin(), rows.end(), "photos") != rows.end();
  })) << tree(1);
  EXPECT_EQ(testing_support::readText(zip.parent_path() / "photos" / "inner" / "photo.txt"),
            "inside the zip\n");

  // The folder lists the members: folders first, then files.
  ASSERT_TRUE(tapOn(1, {R"(BWPickFolderCell )", R"(outlet=lblTitle text="photos")"}));
  ASSERT_TRUE(waitFor([&] {
    return browserRows(tree(1)) == std::vector<std::string>{"inner", "notes.txt"};
  })) << tree(1);
}

}  // namespace

namespace {

// A's window sends to a receiver on B's terminal (`receive --yes`), then, with "Send more",
// a second file straight to the same receiver, then, after Done, a third one chosen anew on
// the radar: each arrives, and no "Connecting" waits for an answer that never comes.
TEST_F(TransferScreensNetTest, SendsAgainToATerminalReceiverArrive) {
  const fs::path outbox = home(0) / "Documents" / "Received";
  fs::create_directories(outbox);
  brindlow::test::writeRandom(outbox / "first.bin", 120000, 31);
  brindlow::test::writeRandom(outbox / "second.bin", 90000, 32);
  brindlow::test::writeRandom(outbox / "third.bin", 70000, 33);
  const std::string first = testing_support::readText(outbox / "first.bin");
  const std::string second = testing_support::readText(outbox / "second.bin");
  const std::string third = testing_support::readText(outbox / "third.bin");

  auto a = startWindow(0);
  // Its lines go to a file (read when something fails): nothing holds back its output.
  const fs::path said = home(1) / "receive.out";
  auto b = mNs->spawn(
      1, {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"" + said.string() + "\" 2>&1", kBinary, "--home",
          home(1).string(), "--name", "Bravo", "receive", "--yes", "--timeout", "600"});
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnSend "); }, 60s)) << "A's main screen";

  // Picks the file on the file page, inside the received folder, and goes on with Next to B.
  const auto pickAndSend = [&](const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(tickReceivedFile(name));
    ASSERT_TRUE(waitFor([&] { return treeHas(0, R"(outlet=lblSelectedNumber text="1")"); }))
        << tree(0);
    ASSERT_TRUE(tap(0, "btnNext"));
    ASSERT_TRUE(waitFor([&] {
      return treeHas(0, "outlet=scanUsersView") || treeHas(0, "outlet=btnRepick");
    })) << tree(0);
    if (treeHas(0, "outlet=scanUsersView")) {
      ASSERT_TRUE(waitFor([&] { return treeHas(0, "text=\"Bravo\""); })) << "B on A's radar:\n"
                                                                         << tree(0);
      ASSERT_TRUE(tap(0, "btnAvatar"));
    }
  };
  const auto arrived = [&](const std::string& bytes) {
    return filesByContent(home(1) / "Documents").count(bytes) > 0;
  };
  const auto logs = [&] {
    std::string text = "receiver:\n" + testing_support::readText(said);
    for (int i = 0; i < 2; ++i) {
      for (const auto& l : brindlow::test::logLines(home(i), ""))
        text += "LOG" + std::to_string(i) + " " + l + "\n";
    }
    return text;
  };

  ASSERT_TRUE(tap(0, "btnSend"));
  ASSERT_NO_FATAL_FAILURE(pickAndSend("first.bin"));
  ASSERT_TRUE(waitFor([&] { return arrived(first) && treeHas(0, "To Bravo (1/1)"); }, 120s))
      << tree(0) << logs();

  // Send more: the picker again, the second file, and B once more.
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnRepick") && tap(0, "btnRepick"); }))
      << tree(0);
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnNext"); })) << tree(0);
  ASSERT_NO_FATAL_FAILURE(pickAndSend("second.bin"));
  // Within the connect time-out: the second file arrives, and A says it was sent.
  ASSERT_TRUE(waitFor([&] { return arrived(second); }, 60s)) << tree(0) << logs();
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "To Bravo (1/1)") && !treeHas(0, "Connecting"); }))
      << tree(0);

  // Done, and Send again from the main screen: B, still receiving, is chosen on the radar
  // once more and takes the third file.
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnOver") && tap(0, "btnOver"); }))
      << tree(0);
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnSend "); })) << tree(0);
  ASSERT_TRUE(tap(0, "btnSend"));
  ASSERT_NO_FATAL_FAILURE(pickAndSend("third.bin"));
  ASSERT_TRUE(waitFor([&] { return arrived(third); }, 60s)) << tree(0) << logs();
}

}  // namespace

namespace {

// B's window asks before receiving; its Decline reaches A's window as a refusal ("Bravo
// declined"), not as a lost connection, and stays said.
TEST_F(TransferScreensNetTest, ADeclineIsSaidAsADecline) {
  const fs::path outbox = home(0) / "Documents" / "Received";
  fs::create_directories(outbox);
  brindlow::test::writeRandom(outbox / "offered.bin", 50000, 41);

  // A's log says when B's ending of the connection has reached A.
  auto a = startWindow(0, "debug");
  auto b = startWindow(1);
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "outlet=btnSend "); }, 60s)) << "A's main screen";
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnReceive"); }, 60s)) << tree(1);
  ASSERT_TRUE(tap(1, "btnReceive"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=radarView"); })) << "B waits";

  ASSERT_TRUE(tap(0, "btnSend"));
  ASSERT_NO_FATAL_FAILURE(tickReceivedFile("offered.bin"));
  ASSERT_TRUE(tap(0, "btnNext"));
  ASSERT_TRUE(waitFor([&] { return treeHas(0, "text=\"Bravo\""); })) << tree(0);
  ASSERT_TRUE(tap(0, "btnAvatar"));
  ASSERT_TRUE(waitFor([&] { return treeHas(1, "outlet=btnNo"); })) << "B's prompt:\n" << tree(1);
  ASSERT_TRUE(tap(1, "btnNo"));

  ASSERT_TRUE(waitFor([&] { return treeHas(0, "Bravo declined"); }, 60s)) << tree(0);
  // B ends the connection with its refusal: once A has heard of that too, the refusal is
  // still what A says.
  ASSERT_TRUE(brindlow::test::waitForLogLine(home(0), "notifyOnLocalUserDisconnect", 60s));
  EXPECT_TRUE(treeHas(0, "Bravo declined")) << tree(0);
  EXPECT_FALSE(treeHas(0, "Connection to Bravo lost")) << tree(0);
}

}  // namespace
