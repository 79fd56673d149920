/*
 * Drives ReaperBridge with listeners that live on the stack and checks which of them hear which
 * event. The registrations are shared state reached through static calls, so each test removes
 * what it added before its listeners go out of scope; a pointer left behind would dangle.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/channel/transport/ReaperBridge.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;

namespace {

struct Recorder : IReaperListener {
  std::vector<std::wstring> events;
  void onReaperEvent(const wchar_t* event, const wchar_t* source) override {
    events.push_back(std::wstring(event) + L"@" + source);
  }
};

struct Thrower : IReaperListener {
  void onReaperEvent(const wchar_t*, const wchar_t*) override {
    throw std::runtime_error("listener broke");
  }
};

TEST(ReaperBridgeTest, EventsReachListenersInOrderDespiteThrowers) {
  ReaperBridge::fireOnReaperEvent(kReaperPortOccupy, kReaperPortOccupySource);  // lost
  Recorder first, second;
  Thrower thrower;
  testing_support::LogCapture log;
  ReaperBridge::addListener(&first);
  ReaperBridge::addListener(&thrower);
  ReaperBridge::addListener(&second);
  ReaperBridge::addListener(nullptr);
  ReaperBridge::fireOnReaperEvent(kReaperSocketError, kReaperSocketErrorSource);
  // Null event and null source reach listeners as empty text, so the recorders note "@".
  ReaperBridge::fireOnReaperEvent(nullptr, nullptr);
  ReaperBridge::removeListener(&first);
  ReaperBridge::removeListener(&thrower);
  ReaperBridge::removeListener(&second);

  const std::vector<std::wstring> expected = {
      L"SOCKET_ERROR@ServerPipeAcceptor.openServerSocket", L"@"};
  EXPECT_EQ(expected, first.events);
  EXPECT_EQ(expected, second.events);
  // Two reports, as the thrower fails once for each of the two events fired while it is
  // registered.
  EXPECT_EQ(2, log.count("ShareChannel::fireOnReaperEvent exception:listener broke"));
}

TEST(ReaperBridgeTest, ListenerMayRaiseAndAddFromInside) {
  struct Chain : IReaperListener {
    Recorder* late;
    bool added = false;
    void onReaperEvent(const wchar_t* event, const wchar_t*) override {
      // Ends the recursion, because the nested SECOND is delivered to this listener too.
      if (std::wstring(event) != L"FIRST") return;
      if (!added) {
        ReaperBridge::addListener(late);
        added = true;
      }
      ReaperBridge::fireOnReaperEvent(L"SECOND", L"chain");
    }
  };
  Recorder late;
  Chain chain;
  chain.late = &late;
  ReaperBridge::addListener(&chain);
  ReaperBridge::fireOnReaperEvent(L"FIRST", L"test");
  ReaperBridge::removeListener(&chain);
  ReaperBridge::removeListener(&late);
  // Only SECOND arrives: a listener added during the delivery of FIRST is not given FIRST.
  EXPECT_EQ(std::vector<std::wstring>{L"SECOND@chain"}, late.events);
}

}  // namespace
