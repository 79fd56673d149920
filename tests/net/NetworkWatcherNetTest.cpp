// The network watcher on a real link inside a network namespace: it sees the veth's address,
// and each address change made with `ip` inside the namespace is exactly one change event,
// for the platform's watcher and for the application's announcements.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "NetNs.h"
#include "NetNsTest.h"
#include "app/network/BWNetworkManager.h"
#include "app/network/BWNetworkUtils.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/net/NetworkWatcher.h"
#include "platform/net/SystemNetwork.h"
#include "platform/notify/NotificationCenter.h"

using brindlow::test::ChildChannel;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using platform::net::NetworkSnapshot;
using platform::net::NetworkSummary;

namespace {

using namespace std::chrono_literals;

// Longer than the event source's longest settle time: a second event for the same change
// would have arrived by then.
constexpr auto kQuiet = 700ms;
// Past this limit wait kills the child and leaves exited false. A body here calls settle at most
// three times, each up to 5 s plus 0.7 s, so its waits take about 17.1 s at worst and fit inside.
constexpr auto kChildTime = std::chrono::seconds(30);

const std::string kSecondAddress = "10.231.0.50";

// Counts what a listener saw, for a child body.
class Seen {
 public:
  // Runs on whichever thread delivers the event while the body waits in settle, so the list is
  // touched only under the lock.
  void add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTexts.push_back(text);
    mChanged.notify_all();
  }
  // Waits until `count` texts came (up to a few seconds), then for a quiet while; returns all.
  std::vector<std::string> settle(std::size_t count) {
    // The count is cumulative, since texts are never cleared: a body expecting one more event
    // after the first asks for 2, not 1. A time-out is not an error here; the short list is
    // returned and the parent's comparison fails on it.
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, 5s, [&] { return mTexts.size() >= count; });
    // The lock is dropped for the quiet while so that a late add can still get in and show up in
    // the returned copy as a surplus entry.
    lock.unlock();
    std::this_thread::sleep_for(kQuiet);
    lock.lock();
    return mTexts;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mTexts;
};

// An empty list gives an empty string, so a line such as "after add: " with nothing behind it
// means that no event came.
std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ",") + t;
  return out;
}

class NetworkWatcherNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    // The skip in the base SetUp returns only from that function, hence the check here. The
    // default addressing turns IPv6 off, so no link-local address comes up later to cause events
    // of its own.
    if (!IsSkipped()) makeNamespaces(2);
  }

  // Runs the body in namespace 0 and returns its lines; the body's exit code must be 0.
  std::vector<std::string> runInNamespace(std::function<int(const ChildChannel&)> body) {
    // The body runs in a forked copy of the test program, where a failed gtest assertion would not
    // reach the parent. Bodies therefore report through sent lines and distinct exit codes, and
    // the parent does the checking.
    NsChild child = mNs->start(0, std::move(body));
    const NsChild::Result result = child.wait(kChildTime);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << join(result.lines);
    return result.lines;
  }

};

}  // namespace

TEST_F(NetworkWatcherNetTest, SeesTheVethAndReportsEachAddressChangeOnce) {
  const std::string address = mNs->address(0);
  const auto lines = runInNamespace([](const ChildChannel& out) {
    // Read after the child has entered the namespace, so veth0 here is the fixture's link and not
    // an interface of the machine.
    const NetworkSnapshot now = platform::net::readSystemNetwork();
    const auto* veth = now.find(NetNs::kInterface);
    if (!veth || !veth->ipv4) return 2;
    out.send(std::string("kind ") + platform::net::linkKindName(veth->kind) +
             (veth->up && veth->running ? " up" : " down") +
             (veth->defaultRoute ? " default" : ""));
    const NetworkSummary summary = platform::net::summarize(now);
    out.send("summary " + summary.address + "/" + summary.netmask + " " + summary.gateway +
             (summary.wired ? " wired" : "") + (summary.internet ? " internet" : ""));

    // Declared before the watcher so that it is destroyed after it: the callback holds a reference
    // to it.
    Seen seen;
    platform::net::NetworkWatcher watcher;
    if (!watcher.start([&seen](const NetworkSnapshot& s) {
          seen.add(platform::net::summarize(s).address);
        })) {
      return 3;
    }
    // No "-n" is needed: ip inherits the namespace the child is already in.
    if (!brindlow::test::runIp({"addr", "add", kSecondAddress + "/24", "dev", NetNs::kInterface})) {
      return 4;
    }
    out.send("after add: " + join(seen.settle(1)));
    if (!brindlow::test::runIp({"addr", "del", kSecondAddress + "/24", "dev", NetNs::kInterface})) {
      return 5;
    }
    // Two in total: the entry from the add and the one from the removal. A doubled event would
    // make a third entry and break the comparison.
    out.send("after del: " + join(seen.settle(2)));
    watcher.stop();
    brindlow::test::runIp({"addr", "add", kSecondAddress + "/24", "dev", NetNs::kInterface});
    // Two entries are already there, so this only sits out the quiet while; an event delivered
    // despite the stop would appear as a third.
    out.send("after stop: " + join(seen.settle(2)));
    return 0;
  });
  // The fixture adds the default route by device alone, without a next hop; the gateway expected
  // in the summary is then the subnet's broadcast address, 10.231.0.255.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "kind virtual up default",
                       "summary " + address + "/255.255.255.0 10.231.0.255 wired internet",
                       "after add: " + kSecondAddress,
                       "after del: " + kSecondAddress + "," + address,
                       "after stop: " + kSecondAddress + "," + address,
                   }));
}

