// Shared set-up of the user registry tests: a clean registry and local user, a clock
// the test moves by hand, a listener that records every event, and presence makers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/wire/UserKickedMessage.h"
#include "core/channel/wire/UserPresenceMessage.h"

namespace brindlow::test {

// Events may arrive on another thread than the test's, so the mutex guards each access to the
// list.
class RecordingListener : public sdk::channel::IUserListener {
 public:
  struct Event {
    sdk::channel::UserEventType type;
    sdk::channel::UserInfo user;
  };
  void onUserChanged(sdk::channel::UserEventType type,
                     const sdk::channel::UserInfo& user) override {
    std::lock_guard lock(mMutex);
    mEvents.push_back({type, user});
  }
  // Hands over the events and leaves the list empty, so each call returns only what came since the
  // last one; count() removes nothing.
  std::vector<Event> take() {
    std::lock_guard lock(mMutex);
    return std::exchange(mEvents, {});
  }
  std::size_t count() {
    std::lock_guard lock(mMutex);
    return mEvents.size();
  }
  // "online:id" texts, in order.
  std::vector<std::string> takeNames() {
    std::vector<std::string> out;
    // Goes through take(), so it empties the list too. The lock must not be held here, because
    // take() locks the same non-recursive mutex.
    for (const Event& e : take()) {
      out.push_back(std::string(sdk::channel::userEventTypeName(e.type)) + ":" + e.user.id);
    }
    return out;
  }

 private:
  std::mutex mMutex;
  std::vector<Event> mEvents;
};

// The registry and the local user are process-wide, so they are reset both before and after each
// test.
class UserRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace sdk::channel;
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
    LocalUserManager::init("local", L"Me", 1, "app", 1, 1, 1, 1, "linux", "pc", "m", "c");
    // The clock and the listener point into this fixture, which is why TearDown resets the
    // registry while the members still exist.
    UserManager::setClock([this] { return mNow; });
    UserManager::registerListener(&mListener);
  }
  void TearDown() override {
    sdk::channel::UserManager::resetForTesting();
    sdk::channel::LocalUserManager::resetForTesting();
  }

  void advance(std::chrono::milliseconds ms) { mNow += ms; }

  static std::shared_ptr<sdk::channel::UserPresenceMessage> presence(
      const std::string& id, bool online, int status = 0, const std::string& ip = "10.0.0.9") {
    auto p = std::make_shared<sdk::channel::UserPresenceMessage>();
    p->mFrom = id;
    p->mUserId = id;
    p->mOnline = online;
    // Widens the id char by char, which is right for ASCII ids only.
    p->mUserName = L"name-" + std::wstring(id.begin(), id.end());
    p->mUserIcon = 4;
    if (online) {
      p->mIp = ip;
      p->mPort = 80;
      p->mFacts.appVer = 7;
      p->setStatus(status);
    }
    return p;
  }

  // Sender and named user are separate here, unlike in presence(), where one id fills both.
  static std::shared_ptr<sdk::channel::UserKickedMessage> kick(const std::string& from,
                                                               const std::string& user) {
    auto k = std::make_shared<sdk::channel::UserKickedMessage>();
    k->mFrom = from;
    k->mUser = user;
    return k;
  }

  // Starts well above zero, so a default time point lies 1000 hours in the past.
  std::chrono::steady_clock::time_point mNow{std::chrono::hours(1000)};
  RecordingListener mListener;
};

}  // namespace brindlow::test
