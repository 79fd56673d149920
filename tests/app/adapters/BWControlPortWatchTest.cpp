#include "app/adapters/BWControlPortWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/transport/ServerPipeAcceptor.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "fixtures/Poll.h"
#include "fixtures/RawHttp.h"

using namespace sdk::channel;
using testing_support::connectLoopback;
using testing_support::endedByServer;
using testing_support::stillOpen;

namespace {

// The control port's acceptor on a free loopback port, its connections kept by the
// application's watch with small limits; a device known at 127.0.0.2.
class ControlPortWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
    LocalUserManager::init("local", L"Me", 1, "app", 1, 1, 1, 1, "linux", "pc", "m", "c");
    auto presence = std::make_shared<UserPresenceMessage>();
    presence->mFrom = presence->mUserId = "known";
    presence->mOnline = true;
    presence->mIp = "127.0.0.2";
    UserManager::onBroadcastDiscovery(presence);

    app::BWControlPortWatch::Limits limits;
    limits.handshake = std::chrono::seconds(1);
    limits.strangers = 2;
    limits.known = 2;
    mWatch = std::make_shared<app::BWControlPortWatch>(limits);
    ServerPipeAcceptor::Options options;
    options.takeWaitMs = 50;
    options.watch = mWatch;
    mAcceptor = std::make_shared<ServerPipeAcceptor>(options);
    ASSERT_TRUE(mAcceptor->startServer(0));
  }
  void TearDown() override {
    if (mAcceptor) mAcceptor->stop();
    for (int fd : mClients) ::close(fd);
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
  }

  // A client from the loopback address, and the pipe the acceptor made of it.
  std::pair<int, PipePtr> connect(const char* source) {
    const int fd = connectLoopback(static_cast<uint16_t>(mAcceptor->boundPort()), source);
    EXPECT_GE(fd, 0) << source;
    mClients.push_back(fd);
    PipePtr pipe;
    testing_support::waitUntil([&] { return mAcceptor->takeAcceptedPipe(pipe) && pipe; });
    EXPECT_TRUE(pipe) << source;
    mPipes.push_back(pipe);
    return {fd, pipe};
  }

  std::shared_ptr<app::BWControlPortWatch> mWatch;
  std::shared_ptr<ServerPipeAcceptor> mAcceptor;
  std::vector<int> mClients;
  std::vector<PipePtr> mPipes;
};

// A peer that says nothing is closed once the handshake time is over, known or not; one that
// said who it is stays, however idle.
TEST_F(ControlPortWatchTest, APeerThatSaysNothingIsClosedAfterTheHandshakeTime) {
  auto [silent, silentPipe] = connect("127.0.0.3");
  auto [silentKnown, silentKnownPipe] = connect("127.0.0.2");
  auto [speaking, speakingPipe] = connect("127.0.0.4");
  speakingPipe->markIdentified();
  EXPECT_FALSE(silentPipe->fromKnownDevice());
  EXPECT_TRUE(silentKnownPipe->fromKnownDevice());
  EXPECT_TRUE(endedByServer(silent));
  EXPECT_TRUE(endedByServer(silentKnown));
  EXPECT_TRUE(stillOpen(speaking));
  EXPECT_EQ(2u, mWatch->counters().headerDeadlines);
}

// Strangers beyond their share make room among themselves, the idlest and those of the
// address holding the most first; a known device's connection keeps its place throughout.
TEST_F(ControlPortWatchTest, AFloodOfStrangersLeavesAKnownDevicesConnectionAlone) {
  auto [known, knownPipe] = connect("127.0.0.2");
  knownPipe->markIdentified();
  std::vector<int> flood;
  for (int i = 0; i < 12; ++i) flood.push_back(connect(i % 2 ? "127.0.0.5" : "127.0.0.6").first);
  testing_support::waitUntil([&] {
    int now = 0;
    for (int fd : flood) now += !stillOpen(fd) ? 1 : 0;
    return now >= 10;
  });
  int open = 0;
  for (int fd : flood) open += stillOpen(fd) ? 1 : 0;
  EXPECT_LE(open, 2);
  EXPECT_GE(mWatch->counters().madeRoom, 10u);
  EXPECT_TRUE(stillOpen(known));
}

}  // namespace
