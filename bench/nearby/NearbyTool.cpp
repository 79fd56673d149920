// The nearby transport's test program: advertises and receives, or browses, invites and sends
// one object (a file, or a pattern of a given size) over a stream pair, printing what happens
// as lines for the benchmark script:
//
//   nearby-tool receive --name NAME [--out FILE] [--timeout SECONDS]
//       advertises; takes one object, writes it to FILE (or counts it), then exits:
//       "advertising", "received BYTES SECONDS", "rss KIB"
//   nearby-tool send --name NAME [--to PEER] (--size BYTES | --file FILE) [--timeout SECONDS]
//       browses; invites the first peer (named PEER) found; sends the object:
//       "found PEER MS" (from start), "connected MS", "sent BYTES SECONDS", "rss KIB"
//
// It runs in a network namespace of its own (it sends beacons on every link-local interface).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/multipeer/ADFinder.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/NotificationCenter.h"

namespace {

using Clock = std::chrono::steady_clock;
// Set during static initialisation, before main runs, so the milliseconds printed with "found" and
// "connected" include the tool's own setup.
const Clock::time_point gStart = Clock::now();

long msSinceStart() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gStart).count());
}

// Flushes after each line because stdout into a pipe is block-buffered; without the flush a script
// reading it would see the lines late, perhaps only at exit.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// ru_maxrss is the peak over the process's life, in KiB on Linux, so calling this after the
// transfer still captures the highest point during it.
void sayRss() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  say("rss " + std::to_string(usage.ru_maxrss));
}

// The main queue: tasks run in order, one at a time, on a dispatcher of the tool's own (its
// shutdown, when the queue goes, lets queued tasks finish).
class MainQueue {
 public:
  ADStream::MainQueue queue() {
    // The returned callable holds its own share of the queue rather than a pointer to this object.
    return [queue = mQueue](std::function<void()> task) { queue->async(std::move(task)); };
  }

 private:
  // Must stay declared before mQueue, whose initialiser calls it; members are built in declaration
  // order.
  platform::dispatch::Dispatcher mDispatcher;
  std::shared_ptr<platform::dispatch::SerialQueue> mQueue = mDispatcher.serialQueue("main");
};

