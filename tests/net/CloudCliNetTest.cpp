// The command line against stand-in cloud services on the loopback of a namespace that has a
// LAN and a default route ("internet"): nothing is asked before a host is set (statistics need
// their token too, and `settings` asks nothing at all); then the cloud configuration at
// launch, a feedback sent and its reply fetched, and the statistics of each command uploaded
// as it ends.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "CliRuns.h"
#include "NetNsTest.h"
#include "app/foundation/system/BWGZip.h"
#include "app/service/TestHttpServer.h"
#include "fixtures/TempDir.h"

namespace {

namespace fs = std::filesystem;
using brindlow::test::events;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

brindlow::test::HttpReply json(const std::string& body) {
  return brindlow::test::HttpReply({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body});
}

class CloudCliNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(2));
    // The stand-in services run in a child inside namespace 0 and keep each request as a file.
    const fs::path dir = mRequests.path();
    mServer = std::make_unique<NsChild>(mNs->start(0, [dir](const brindlow::test::ChildChannel& channel) {
      std::atomic<int> count{0};
      brindlow::test::TestHttpServer server([&](const std::string& request) {
        std::ofstream(dir / ("request-" + std::to_string(count++)), std::ios::binary) << request;
        const std::string line = request.substr(0, request.find("\r\n"));
        if (line.find("/relayserver/config/configs") != std::string::npos) {
          return json(R"({"result":0,"configs":{"sc_use":true}})");
        }
        if (line.rfind("POST /relayserver/feedback", 0) == 0) {
          return json(R"({"feedbackId":321,"content":"hello"})");
        }
        if (line.rfind("GET /relayserver/feedback?feedbackId=321", 0) == 0) {
          return json(R"({"feedbackId":321,"reply":"thanks","replyDate":"2026-03-01T10:00:00"})");
        }
        return json("{}");
      });
      channel.send(std::to_string(server.port()));
      for (;;) std::this_thread::sleep_for(1s);
      return 0;
    }));
    std::string port;
    ASSERT_TRUE(mServer->readLine(&port, 20s));
    mHost = "127.0.0.1:" + port;
  }

  NsChild::Result run(std::vector<std::string> command) {
    std::vector<std::string> argv{kBinary, "--home", mHome.path().string(), "--json"};
    argv.insert(argv.end(), command.begin(), command.end());
    NsChild child = mNs->spawn(0, argv);
    return child.wait(60s);
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> all;
    for (int i = 0; fs::exists(mRequests.path() / ("request-" + std::to_string(i))); ++i) {
      all.push_back(brindlow::test::fileBytes(mRequests.path() / ("request-" + std::to_string(i))));
    }
    return all;
  }

  std::size_t count(const std::string& linePrefix) const {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r.rfind(linePrefix, 0) == 0;
    return n;
  }

  testing_support::TempDir mHome;
  testing_support::TempDir mRequests;
  std::unique_ptr<NsChild> mServer;
  std::string mHost;
};

