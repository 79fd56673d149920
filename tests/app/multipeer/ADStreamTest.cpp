// The multipeer stream over socket pairs: the frames its writer makes, objects of both sides
// meeting by id, cancel frames, and teardown telling every object once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/multipeer/ADStream.h"
#include "app/multipeer/ADStreamFrame.h"
#include "app/multipeer/MultipeerTestSupport.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"
#include "platform/dispatch/ThreadReaper.h"

using multipeer_test::MainThread;
using platform::multipeer::NearbyByteStream;
using namespace std::chrono_literals;

namespace {

// What the objects heard, as lines ("send 3 eof main"); waitFor blocks until a line is there
// (the bound only ends a wait for a line that never comes).
class Events {
 public:
  explicit Events(std::thread::id main) : mMain(main) {}
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line + (std::this_thread::get_id() == mMain ? " main" : ""));
    mChanged.notify_all();
  }
  bool waitFor(const std::string& line,
               std::chrono::milliseconds limit = testing_support::kPollLimit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] { return count(line) > 0; });
  }
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(mLines.begin(), mLines.end(), line));
  }
  std::size_t countLocked(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    return count(line);
  }

 private:
  const std::thread::id mMain;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;
};

// The pattern of an object's bytes: byte k is k * 31 + id (modulo 256), so it repeats every
// 256 bytes. Held as that period followed by enough of its repeats that any run of up to
// kRun bytes is one copy or comparison from where it starts: a gibibyte is checked at the
// speed of memory, not a byte at a time.
class Pattern {
 public:
  static constexpr std::size_t kPeriod = 256;
  static constexpr std::size_t kRun = 65536;
  explicit Pattern(std::int32_t id) : mBytes(kPeriod + kRun) {
    for (std::size_t k = 0; k < mBytes.size(); ++k) {
      mBytes[k] = static_cast<std::uint8_t>(k * 31 + static_cast<std::size_t>(id));
    }
  }
  // Calls f(offset, run, pattern bytes from position `at` on) for successive runs of `length`.
  template <typename F>
  void forEachRun(long long at, std::int32_t length, F&& f) const {
    for (std::int32_t done = 0; done < length;) {
      const auto run = static_cast<std::int32_t>(std::min<long long>(length - done, kRun));
      f(done, run, mBytes.data() + static_cast<std::size_t>(at + done) % kPeriod);
      done += run;
    }
  }

 private:
  std::vector<std::uint8_t> mBytes;
};

// Gives `size` bytes of a pattern of its id, or fails (a negative count) when size < 0.
class Sender : public ADSendObject {
 public:
  Sender(std::int32_t id, long long size, Events& events)
      : mId(id), mLeft(size), mPattern(id), mEvents(events) {}
  std::int32_t objId() const override { return mId; }
  std::int32_t getBytesMax(std::uint8_t* buffer, std::int32_t max) override {
    if (mLeft < 0) return -1;
    const auto n = static_cast<std::int32_t>(std::min<long long>(mLeft, max));
    mPattern.forEachRun(mSent, n, [&](std::int32_t offset, std::int32_t run, const std::uint8_t* from) {
      std::memcpy(buffer + offset, from, static_cast<std::size_t>(run));
    });
    mSent += n;
    mLeft -= n;
    return n;
  }
  void eof() override { mEvents.add("send " + std::to_string(mId) + " eof"); }
  void error(const std::optional<std::string>& text) override {
    mEvents.add("send " + std::to_string(mId) + " error" + (text ? " " + *text : ""));
  }
  void canceled() override { mEvents.add("send " + std::to_string(mId) + " canceled"); }

 private:
  const std::int32_t mId;
  long long mLeft;
  long long mSent = 0;
  const Pattern mPattern;
  Events& mEvents;
};

// Checks the pattern of Sender as it arrives.
class Receiver : public ADReceiveObject {
 public:
  Receiver(std::int32_t id, Events& events) : mId(id), mPattern(id), mEvents(events) {}
  std::int32_t objId() const override { return mId; }
  void getBytesLength(const std::uint8_t* bytes, std::int32_t length) override {
    mPattern.forEachRun(mGot, length, [&](std::int32_t offset, std::int32_t run, const std::uint8_t* from) {
      if (std::memcmp(bytes + offset, from, static_cast<std::size_t>(run)) != 0) mIntact = false;
    });
    mGot += length;
  }
  void eof() override {
    mEvents.add("receive " + std::to_string(mId) + " eof " + std::to_string(mGot) +
                (mIntact ? " intact" : " damaged"));
  }
  void error(const std::string& text) override {
    mEvents.add("receive " + std::to_string(mId) + " error" + text);
  }
  void canceled() override { mEvents.add("receive " + std::to_string(mId) + " canceled"); }

