/*
 * Runs a real BWDiscoveryReceiver against UDP datagrams sent over loopback and compares what its
 * listener was given. Packets reach Recorder through onPacket while the test waits in waitFor, so
 * the two share mSeen under a mutex and a condition variable. The cases cover the listener being
 * absent, set and kept over a restart, and a port that is already taken.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/adapters/BWDiscoveryReceiver.h"
#include "core/channel/wire/Packet.h"
#include "fixtures/Poll.h"

using namespace std::chrono_literals;

namespace {

class Recorder : public sdk::channel::DiscoveryPacketListener {
 public:
  void onPacket(const std::string& ip, std::shared_ptr<sdk::channel::Packet> packet) override {
    std::lock_guard lock(mMutex);
    // A null packet or one of another type is recorded as "?", which makes the comparison fail
    // rather than the test crash.
    auto* general = dynamic_cast<sdk::channel::GeneralPacket*>(packet.get());
    mSeen.push_back(ip + " " + (general ? general->getBody() : std::string("?")));
    mChanged.notify_all();
  }
  // Returns after five seconds even if fewer than n came, so a shortfall shows up in the caller's
  // comparison.
  std::vector<std::string> waitFor(std::size_t n) {
    std::unique_lock lock(mMutex);
    mChanged.wait_for(lock, 5s, [&] { return mSeen.size() >= n; });
    return mSeen;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mSeen;
};

// A free UDP port on loopback.
uint32_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which makes bind choose a free one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

void sendTo(uint32_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target),
           sizeof(target));
  ::close(fd);
}

TEST(BWDiscoveryReceiverTest, DeliversTextsFromTheSenderAddressWhileAListenerIsSet) {
  const uint32_t port = freePort();
  auto receiver = std::make_shared<BWDiscoveryReceiver>(port);
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(receiver->start());
  EXPECT_TRUE(receiver->isRunning());
  // No listener yet: dropped.
  sendTo(port, std::string("early") + '\0');
  // Without this wait the early datagram could still be on its way when the listener is set, and
  // be delivered to it.
  ASSERT_TRUE(testing_support::waitUntil([&] { return receiver->receivedCount() >= 1; }));
  receiver->setCppReceiver(recorder);
  // The text ends at the first zero byte, so "tail" is not expected; without a zero byte the whole
  // datagram counts. The invalid UTF-8 goes between two good texts, so if it were delivered it
  // would take the second place.
  sendTo(port, std::string("{\"a\":1}\n") + '\0' + "tail");
  sendTo(port, "\xff\xfe not utf-8");
  sendTo(port, "no zero byte");
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1 {\"a\":1}\n", "127.0.0.1 no zero byte"}),
            recorder->waitFor(2));

  // Stop, then start again on the same port.
  receiver->stop();
  EXPECT_FALSE(receiver->isRunning());
  ASSERT_TRUE(receiver->start());
  sendTo(port, "again");
  // Two texts from before plus this one: the listener outlives stop and start without being set
  // again.
  EXPECT_EQ(3u, recorder->waitFor(3).size());
  receiver->setCppReceiver(nullptr);
  receiver->stop();
}

TEST(BWDiscoveryReceiverTest, APortHeldElsewhereLeavesItSilent) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  BWDiscoveryReceiver receiver(ntohs(address.sin_port));
  EXPECT_FALSE(receiver.start());
  EXPECT_FALSE(receiver.isRunning());
  receiver.stop();
  ::close(holder);
}

}  // namespace