TEST_F(NetworkWatcherNetTest, AnnouncesADeclaredNetworkAndEachAddressChangeOnce) {
  const std::string address = mNs->address(0);
  const auto lines = runInNamespace([](const ChildChannel& out) {
    // The interface pretends to be on one of the program's hotspots.
    platform::net::NetworkOverrides overrides;
    overrides.interfaces[NetNs::kInterface].ssid = "A_a0-dW5rbm93bg";
    overrides.interfaces[NetNs::kInterface].bssid = "02:00:00:00:00:01";
    // The reader holds its own copy of the overrides and applies them on each read, so the
    // pretended network stays in place across address changes.
    auto source = std::make_shared<platform::net::NetworkWatcher>(
        [overrides] { return platform::net::readSystemNetwork(overrides); },
        std::make_unique<platform::net::NetlinkEventSource>());
    auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
    platform::notify::NotificationCenter center;
    Seen seen;
    auto registration = center.addObserver("", [&](const platform::notify::Notification& n) {
      const auto info = n.objectAs<BWNetworkInfo>();
      // Any name other than kLocalNetworkChanged is labelled "internet", and a notification
      // without an info object shows as "?".
      seen.add((n.name == BWNetworkManager::kLocalNetworkChanged ? "local " : "internet ") +
               (info ? info->address() : "?"));
    });
    BWNetworkManager::Options options;
    options.source = source;
    options.dispatcher = dispatcher;
    options.center = &center;
    options.setHostAddress = [](const std::string&) {};
    auto manager = BWNetworkManager::create(options);
    // The main loop on a thread of its own, as the application's main thread.
    std::thread mainThread([&] { dispatcher->main().run(); });

    if (!manager->startNotification()) return 3;
    out.send("start: " + join(seen.settle(2)));
    const auto info = manager->localNetworkInfo();
    out.send("info " + info->SSID() + " " + info->BSSID() +
             (BWNetworkManager::supportTarvolo(*info) ? " supported" : ""));
    if (!brindlow::test::runIp({"addr", "add", kSecondAddress + "/24", "dev", NetNs::kInterface})) {
      return 4;
    }
    // Only one more than at the start: the new address is announced for the local network, while
    // the internet announcement follows once the default route is gone.
    out.send("after add: " + join(seen.settle(3)));
    if (!brindlow::test::runIp({"route", "del", "default"})) return 5;
    out.send("after route del: " + join(seen.settle(4)));
    // Order matters: the announcements end first, then the main loop is stopped so that join can
    // return, and the dispatcher is shut down only when no thread runs its loop.
    manager->stopNotification();
    dispatcher->main().stop();
    mainThread.join();
    dispatcher->shutdown();
    return 0;
  });
  const std::string start = "start: local " + address + ",internet " + address;
  // Each line repeats the whole history, so only its tail is new: "local" with the second address
  // after the add, "internet" with it after the route removal.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       start,
                       "info A_a0-dW5rbm93bg 02:00:00:00:00:01 supported",
                       "after add: local " + address + ",internet " +
                           address + ",local " + kSecondAddress,
                       "after route del: local " + address + ",internet " + address +
                           ",local " + kSecondAddress + ",internet " + kSecondAddress,
                   }));
}

TEST_F(NetworkWatcherNetTest, AListenerMayStopItsOwnWatcher) {
  const auto lines = runInNamespace([](const ChildChannel& out) {
    Seen seen;
    auto watcher = std::make_shared<platform::net::NetworkWatcher>();
    std::weak_ptr<platform::net::NetworkWatcher> weak = watcher;
    // The callback gets a pointer to the owning shared_ptr, not a copy: a copy stored in the
    // watcher's own callback would keep the watcher alive, and it could never expire.
    std::shared_ptr<platform::net::NetworkWatcher>* owner = &watcher;
    if (!watcher->start([&seen, owner](const NetworkSnapshot& s) {
          // The first change ends the watch and drops the last owner, on the watcher's thread.
          (*owner)->stop();
          owner->reset();
          seen.add(platform::net::summarize(s).address);
        })) {
      return 3;
    }
    brindlow::test::runIp({"addr", "add", kSecondAddress + "/24", "dev", NetNs::kInterface});
    // The entry is added after the reset, so once it is seen here the callback has already let go
    // of the watcher.
    out.send("first: " + join(seen.settle(1)));
    brindlow::test::runIp({"addr", "del", kSecondAddress + "/24", "dev", NetNs::kInterface});
    // One entry already satisfies the count, so this just waits out the quiet while. A second
    // event would give two addresses joined by a comma, and a surviving owner would give "kept".
    out.send("then: " + join(seen.settle(1)) + (weak.expired() ? " gone" : " kept"));
    return 0;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"first: " + kSecondAddress,
                                             "then: " + kSecondAddress + " gone"}));
}