 private:
  const std::int32_t mId;
  const Pattern mPattern;
  Events& mEvents;
  long long mGot = 0;
  bool mIntact = true;
};

class Delegate : public ADStreamDelegate {
 public:
  explicit Delegate(Events& events) : mEvents(events) {}
  std::shared_ptr<ADReceiveObject> needReceiveObjectStream(std::int32_t id, ADStream&) override {
    if (id != 77) return nullptr;  // only this id is known to the owner
    if (!mGiven) mGiven = std::make_shared<Receiver>(id, mEvents);
    return mGiven;
  }
  void receiveADataStream(const std::vector<std::uint8_t>&, ADStream&) override {}

 private:
  Events& mEvents;
  std::shared_ptr<Receiver> mGiven;
};

std::pair<std::unique_ptr<NearbyByteStream>, std::unique_ptr<NearbyByteStream>> socketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_unique<NearbyByteStream>(fds[0]), std::make_unique<NearbyByteStream>(fds[1])};
}

// Reads frames from the raw end until `count` came (or the end, or a bound only a fault
// reaches), as "id|length|type".
std::vector<std::string> readFrames(NearbyByteStream& raw, std::size_t count,
                                    std::vector<std::uint8_t>* bytes = nullptr) {
  ADFrameAssembler assembler;
  std::vector<std::string> frames;
  std::string why;
  std::uint8_t buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kPollLimit;
  while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{raw.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = raw.read(buffer, sizeof buffer);
    if (n <= 0) break;
    if (bytes) bytes->insert(bytes->end(), buffer, buffer + n);
    assembler.feed(
        buffer, static_cast<std::size_t>(n),
        [&](std::int32_t id, std::uint8_t type, const std::uint8_t*, std::int32_t length) {
          frames.push_back(std::to_string(id) + "|" + std::to_string(length) + "|" +
                           std::to_string(type));
        },
        &why);
  }
  return frames;
}

class ADStreamTest : public ::testing::Test {
 protected:
  // The streams' threads may still call the objects (and queue their ends on the main thread)
  // after a test's last check: every stream is torn down and its thread ended, then the main
  // thread runs what they queued, while the objects' events are still here to hear it.
  void TearDown() override {
    for (const auto& stream : mStreams) {
      stream->notifyDestory();
      EXPECT_TRUE(stream->waitFinished(30s)) << "the thread of stream " << stream->name();
    }
    mStreams.clear();  // (their threads have ended: joined here)
    main.stop();
  }

  // A stream on the test's main thread, torn down and ended before the test's objects go.
  std::shared_ptr<ADStream> makeStream(const std::string& name) {
    mStreams.push_back(ADStream::create(name, main.queue()));
    return mStreams.back();
  }

  MainThread main;
  Events events{main.id()};
  std::vector<std::shared_ptr<ADStream>> mStreams;
  testing_support::LogCapture mLogs{testing_support::kPlatformWarnings};
};

}  // namespace

// The writer's frames for objects queued before the output opens, as a table.
TEST_F(ADStreamTest, TheWriterFramesObjectsInTurn) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::int32_t, long long>> objects;  // id, size (negative: fails)
    std::vector<std::int32_t> cancelled;
    std::vector<std::string> frames;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"an empty object", {{1, 0}}, {}, {"1|0|2"}, {"send 1 eof main"}},
      {"25000 bytes",
       {{2, 25000}},
       {},
       {"2|10240|0", "2|10240|0", "2|4520|0", "2|0|2"},
       {"send 2 eof main"}},
      {"two objects alternate",
       {{3, 15000}, {4, 15000}},
       {},
       {"3|10240|0", "4|10240|0", "3|4760|0", "4|4760|0", "3|0|2", "4|0|2"},
       {"send 3 eof main", "send 4 eof main"}},
      {"a cancelled object leaves a cancel frame at its place",
       {{5, 5000}, {6, 100}},
       {5},
       {"5|0|3", "6|100|0", "6|0|2"},
       {"send 5 canceled", "send 6 eof main"}},
      {"a failing object sends an error frame once",
       {{7, -1}, {8, 10}},
       {},
       {"7|0|1", "8|10|0", "8|0|2"},
       {"send 7 error main", "send 8 eof main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto stream = makeStream("s");
    std::vector<std::shared_ptr<Sender>> senders;
    for (const auto& [id, size] : c.objects) {
      senders.push_back(std::make_shared<Sender>(id, size, events));
      stream->sendObject(senders.back());
    }
    for (const auto id : c.cancelled) {
      for (const auto& s : senders) {
        if (s->objId() == id) stream->cancel(std::shared_ptr<ADSendObject>(s));
      }
    }
    auto [mine, theirs] = socketPair();
    stream->setOutputStream(std::move(mine));
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(readFrames(*theirs, c.frames.size(), &bytes), c.frames);
    if (c.objects.size() == 1 && c.objects[0].second == 0) {
      // Exactly id|0|2|0A.
      EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0x0A}));
    }
    for (const auto& line : c.heard) EXPECT_TRUE(events.waitFor(line)) << line;
    EXPECT_TRUE(stream->sendObjs().empty());
  }
  // Each object heard its end once.
  EXPECT_EQ(events.countLocked("send 7 error main"), 1u);
}

