// Boost.Asio's reactor trips GCC's null-dereference analysis once inlined here, and its
// fenced blocks warn under ThreadSanitizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/transport/ReaperBridge.h"
#include "core/channel/transport/ServerPipeAcceptor.h"
#include "core/channel/transport/WatchDog.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"

using boost::asio::ip::tcp;
using testing_support::LogCapture;
using namespace sdk::channel;

namespace {

ServerPipeAcceptor::Options fastOptions() {
  ServerPipeAcceptor::Options options;
  options.bindRetryPauseMs = 10;
  options.acceptErrorPauseMs = 1;
  options.takeWaitMs = 50;
  return options;
}

class CountingWatchDog : public IWatchDog {
 public:
  void onAcceptError() override { ++calls; }
  std::atomic<int> calls{0};
};

class RecordingReaper : public IReaperListener {
 public:
  RecordingReaper() { ReaperBridge::addListener(this); }
  ~RecordingReaper() override { ReaperBridge::removeListener(this); }
  void onReaperEvent(const wchar_t* event, const wchar_t* source) override {
    events.push_back(std::wstring(event) + L"/" + source);
  }
  std::vector<std::wstring> events;
};

// An acceptor whose accepts all fail.
class FailingAcceptor : public ServerPipeAcceptor {
 public:
  using ServerPipeAcceptor::ServerPipeAcceptor;

 protected:
  boost::system::error_code acceptOne(tcp::socket&) override {
    return boost::system::error_code(EMFILE, boost::system::system_category());
  }
};

class ServerPipeAcceptorTest : public ::testing::Test {
 protected:
  std::shared_ptr<tcp::socket> connect(int port) {
    auto socket = std::make_shared<tcp::socket>(mService);
    socket->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                  static_cast<unsigned short>(port)));
    return socket;
  }
  // Takes until a pipe comes (each take waits at most takeWaitMs).
  static PipePtr takeOne(ServerPipeAcceptor& acceptor) {
    for (int i = 0; i < 200; ++i) {
      PipePtr pipe;
      if (!acceptor.takeAcceptedPipe(pipe)) return nullptr;
      if (pipe) return pipe;
    }
    return nullptr;
  }
  boost::asio::io_context mService;
};

TEST_F(ServerPipeAcceptorTest, AcceptsAndHandsOutPipesWithoutWaiting) {
  // A take that waited out its bound with a pipe there would take ten minutes: handed out
  // at once is then far apart from it, however loaded the machine.
  ServerPipeAcceptor::Options options = fastOptions();
  options.takeWaitMs = 10 * 60 * 1000;
  auto acceptor = std::make_shared<ServerPipeAcceptor>(options);
  ASSERT_TRUE(acceptor->startServer(0));
  const int port = acceptor->boundPort();
  ASSERT_GT(port, 0);
  // A second start opens nothing new.
  EXPECT_TRUE(acceptor->startServer(0));
  EXPECT_EQ(port, acceptor->boundPort());

  auto client = connect(port);
  PipePtr pipe = takeOne(*acceptor);
  ASSERT_TRUE(pipe);
  EXPECT_EQ("127.0.0.1", pipe->getRemoteIp());
  EXPECT_EQ(client->local_endpoint().port(), pipe->getRemotePort());

  // Two waiting pipes: both are handed out at once, oldest first.
  auto second = connect(port);
  auto third = connect(port);
  ASSERT_TRUE(testing_support::waitUntil([&] { return acceptor->pendingCount() >= 2; }));
  const auto before = std::chrono::steady_clock::now();
  PipePtr a, b;
  ASSERT_TRUE(acceptor->takeAcceptedPipe(a));
  ASSERT_TRUE(acceptor->takeAcceptedPipe(b));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(second->local_endpoint().port(), a->getRemotePort());
  EXPECT_EQ(third->local_endpoint().port(), b->getRemotePort());
  acceptor->stop();
}

TEST_F(ServerPipeAcceptorTest, EmptyListTimesOutAndStopEndsTakes) {
  auto acceptor = std::make_shared<ServerPipeAcceptor>(fastOptions());
  ASSERT_TRUE(acceptor->startServer(0));
  PipePtr pipe;
  EXPECT_TRUE(acceptor->takeAcceptedPipe(pipe));
  EXPECT_FALSE(pipe);

  std::atomic<bool> result{true};
  std::thread taker([&] {
    PipePtr p;
    // Keeps taking until the acceptor stops.
    while (acceptor->takeAcceptedPipe(p)) {
    }
    result = false;
  });
  acceptor->stop();
  taker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(acceptor->isRunning());
  EXPECT_FALSE(acceptor->takeAcceptedPipe(pipe));
  // Not started again once stopped.
  EXPECT_FALSE(acceptor->startServer(0));
}

TEST_F(ServerPipeAcceptorTest, ConnectionClosedByThePeerIsStillHandedOut) {
  auto acceptor = std::make_shared<ServerPipeAcceptor>(fastOptions());
  ASSERT_TRUE(acceptor->startServer(0));
  {
    auto client = connect(acceptor->boundPort());
    ASSERT_TRUE(testing_support::waitUntil([&] { return acceptor->pendingCount() >= 1; }));
    client->close();
  }
  PipePtr pipe = takeOne(*acceptor);
  ASSERT_TRUE(pipe);
  pipe->start();
  PacketPtr packet;
  // It ends at its first read.
  bool alive = true;
  for (int i = 0; i < 50 && alive; ++i) alive = pipe->receivePacket(packet);
  EXPECT_FALSE(alive);
  acceptor->stop();
}

