/*
 * Implements peer finding twice: once by forwarding to a real advertiser and browser, once wholly
 * inside the process. In the in-process half the transports share one state: starting or stopping
 * changes its maps under a mutex and queues found or lost calls, which a single thread takes in
 * order and runs. A browser's own lock decides at that last moment whether the handler still runs.
 * Transports hold the shared state themselves, so they may outlive the network object, but calls
 * queued after that are never run.
 */
#include "platform/multipeer/NearbyTransport.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "platform/multipeer/SessionFrames.h"

namespace platform::multipeer {

namespace {

class LinkLocalTransport final : public NearbyTransport {
 public:
  explicit LinkLocalTransport(NearbySettings settings)
      : mAdvertiser(settings), mBrowser(settings) {}
  const std::string& instance() const override { return nearbyInstanceId(); }
  bool startAdvertising(const std::string& name, int port,
                        const std::map<std::string, std::string>& info) override {
    return mAdvertiser.start(name, port, info);
  }
  void stopAdvertising() override { mAdvertiser.stop(); }
  bool startBrowsing(NearbyBrowser::Handlers handlers) override {
    return mBrowser.start(std::move(handlers));
  }
  void stopBrowsing() override { mBrowser.stop(); }

 private:
  NearbyAdvertiser mAdvertiser;
  NearbyBrowser mBrowser;
};

}  // namespace

std::unique_ptr<NearbyTransport> makeLinkLocalTransport(NearbySettings settings) {
  return std::make_unique<LinkLocalTransport>(std::move(settings));
}

// ---- the fake ----

// A browser of the fake: its handlers run under its own lock, so that once stopBrowsing()
// returns they are not called again (recursive: a handler may stop its own browser).
struct FakeBrowser {
  std::recursive_mutex callMutex;
  bool active = true;  // guarded by callMutex
  NearbyBrowser::Handlers handlers;

  void found(const NearbyPeer& peer) {
    std::lock_guard<std::recursive_mutex> lock(callMutex);
    // `active` is read under the same lock that stopBrowsing() takes to clear it, so a call queued
    // before the stop and run after it does nothing.
    if (active && handlers.found) handlers.found(peer);
  }
  void lost(const std::string& instance) {
    std::lock_guard<std::recursive_mutex> lock(callMutex);
    if (active && handlers.lost) handlers.lost(instance);
  }
};

struct FakeNearbyNetwork::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;  // guarded by mutex
  bool done = false;                        // guarded by mutex
  std::map<const void*, NearbyPeer> advertised;                      // guarded by mutex
  std::map<const void*, std::shared_ptr<FakeBrowser>> browsing;  // guarded by mutex
  std::thread thread;

  // The caller must already hold `mutex`; it is not recursive, so locking it here as well would
  // deadlock.
  void post(std::function<void()> task) {
    tasks.push_back(std::move(task));
    changed.notify_all();
  }
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return done || !tasks.empty(); });
      // An empty queue here means `done` is set. Tasks still queued at shutdown run first, because
      // the loop ends only once none are left.
      if (tasks.empty()) return;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      // Handlers run without the mutex, so they may start or stop advertising and browsing, which
      // lock it themselves.
      lock.unlock();
      task();
      lock.lock();
    }
  }
};

namespace {

class FakeTransport final : public NearbyTransport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeNearbyNetwork::State> state)
      : mState(std::move(state)), mInstance(newSessionId()) {}
  ~FakeTransport() override {
    stopAdvertising();
    stopBrowsing();
  }
  const std::string& instance() const override { return mInstance; }

  bool startAdvertising(const std::string& name, int port,
                        const std::map<std::string, std::string>& info) override {
    NearbyPeer peer;
    peer.instance = mInstance;
    peer.name = name;
    peer.port = port;
    peer.info = info;
    peer.address = "::1";
    std::lock_guard<std::mutex> lock(mState->mutex);
    // One advertisement per transport: a second start before a stop returns false and leaves the
    // first unchanged.
    if (mState->advertised.count(this)) return false;
    mState->advertised[this] = peer;
    // The map update and the posts share one lock with startBrowsing(), so a browser starting at
    // the same time gets this peer exactly once, either from here or from its own pass over
    // `advertised`.
    for (const auto& [key, handlers] : mState->browsing) {
      if (key != this) mState->post([handlers = handlers, peer] { handlers->found(peer); });
    }
    return true;
  }

  void stopAdvertising() override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Nothing was advertised, so no browser is told of a loss; this also lets the destructor call
    // it unconditionally.
    if (!mState->advertised.erase(this)) return;
    for (const auto& [key, handlers] : mState->browsing) {
      if (key != this) {
        mState->post([handlers = handlers, instance = mInstance] { handlers->lost(instance); });
      }
    }
  }

  bool startBrowsing(NearbyBrowser::Handlers handlers) override {
    auto shared = std::make_shared<FakeBrowser>();
    shared->handlers = std::move(handlers);
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mState->browsing.count(this)) return false;
    mState->browsing[this] = shared;
    for (const auto& [key, peer] : mState->advertised) {
      // The task shares ownership of the browser, so it stays valid even if stopBrowsing() removes
      // it from the map first.
      if (key != this) mState->post([shared, peer = peer] { shared->found(peer); });
    }
    return true;
  }

  // Like the real browser's stop: once it returns, its handlers are not called again.
  void stopBrowsing() override {
    std::shared_ptr<FakeBrowser> browser;
    {
      // The state mutex is released before `callMutex` is taken. Holding both could deadlock with
      // a handler that runs under `callMutex` and calls startAdvertising().
      std::lock_guard<std::mutex> lock(mState->mutex);
      auto it = mState->browsing.find(this);
      if (it == mState->browsing.end()) return;
      browser = it->second;
      mState->browsing.erase(it);
    }
    // Calls already queued become no-ops.
    std::lock_guard<std::recursive_mutex> lock(browser->callMutex);
    browser->active = false;
  }

 private:
  std::shared_ptr<FakeNearbyNetwork::State> mState;
  const std::string mInstance;
};

}  // namespace

FakeNearbyNetwork::FakeNearbyNetwork() : mState(std::make_shared<State>()) {
  // The thread holds its own reference to the state, not to the network object.
  mState->thread = std::thread([state = mState] { state->run(); });
}

std::shared_ptr<FakeNearbyNetwork> FakeNearbyNetwork::create() {
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<FakeNearbyNetwork>(new FakeNearbyNetwork());
}

FakeNearbyNetwork::~FakeNearbyNetwork() {
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->done = true;
    mState->changed.notify_all();
  }
  // Returns only after the tasks still queued have run.
  mState->thread.join();
}

std::unique_ptr<NearbyTransport> FakeNearbyNetwork::makeTransport() {
  return std::make_unique<FakeTransport>(mState);
}

}  // namespace platform::multipeer