// Two streams joined by socket pairs: data reaches the receive object of its own id (or the
// one the owner gives for it), end and cancel arrive on the main thread.
TEST_F(ADStreamTest, ObjectsMeetTheirPeersById) {
  auto a = makeStream("pair");
  auto b = makeStream("pair");
  auto delegate = std::make_shared<Delegate>(events);
  b->setDelegate(delegate);
  auto [aOut, bIn] = socketPair();
  auto [bOut, aIn] = socketPair();
  a->setOutputStream(std::move(aOut));
  a->setInputStream(std::move(aIn));
  b->setOutputStream(std::move(bOut));
  b->setInputStream(std::move(bIn));

  auto registered = std::make_shared<Receiver>(10, events);
  auto other = std::make_shared<Receiver>(11, events);
  b->receiveObject(registered);
  b->receiveObject(other);
  a->sendObject(std::make_shared<Sender>(10, 25000, events));
  a->sendObject(std::make_shared<Sender>(77, 3000, events));   // the delegate's
  a->sendObject(std::make_shared<Sender>(99, 3000, events));   // nobody's: dropped
  EXPECT_TRUE(events.waitFor("receive 10 eof 25000 intact main"));
  EXPECT_TRUE(events.waitFor("receive 77 eof 3000 intact main"));
  EXPECT_TRUE(events.waitFor("send 99 eof main"));
  // The end frame removed the registered object; the other is still there.
  EXPECT_EQ(b->receiveObjs(), std::vector<std::shared_ptr<ADReceiveObject>>{other});

  // A cancel on the sending side reaches the peer's object as canceled.
  std::shared_ptr<ADSendObject> slow = std::make_shared<Sender>(11, 1LL << 40, events);
  a->sendObject(slow);
  a->cancel(slow);
  EXPECT_TRUE(events.waitFor("send 11 canceled"));
  EXPECT_TRUE(events.waitFor("receive 11 canceled main"));
  EXPECT_TRUE(b->receiveObjs().empty());

  // Cancelling an object not queued for sending removes it from the receive table.
  auto waiting = std::make_shared<Receiver>(12, events);
  b->receiveObject(waiting);
  b->cancel(std::shared_ptr<ADReceiveObject>(waiting));
  EXPECT_TRUE(events.waitFor("receive 12 canceled"));
  EXPECT_TRUE(b->receiveObjs().empty());
}

TEST_F(ADStreamTest, AGibibyteArrivesIntact) {
  auto a = makeStream("big");
  auto b = makeStream("big");
  auto [aOut, bIn] = socketPair();
  a->setOutputStream(std::move(aOut));
  b->setInputStream(std::move(bIn));
  b->receiveObject(std::make_shared<Receiver>(1, events));
  a->sendObject(std::make_shared<Sender>(1, 1LL << 30, events));
  EXPECT_TRUE(events.waitFor("receive 1 eof 1073741824 intact main", 240s));
}

// The peer going away (its end closed, as when it is killed) tears the stream down: every
// queued send object and registered receive object hears error once, both tables empty, the
// thread ends within a slice; another stream keeps running.
TEST_F(ADStreamTest, TeardownTellsEveryObjectOnceAndSparesOtherStreams) {
  auto a = makeStream("doomed");
  auto [aOut, peerIn] = socketPair();
  auto [peerOut, aIn] = socketPair();
  a->setOutputStream(std::move(aOut));
  a->setInputStream(std::move(aIn));
  for (int id = 1; id <= 3; ++id) a->sendObject(std::make_shared<Sender>(id, 1LL << 40, events));
  a->receiveObject(std::make_shared<Receiver>(4, events));
  // Nobody reads: the writer fills the pair and waits with all three queued. It has begun once
  // the peer's end holds bytes.
  ASSERT_TRUE(testing_support::waitUntil([&peer = peerIn] {
    int held = 0;
    return ::ioctl(peer->fd(), FIONREAD, &held) == 0 && held > 0;
  }));

  auto c = makeStream("other");
  auto d = makeStream("other");
  auto [cOut, dIn] = socketPair();
  c->setOutputStream(std::move(cOut));
  d->setInputStream(std::move(dIn));

  peerIn.reset();  // the peer dies
  peerOut.reset();
  for (int id = 1; id <= 3; ++id) EXPECT_TRUE(events.waitFor("send " + std::to_string(id) + " error"));
  EXPECT_TRUE(events.waitFor("receive 4 error"));
  // (Within a slice of the teardown; the bound only ends a thread that would never end.)
  EXPECT_TRUE(a->waitFinished(30s));
  EXPECT_TRUE(a->sendObjs().empty());
  EXPECT_TRUE(a->receiveObjs().empty());

  d->receiveObject(std::make_shared<Receiver>(5, events));
  c->sendObject(std::make_shared<Sender>(5, 50000, events));
  EXPECT_TRUE(events.waitFor("receive 5 eof 50000 intact main"));

  // Once each, also when the owner tears it down again.
  a->notifyDestory();
  // What the teardown tells, it tells on the main thread.
  ASSERT_TRUE(main.drain());
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(events.countLocked("send " + std::to_string(id) + " error"), 1u);
  }
  EXPECT_EQ(events.countLocked("receive 4 error"), 1u);
}