TEST_F(CloudCliNetTest, NothingIsAskedUntilConfiguredThenEachServiceIsUsed) {
  auto fresh = run({"settings"});
  ASSERT_EQ(fresh.exitCode, 0) << joined(fresh.lines);
  const auto shown = named(events(fresh.lines), "settings");
  ASSERT_EQ(shown.size(), 1u);
  const Json::Value& settings = shown[0]["settings"];
  EXPECT_FALSE(settings["config.confirm.receive"].asBool());
  EXPECT_TRUE(settings["config.auto.import"].asBool());
  EXPECT_EQ(settings["config.picker.index"].asInt(), 1);
  EXPECT_TRUE(settings["config.latest.version"].isNull());
  EXPECT_FALSE(settings["has_new_version"].asBool());
  EXPECT_FALSE(settings["sc_use"].asBool());
  // Without the relay the feedback cannot go, and the error says which setting is missing.
  auto unsent = run({"feedback", "send", "hello"});
  EXPECT_EQ(unsent.exitCode, 1);
  const auto unsentErrors = named(events(unsent.lines), "error");
  ASSERT_EQ(unsentErrors.size(), 1u) << joined(unsent.lines);
  EXPECT_NE(unsentErrors[0]["message"].asString().find("settings relay.server.host HOST"),
            std::string::npos)
      << joined(unsent.lines);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(mHome.path() / "Documents/.avatar.cache"));
  // Not even a statistics session was started.
  EXPECT_EQ(brindlow::test::fileBytes(mHome.path() / "Library/Preferences/defaults.json")
                .find("avatar.session"),
            std::string::npos);

  // The statistics host alone sends nothing: a record without its token would go up
  // unattributed.
  ASSERT_EQ(run({"settings", "stats.server.host", mHost}).exitCode, 0);
  auto hostOnly = run({"history"});
  ASSERT_EQ(hostOnly.exitCode, 0) << joined(hostOnly.lines);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(mHome.path() / "Documents/.avatar.cache"));

  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"stats.app.token", "ABCDEFGHIJKL"},
                                                        {"relay.server.host", mHost},
                                                        {"album.name", "Holiday Pictures"}}) {
    auto set = run({"settings", key, value});
    ASSERT_EQ(set.exitCode, 0) << joined(set.lines);
  }
  EXPECT_EQ(run({"settings", "stats.app.token", "lower"}).exitCode, 2);
  for (const char* album : {"", ".hidden", "a/b", "tab\there"}) {
    EXPECT_EQ(run({"settings", "album.name", album}).exitCode, 2) << album;
  }

  // `settings` asks no server anything, with every host set: it shows what is stored.
  auto shownAll = run({"settings"});
  ASSERT_EQ(shownAll.exitCode, 0) << joined(shownAll.lines);
  const auto shownSettings = named(events(shownAll.lines), "settings");
  ASSERT_EQ(shownSettings.size(), 1u) << joined(shownAll.lines);
  const Json::Value stored = shownSettings[0]["settings"];
  EXPECT_EQ(stored["album.name"].asString(), "Holiday Pictures");
  EXPECT_EQ(stored["stats.server.host"].asString(), mHost);
  EXPECT_FALSE(stored["sc_use"].asBool());
  EXPECT_TRUE(requests().empty());

  // Any other command asks for the cloud configuration as it starts. (A command that ends
  // first does not wait for the answer, nor for the request to leave: on a loaded machine a
  // short one may end before that, so the command is run again until it has gone out.)
  for (int runs = 0; runs < 20; ++runs) {
    auto other = run({"history"});
    ASSERT_EQ(other.exitCode, 0) << joined(other.lines);
    if (count("GET /relayserver/config/configs?items=%5B%22sc_use%22%5D&params=") >= 1u) break;
  }
  EXPECT_GE(count("GET /relayserver/config/configs?items=%5B%22sc_use%22%5D&params="), 1u);

  auto sent = run({"feedback", "send", "hello"});
  ASSERT_EQ(sent.exitCode, 0) << joined(sent.lines);
  EXPECT_EQ(named(events(sent.lines), "feedback_sent").at(0)["feedback_id"].asUInt(), 321u);
  ASSERT_EQ(count("POST /relayserver/feedback"), 1u);

  auto listed = run({"feedback"});
  ASSERT_EQ(listed.exitCode, 0) << joined(listed.lines);
  const auto rows = named(events(listed.lines), "feedback");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["content"].asString(), "hello");
  EXPECT_EQ(rows[0]["reply"].asString(), "thanks");

  // Each run with the statistics host and token set flushed its page records as it ended.
  std::size_t uploads = 0;
  for (const auto& request : requests()) {
    if (request.rfind("POST /reaper/server/post2", 0) != 0) continue;
    ++uploads;
    EXPECT_NE(request.find("\r\nAPPTOKEN: ABCDEFGHIJKL\r\n"), std::string::npos);
    const std::string body = brindlow::test::requestBody(request);
    const auto lines = BWGZip::dataWithCompressedData(BWGZip::Data(body.begin(), body.end()), 1 << 20);
    ASSERT_TRUE(lines);
    EXPECT_NE(std::string(lines->begin(), lines->end()).find("__PAGEVIEW__"), std::string::npos);
  }
  EXPECT_GE(uploads, 3u);
  EXPECT_FALSE(fs::exists(mHome.path() / "Documents/.avatar.cache"));
}

}  // namespace