TEST_F(ServerPipeAcceptorTest, WaitingListIsBounded) {
  auto options = fastOptions();
  options.maxPendingPipes = 2;
  auto acceptor = std::make_shared<ServerPipeAcceptor>(options);
  ASSERT_TRUE(acceptor->startServer(0));
  std::vector<std::shared_ptr<tcp::socket>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connect(acceptor->boundPort()));
  // The third connection is closed by the acceptor: its client reads the end.
  char byte;
  boost::system::error_code ec;
  boost::asio::read(*clients[2], boost::asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(2u, acceptor->pendingCount());
  acceptor->stop();
  // Pipes not taken are closed at stop.
  boost::asio::read(*clients[0], boost::asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
}

// A watch that takes the connections numbered in `known` (1 the first) for known devices', and
// records what it hears.
class RecordingWatch : public ConnectionWatch {
 public:
  explicit RecordingWatch(std::vector<int> known) : mKnown(std::move(known)) {}
  struct Connection : WatchedConnection {
    Connection(RecordingWatch& w, int n, bool k) : watch(w), number(n), isKnown(k) {}
    ~Connection() override { ++watch.released; }
    void identified() override { ++watch.identified; }
    bool known() const override { return isKnown; }
    RecordingWatch& watch;
    int number;
    bool isKnown;
  };
  std::unique_ptr<WatchedConnection> watch(int fd, const std::string& remoteIp) override {
    EXPECT_GE(fd, 0);
    EXPECT_EQ("127.0.0.1", remoteIp);
    const int n = ++watched;
    const bool known = std::find(mKnown.begin(), mKnown.end(), n) != mKnown.end();
    return std::make_unique<Connection>(*this, n, known);
  }
  std::atomic<int> watched{0}, released{0}, identified{0};

 private:
  std::vector<int> mKnown;
};

// With the list of waiting connections full, a known device's connection takes the place of
// the oldest stranger's (a flood of strangers must not turn it away); a stranger's is turned
// away as before. Each connection's watch goes with it, and hears of its first message once.
TEST_F(ServerPipeAcceptorTest, AKnownDevicesConnectionTakesTheWaitingPlaceOfAStrangers) {
  auto options = fastOptions();
  options.maxPendingPipes = 2;
  auto watch = std::make_shared<RecordingWatch>(std::vector<int>{3});
  options.watch = watch;
  auto acceptor = std::make_shared<ServerPipeAcceptor>(options);
  ASSERT_TRUE(acceptor->startServer(0));
  std::vector<std::shared_ptr<tcp::socket>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(connect(acceptor->boundPort()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return watch->watched == i + 1; }));
  }
  char byte;
  boost::system::error_code ec;
  for (int closed : {0, 3}) {  // the oldest stranger's, then the last stranger's
    boost::asio::read(*clients[static_cast<std::size_t>(closed)], boost::asio::buffer(&byte, 1),
                      ec);
    EXPECT_TRUE(ec) << closed;
  }
  EXPECT_TRUE(testing_support::waitUntil([&] { return watch->released == 2; }));
  PipePtr second = takeOne(*acceptor);
  PipePtr third = takeOne(*acceptor);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(clients[1]->local_endpoint().port(), second->getRemotePort());
  EXPECT_EQ(clients[2]->local_endpoint().port(), third->getRemotePort());
  EXPECT_FALSE(second->fromKnownDevice());
  EXPECT_TRUE(third->fromKnownDevice());
  third->markIdentified();
  third->markIdentified();
  EXPECT_EQ(1, watch->identified);
  third->close();
  second->close();
  EXPECT_EQ(4, watch->released);
  acceptor->stop();
}

TEST_F(ServerPipeAcceptorTest, OccupiedPortFailsWithOneReaperEvent) {
  tcp::acceptor holder(mService, tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
  const int port = holder.local_endpoint().port();
  RecordingReaper reaper;
  LogCapture log;
  auto acceptor = std::make_shared<ServerPipeAcceptor>(fastOptions());
  EXPECT_FALSE(acceptor->startServer(port));
  EXPECT_FALSE(acceptor->isRunning());
  EXPECT_EQ(std::vector<std::wstring>{L"PORT_OCCUPY/MESSAGE_SERVER_LISTEN_PORT"}, reaper.events);
  EXPECT_EQ(2, log.count("Error in mAcceptor.bind(endpoint, ec)"));
  EXPECT_EQ(1, log.count("Error in mAcceptor.bind(ec)"));
  PipePtr pipe;
  EXPECT_FALSE(acceptor->takeAcceptedPipe(pipe));
  acceptor->stop();
}

TEST_F(ServerPipeAcceptorTest, TenFailuresInARowGiveUpAndReportStopped) {
  auto watchDog = std::make_shared<CountingWatchDog>();
  WatchDog::set(watchDog);
  LogCapture log;
  auto acceptor = std::make_shared<FailingAcceptor>(fastOptions());
  ASSERT_TRUE(acceptor->startServer(0));
  PipePtr pipe;
  // Takes end once the acceptor gives up.
  while (acceptor->takeAcceptedPipe(pipe)) {
  }
  EXPECT_FALSE(acceptor->isRunning());
  EXPECT_EQ(10, watchDog->calls.load());
  EXPECT_EQ(1, log.count("server accept error 10 times, acceptor failed!"));
  acceptor->stop();
  WatchDog::set(nullptr);
}

TEST(WatchDogTest, ListenerExceptionIsCaught) {
  class Throwing : public IWatchDog {
   public:
    void onAcceptError() override { throw std::runtime_error("boom"); }
  };
  EXPECT_FALSE(WatchDog::notifyAcceptError());
  WatchDog::set(std::make_shared<Throwing>());
  EXPECT_TRUE(WatchDog::notifyAcceptError());
  WatchDog::set(nullptr);
}

}  // namespace