// Something to wait for, once.
class Signal {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Never reset, so a set() that comes before wait() is not lost: the later wait returns at
    // once.
    mSet = true;
    mChanged.notify_all();
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate guards against spurious wakeups; the result is false only if the limit passes
    // with the signal still unset.
    return mChanged.wait_for(lock, limit, [this] { return mSet; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mSet = false;
};

// Takes the incoming object's bytes, counting them and writing them out when there is a
// descriptor. It borrows both the descriptor and the Signal: the caller closes the one and must
// keep the other alive.
class FileReceiver : public ADReceiveObject {
 public:
  FileReceiver(std::int32_t id, int fd, Signal& done) : mId(id), mFd(fd), mDone(done) {}
  std::int32_t objId() const override { return mId; }
  void getBytesLength(const std::uint8_t* bytes, std::int32_t length) override {
    // The clock starts at the first chunk, so the reported seconds leave out the time spent
    // advertising and connecting. An object that ends without any chunk reports 0 seconds.
    if (!mStarted) mStarted = Clock::now();
    mBytes += length;
    std::size_t at = 0;
    // write() may take less than it was offered, so the loop goes on from where it stopped: of
    // 1000 bytes with 600 taken, the next call offers the last 400. With no output file mFd is -1
    // and the loop is skipped.
    while (mFd >= 0 && at < static_cast<std::size_t>(length)) {
      const ssize_t n = ::write(mFd, bytes + at, static_cast<std::size_t>(length) - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
  void eof() override {
    const double seconds =
        mStarted ? std::chrono::duration<double>(Clock::now() - *mStarted).count() : 0.0;
    say("received " + std::to_string(mBytes) + " " + std::to_string(seconds));
    mDone.set();
  }
  void error(const std::string&) override {
    say("receive error");
    mDone.set();
  }
  void canceled() override {
    say("receive canceled");
    mDone.set();
  }

 private:
  const std::int32_t mId;
  const int mFd;
  Signal& mDone;
  long long mBytes = 0;
  std::optional<Clock::time_point> mStarted;
};

class ReceiveOwner : public ADStreamDelegate {
 public:
  ReceiveOwner(int fd, Signal& done) : mFd(fd), mDone(done) {}
  std::shared_ptr<ADReceiveObject> needReceiveObjectStream(std::int32_t id, ADStream&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // The first id asked for claims the only receiver. If that is 1, asking for 1 again returns
    // the same object, while 2 gets null. The mutex keeps two concurrent calls from each creating
    // one.
    if (!mObject) mObject = std::make_shared<FileReceiver>(id, mFd, mDone);
    return mObject->objId() == id ? mObject : nullptr;
  }
  void receiveADataStream(const std::vector<std::uint8_t>&, ADStream&) override {}

 private:
  const int mFd;
  Signal& mDone;
  std::mutex mMutex;
  std::shared_ptr<FileReceiver> mObject;
};

class Source : public ADSendObject {
 public:
  Source(int fd, long long size, Signal& done) : mFd(fd), mLeft(size), mDone(done) {}
  std::int32_t objId() const override { return 1; }
  // Fills the buffer with up to max bytes and returns how many, 0 once nothing is left, or -1 when
  // reading the file fails. With a file the length comes from read() alone, and mLeft is not
  // consulted.
  std::int32_t getBytesMax(std::uint8_t* buffer, std::int32_t max) override {
    if (mFd >= 0) {
      const ssize_t n = ::read(mFd, buffer, static_cast<std::size_t>(max));
      if (n > 0) mSent += n;
      return n < 0 ? -1 : static_cast<std::int32_t>(n);
    }
    // With 100000 bytes left and a max of 65536, successive calls give 65536, 34464 and then 0.
    const auto n = static_cast<std::int32_t>(std::min<long long>(mLeft, max));
    // Each chunk is filled with one value, the low byte of the count sent before it: with chunks
    // of 1000 bytes the first is all 0 and the second all 232 (1000 - 3 * 256).
    std::memset(buffer, static_cast<int>(mSent & 0xff), static_cast<std::size_t>(n));
    mLeft -= n;
    mSent += n;
    return n;
  }
  void eof() override {
    say("sent " + std::to_string(mSent) + " " +
        std::to_string(std::chrono::duration<double>(Clock::now() - mStarted).count()));
    mDone.set();
  }
  void error(const std::optional<std::string>&) override {
    say("send error");
    mDone.set();
  }
  void canceled() override { mDone.set(); }

 private:
  const int mFd;
  long long mLeft;
  long long mSent = 0;
  Signal& mDone;
  // Taken at construction, which send() does right as it hands the object over, so the "sent" time
  // excludes discovery and connecting.
  const Clock::time_point mStarted = Clock::now();
};

struct Arguments {
  std::string command, name = "nearby", to, out, file;
  // -1 means no size was given; parse() then demands a file for send, while an explicit 0 is
  // accepted.
  long long size = -1;
  int timeout = 600;
};

bool parse(int argc, char** argv, Arguments* a) {
  if (argc < 2) return false;
  a->command = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--name") {
      a->name = value;
    } else if (key == "--to") {
      a->to = value;
    } else if (key == "--out") {
      a->out = value;
    } else if (key == "--file") {
      a->file = value;
    } else if (key == "--size") {
      a->size = std::stoll(value);
    } else if (key == "--timeout") {
      a->timeout = std::stoi(value);
    } else {
      return false;
    }
  }
  return a->command == "receive" || (a->command == "send" && (a->size >= 0 || !a->file.empty()));
}

// Blocks the calling thread until the object ends or the timeout passes, the latter giving exit
// code 1. The queue, centre and signal are declared before the finder so that they are destroyed
// after it.
int receive(const Arguments& a) {
  MainQueue main;
  platform::notify::NotificationCenter center;
  Signal done;
  const int fd = a.out.empty() ? -1 : ::open(a.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto owner = std::make_shared<ReceiveOwner>(fd, done);
  ADFinder::Options options;
  options.context = {&center, main.queue(), owner};
  auto finder = ADFinder::initWithName(a.name, std::move(options));
  finder->startServiceAsReceiverWithInfo({{"status", 2}});
  say("advertising");
  const bool ok = done.wait(std::chrono::seconds(a.timeout));
  if (fd >= 0) ::close(fd);
  sayRss();
  return ok ? 0 : 1;
}

// Goes through discovery, session, stream pair and transfer in turn. The exit code tells which
// step ran out of time: 2 no peer, 3 no session, 4 no stream pair, 5 object not finished.
int send(const Arguments& a) {
  MainQueue main;
  platform::notify::NotificationCenter center;
  Signal found, paired, done;
  std::mutex mutex;
  std::shared_ptr<ADPeer> peer;
  // Registered before the finder starts, so that an early peer is not missed.
  auto registration = center.addObserver("", [&](const platform::notify::Notification& n) {
    if (n.name == ADFinder::kFindPeer) {
      auto p = n.objectAs<ADPeer>();
      if (!p || (!a.to.empty() && p->nearbyPeerID()->displayName() != a.to)) return;
      std::lock_guard<std::mutex> lock(mutex);
      // Only the first matching peer counts; later ones are ignored. It is stored before found is
      // set, so the waiting thread finds it filled in.
      if (peer) return;
      peer = p;
      say("found " + p->nearbyPeerID()->displayName() + " " + std::to_string(msSinceStart()));
      found.set();
    } else if (n.name == ADSession::kPairStreamConnected) {
      paired.set();
    }
  });
  ADFinder::Options options;
  options.context = {&center, main.queue(), {}};
  auto finder = ADFinder::initWithName(a.name, std::move(options));
  finder->startServiceAsSender();
  // Applies to each of the four waits afresh, not to the whole run: with the default 600 seconds a
  // run could last about 2400.
  const auto limit = std::chrono::seconds(a.timeout);
  if (!found.wait(limit)) return 2;
  std::shared_ptr<ADPeer> target;
  {
    std::lock_guard<std::mutex> lock(mutex);
    target = peer;
  }
  auto session = finder->connectToPeerInfo(target, Json::Value(Json::objectValue));
  const auto until = Clock::now() + limit;
  while (session->status() != 2 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (session->status() != 2) return 3;
  say("connected " + std::to_string(msSinceStart()));
  auto stream = session->allocStream();
  // The pair may connect before this line is reached; the signal remembers it.
  if (!paired.wait(limit)) return 4;
  const int fd = a.file.empty() ? -1 : ::open(a.file.c_str(), O_RDONLY);
  stream->sendObject(std::make_shared<Source>(fd, a.size, done));
  const bool ok = done.wait(limit);
  // The last frames leave the socket before the session ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (fd >= 0) ::close(fd);
  sayRss();
  return ok ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  if (!parse(argc, argv, &a)) {
    std::fprintf(stderr,
                 "usage: nearby-tool receive --name NAME [--out FILE] [--timeout S]\n"
                 "       nearby-tool send --name NAME [--to PEER] (--size BYTES | --file FILE)"
                 " [--timeout S]\n");
    return 64;
  }
  // parse() lets through only the two commands, so anything but receive is send.
  return a.command == "receive" ? receive(a) : send(a);
}