TEST_F(ADStreamTest, ABadFrameFromThePeerTearsTheStreamDown) {
  auto a = makeStream("s");
  auto [peerOut, aIn] = socketPair();
  a->setInputStream(std::move(aIn));
  a->receiveObject(std::make_shared<Receiver>(3, events));
  auto frame = makeADFrame(3, 0, {1, 2});
  frame[4] = 0xff;  // a length past the buffer
  frame[5] = 0xff;
  ASSERT_EQ(peerOut->write(frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  EXPECT_TRUE(events.waitFor("receive 3 error"));
  EXPECT_TRUE(a->waitFinished(30s));
  const std::vector<std::string> logged = mLogs.lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "stream s torn down: bad frame: a frame length of 65535");
}

// An object hears its end only once its last frame left: an owner told of the end may say so
// to the peer by another way, which must not overtake the frames still queued here.
TEST_F(ADStreamTest, AnObjectHearsItsEndOnlyOnceItsLastFrameWasWritten) {
  auto [local, remote] = socketPair();
  // A small socket buffer that the frames cannot fit until the peer reads.
  const int small = 4096;
  ASSERT_EQ(0, ::setsockopt(local->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
  ASSERT_EQ(0, ::setsockopt(remote->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
  auto stream = makeStream("held");
  stream->setOutputStream(std::move(local));
  stream->sendObject(std::make_shared<Sender>(9, 5 * 10240, events));
  EXPECT_FALSE(events.waitFor("send 9 eof main", 500ms)) << "heard its end with its frames unsent";
  const auto frames = readFrames(*remote, 6);
  ASSERT_EQ(6u, frames.size());
  EXPECT_EQ("9|0|2", frames.back());
  EXPECT_TRUE(events.waitFor("send 9 eof main"));
}

// The owner letting go while the stream thread is inside an object's call: the stream goes on
// that thread, which cannot join itself; it is handed over and joined, and what the stream
// freed is freed by then.
TEST_F(ADStreamTest, AStreamLastHeldByItsOwnThreadHasThatThreadJoined) {
  // Gives nothing until the test has let go of the stream.
  class Holding : public ADSendObject {
   public:
    Holding(std::promise<void>& inCall, std::shared_future<void> letGo)
        : mInCall(inCall), mLetGo(std::move(letGo)) {}
    std::int32_t objId() const override { return 9; }
    std::int32_t getBytesMax(std::uint8_t*, std::int32_t) override {
      if (!mAsked) {
        mAsked = true;
        mInCall.set_value();
        mLetGo.wait();
      }
      return 0;
    }
    void eof() override {}
    void error(const std::optional<std::string>&) override {}
    void canceled() override {}

   private:
    std::promise<void>& mInCall;
    std::shared_future<void> mLetGo;
    bool mAsked = false;
  };
  struct SetOnDestruction {
    explicit SetOnDestruction(bool* f) : flag(f) {}
    ~SetOnDestruction() { *flag = true; }
    bool* flag;
  };
  const std::size_t handedBefore = platform::dispatch::handedOverThreadCount();
  bool freed = false;  // written as the stream goes (on its thread), read after the join
  std::promise<void> inCall;
  std::promise<void> letGo;
  auto sentinel = std::make_shared<SetOnDestruction>(&freed);
  auto stream = ADStream::create(
      "last",
      [queue = main.queue(), sentinel](std::function<void()> task) { queue(std::move(task)); });
  sentinel.reset();  // the stream's main queue holds it now
  auto [out, peerIn] = socketPair();
  stream->setOutputStream(std::move(out));
  stream->sendObject(std::make_shared<Holding>(inCall, letGo.get_future().share()));
  inCall.get_future().wait();
  stream.reset();  // the stream thread holds it now, inside the object's call
  letGo.set_value();
  ASSERT_TRUE(platform::dispatch::waitHandedOverJoined(30s, handedBefore + 1));
  EXPECT_TRUE(freed);
}
