// The sharing service of one device against `brindlow send` on another, each in its own
// network namespace: a receiver that refuses ends the sender with the refused state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "NetNs.h"
#include "NetNsTest.h"
#include "ServiceChild.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/network/BWNetworkManager.h"
#include "app/service/BWShareService.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/net/NetworkState.h"
#include "platform/paths/AppHome.h"

using brindlow::test::ChildChannel;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Refuses every sender that connects and tells the parent.
class Refuser : public BWShareServiceReceiveDelegate {
 public:
  // The channel is kept by reference, so it must outlive the delegate. Here it is the one handed
  // to runReceivingService, which lasts for the child's whole run.
  Refuser(BWShareServicePtr service, const ChildChannel& out) : mService(service), mOut(out) {}
  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override {
    // Other events end here without a word: the parent expects the line after "running" to be
    // exactly "refused Bob", so an extra line before it would fail the test.
    if (event != static_cast<int32_t>(sdk::channel::UserEventType::Connect)) return;
    // The refusal is made before it is reported, so the parent never reads of one still to come.
    mService->acceptUserWithValue(user, false);
    mOut.send("refused " + user->userName());
  }
  // An offer ahead of the refusal would be the line the parent reads in its place.
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>&) override { mOut.send("offer"); }
  void shareRecordReceivedTotal(const BWRecordPtr&, uint64_t, uint64_t) override {}
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr&, const std::string&,
                                                const std::string&) override {}
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr&, bool, int32_t,
                                                    bool) override {}

 private:
  BWShareServicePtr mService;
  const ChildChannel& mOut;
};

class ShareServiceNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    // A skip in the base SetUp returns from that method alone, so it has to be asked about again
    // here.
    if (!IsSkipped()) makeNamespaces(2);
  }
  testing_support::TempDir mHomes[2];
};

TEST_F(ShareServiceNetTest, ARefusalEndsTheSenderWithTheRefusedState) {
  const fs::path receiverHome = mHomes[0].path();
  NsChild receiver = mNs->start(0, [receiverHome](const ChildChannel& out) {
    return brindlow::test::runReceivingService(
        receiverHome, out,
        [&out](BWShareServicePtr service) { return std::make_shared<Refuser>(service, out); },
        40s);
  });
  std::string line;
  // The sender is spawned only after this line, so it meets a service already up. A service that
  // is not running sends its last error instead, which the next check prints.
  ASSERT_TRUE(receiver.readLine(&line, 30s));
  ASSERT_EQ("running", line);

  const fs::path file = mHomes[1].path() / "Documents" / "nope.bin";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "not wanted";
  NsChild send = mNs->spawn(1, {BRINDLOW_BINARY_DIR "/bin/brindlow", "--home",
                                mHomes[1].path().string(), "--name", "Bob", "--json",
                                "--http-port", "0", "send", "--timeout", "60", file.string()});
  // Longer than the sender's own 60 s time-out, so a sender that gives up still exits by itself
  // and is judged by its code.
  const auto sent = send.wait(120s);
  ASSERT_TRUE(sent.exited);
  EXPECT_EQ(3, sent.exitCode);
  bool refusedState = false;
  bool offered = false;
  for (const std::string& l : sent.lines) {
    auto json = std::make_shared<Json::Value>();
    if (!parseJson(l, json)) continue;
    if ((*json)["event"].asString() == "state" && (*json)["state"].asString() == "refused") {
      refusedState = true;
    }
    if ((*json)["event"].asString() == "offer") offered = true;
  }
  EXPECT_TRUE(refusedState);
  // The refusal answers the connection itself, so the sender must not get as far as offering the
  // file.
  EXPECT_FALSE(offered);
  ASSERT_TRUE(receiver.readLine(&line, 10s));
  EXPECT_EQ("refused Bob", line);
}

}  // namespace
