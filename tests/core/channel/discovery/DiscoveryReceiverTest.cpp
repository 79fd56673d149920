/*
 * Checks the discovery receiver against a fake platform receiver that writes down the calls it
 * gets, and checks separately how a datagram's bytes become text. The fixture installs a factory
 * that hands out the fake and notes the port asked for, so a test can compare both the port and
 * the order of calls. The receiver's state is static, hence the reset around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/channel/discovery/DiscoveryReceiver.h"

using namespace sdk::channel;

namespace {

struct FakePlatformReceiver : IDiscoveryReceiverPlatform {
  std::vector<std::string> calls;
  bool canBind = true;
  void setCppReceiver(std::shared_ptr<DiscoveryPacketListener> listener) override {
    calls.push_back(listener ? "listener" : "no listener");
  }
  bool start() override {
    calls.push_back("start");
    return canBind;
  }
  void stop() override { calls.push_back("stop"); }
};

// A real object that does nothing, so the fake records "listener" and not "no listener".
struct NullListener : DiscoveryPacketListener {
  void onPacket(const std::string&, std::shared_ptr<Packet>) override {}
};

class DiscoveryReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiscoveryReceiver::resetForTesting();
    // The factory captures the fixture, so TearDown has to reset before the fixture goes away.
    DiscoveryReceiver::setPlatformFactory([this](int port) {
      ports.push_back(port);
      return fake;
    });
  }
  void TearDown() override { DiscoveryReceiver::resetForTesting(); }
  std::shared_ptr<FakePlatformReceiver> fake = std::make_shared<FakePlatformReceiver>();
  std::vector<int> ports;
};

// The first object goes out of scope without a stop, and the second reaches the same fake. One
// port is recorded, 55526, although start was given 1234.
TEST_F(DiscoveryReceiverTest, OneProcessWideReceiverOnTheDiscoveryPort) {
  {
    DiscoveryReceiver first;
    EXPECT_TRUE(first.start(1234));
    first.setListener(std::make_shared<NullListener>());
  }
  DiscoveryReceiver second;
  second.clearListener();
  second.stop();
  EXPECT_EQ(std::vector<int>{55526}, ports);
  EXPECT_EQ((std::vector<std::string>{"start", "listener", "no listener", "stop"}), fake->calls);
}

TEST_F(DiscoveryReceiverTest, StartFailsWhenItCannotListenOrHasNoReceiver) {
  fake->canBind = false;
  DiscoveryReceiver receiver;
  EXPECT_FALSE(receiver.start(55526));
  // No factory is set again after this reset, so the second start has none from the fixture.
  DiscoveryReceiver::resetForTesting();
  EXPECT_FALSE(receiver.start(55526));
  receiver.stop();  // nothing to stop, nothing breaks
}

// Text ends at the first zero byte, and only the part before it must be valid UTF-8: "ok", zero,
// FF gives "ok", while "a", FF is refused, as is a character cut short.
TEST(DiscoveryDatagramTextTest, Table) {
  struct Case {
    std::string bytes;
    bool ok;
    std::string text;
  };
  // Rows with a zero byte pass their length, since a string built from a bare literal would end
  // there.
  const Case cases[] = {
      {std::string("{\"a\":1}\n\0", 9), true, "{\"a\":1}\n"},
      {"{\"a\":1}", true, "{\"a\":1}"},
      {std::string("ab\0cd\0", 6), true, "ab"},
      {std::string("\0", 1), true, ""},
      {"\xE5\xBC\xA0", true, "\xE5\xBC\xA0"},
      {"a\xFF", false, ""},
      {std::string("ok\0\xFF", 4), true, "ok"},
      {"\xE5\xBC", false, ""},
  };
  for (const Case& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(c.ok, DiscoveryReceiver::datagramText(c.bytes.data(), c.bytes.size(), &text));
    if (c.ok) {
      EXPECT_EQ(c.text, text);
    }
  }
}

}  // namespace
