// The history screen of the real application against `brindlow history`: after a `brindlow
// send` to a `brindlow receive` in two network namespaces, each side's window, opened in its
// namespace with the control socket and driven from the main screen through the left menu,
// lists the records the command prints for that home, newest first, under the same day
// headings.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNsTest.h"
#include "core/common/JsonUtils.h"
#include "fixtures/Poll.h"
#include "platform/defaults/UserDefaults.h"

using brindlow::test::events;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

// One request over the window's control socket; the reply, or null when none came.
Json::Value ask(const fs::path& socketPath, const Json::Value& request) {
  Json::Value reply;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string line = jsonToString(request);  // one line, with its line feed
    if (line.empty() || line.back() != '\n') line += '\n';
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      std::string data;
      char buffer[65536];
      while (data.empty() || data.back() != '\n') {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      auto parsed = std::make_shared<Json::Value>();
      if (parseJson(data, parsed)) reply = *parsed;
    }
  }
  ::close(fd);
  return reply;
}

Json::Value command(const std::string& name) {
  Json::Value request(Json::objectValue);
  request["cmd"] = name;
  return request;
}

Json::Value tap(const std::string& outlet) {
  Json::Value request = command("tap");
  request["outlet"] = outlet;
  return request;
}

// The rows of the history's table in the tree dump, top to bottom: "# <date>" for a heading,
// a record's title otherwise.
std::vector<std::string> historyRows(const std::string& tree) {
  std::vector<std::pair<long, std::string>> rows;
  std::size_t cellIndent = std::string::npos;
  long cellY = 0;
  bool heading = false;
  std::istringstream in(tree);
  for (std::string line; std::getline(in, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    const std::string rest = line.substr(indent);
    const std::string cls = rest.substr(0, rest.find(' '));
    if (cellIndent != std::string::npos && indent <= cellIndent) cellIndent = std::string::npos;
    if (cls == "BWHistorySection" || cls == "BWHistorySendCell" || cls == "BWHistoryReceiveCell") {
      cellIndent = indent;
      heading = cls == "BWHistorySection";
      const std::size_t frame = rest.find(" frame=");
      cellY = frame == std::string::npos ? 0 : std::stol(rest.substr(rest.find(',', frame) + 1));
      continue;
    }
    const std::string key = "outlet=lblTitle text=\"";
    const std::size_t at = rest.find(key);
    if (cellIndent == std::string::npos || at == std::string::npos) continue;
    const std::size_t start = at + key.size();
    rows.emplace_back(cellY,
                      (heading ? "# " : "") + rest.substr(start, rest.find('"', start) - start));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.second);
  return out;
}

class HistoryScreenNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  void SetUp() override {
    TwoDeviceNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(keepReceivedMedia(0));
    // Straight to the main screen: the disclaimer was accepted before.
    for (int i = 0; i < 2; ++i) {
      platform::UserDefaults defaults(home(i) / "Library/Preferences/defaults.json");
      ASSERT_TRUE(defaults.setBool("accept_disclaimer", true));
    }
  }

  std::vector<std::string> args(int i, std::vector<std::string> command) const {
    std::vector<std::string> all{
        kBinary, "--home", home(i).string(), "--name", i == 0 ? "Alice" : "Bob", "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // What `brindlow history` prints for the home, as the screen should list it.
  std::vector<std::string> printedHistory(int i) {
    NsChild child = mNs->spawn(i, args(i, {"history", "--limit", "1000"}));
    const auto result = child.wait(60s);
    EXPECT_EQ(0, result.exitCode) << joined(result.lines);
    std::vector<std::string> rows;
    std::string day;
    for (const Json::Value& record : named(events(result.lines), "history")) {
      const std::string date = record["time"].asString().substr(0, 10);
      if (date != day) rows.push_back("# " + date);
      day = date;
      rows.push_back(record["name"].asString());
    }
    return rows;
  }

  // The history screen of the application window of the home, reached from the main screen.
  std::vector<std::string> shownHistory(int i, std::size_t expectedRows) {
    const fs::path control = home(i) / "control.sock";
    // The window draws offscreen (no display in the namespace); the window system's libraries
    // keep allocations the leak checker cannot name, as in the shell's window tests.
    NsChild app = mNs->spawn(
        i, {"/usr/bin/env", "SDL_VIDEODRIVER=offscreen", "BRINDLOW_UI_CONTROL=" + control.string(),
            "ASAN_OPTIONS=detect_leaks=0", kBinary, "--home", home(i).string()});
    auto tree = [&] { return ask(control, command("dump"))["tree"].asString(); };
    // Each look is a round trip to the program, so looks are spaced.
    auto waitFor = [](const std::function<bool()>& done) {
      return testing_support::waitUntil(done, testing_support::kPollLimit, {}, 100ms);
    };
    EXPECT_TRUE(waitFor([&] { return tree().find("outlet=btnMenu") != std::string::npos; }))
        << "main screen";
    EXPECT_TRUE(ask(control, tap("btnMenu"))["ok"].asBool());
    EXPECT_TRUE(waitFor([&] { return ask(control, tap("go_history"))["ok"].asBool(); }))
        << "the menu's history entry";
    std::vector<std::string> rows;
    waitFor([&] {
      rows = historyRows(tree());
      return rows.size() >= expectedRows && tree().find("outlet=loadingCell") == std::string::npos;
    });
    const fs::path gallery = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "history";
    fs::create_directories(gallery);
    const fs::path png = gallery / ("history-netns-side" + std::to_string(i) + ".png");
    Json::Value picture = command("png");
    picture["path"] = png.string();
    EXPECT_TRUE(ask(control, picture)["ok"].asBool());
    EXPECT_GT(fs::file_size(png), 1000u);
    return rows;
  }
};

TEST_F(HistoryScreenNetTest, EachSidesScreenListsWhatTheHistoryCommandPrints) {
  const fs::path documents = home(1) / "Documents";
  writeRandom(documents / "report.pdf", 30000, 1);
  writeRandom(documents / "notes.txt", 500, 2);
  writeRandom(documents / "Trip" / "a.jpg", 20000, 3);
  writeRandom(documents / "Trip" / "b.txt", 300, 4);
  NsChild receive =
      mNs->spawn(0, args(0, {"receive", "--yes", "--count", "3", "--timeout", "120"}));
  NsChild send =
      mNs->spawn(1, args(1, {"--http-port", "8080", "send", "--timeout", "120",
                             (documents / "report.pdf").string(),
                             (documents / "notes.txt").string(), (documents / "Trip").string()}));
  const auto sent = send.wait(240s);
  const auto received = receive.wait(240s);
  ASSERT_EQ(0, sent.exitCode) << joined(sent.lines);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);
  // One record of each side a day older, so the list has two days.
  for (int i = 0; i < 2; ++i) {
    const fs::path db = home(i) / "Library" / "Application Support" / "brindlow.db";
    const std::string sql =
        "UPDATE history SET timestamp = datetime(timestamp, '-1 day') WHERE ROWID = (SELECT "
        "MIN(ROWID) FROM history)";
    ASSERT_EQ(0, std::system(("sqlite3 '" + db.string() + "' \"" + sql + "\"").c_str()));
  }
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> printed = printedHistory(i);
    ASSERT_EQ(printed.size(), 5u) << "side " << i << ": " << ::testing::PrintToString(printed);
    EXPECT_EQ(shownHistory(i, printed.size()), printed) << "side " << i;
  }
}

}  // namespace
