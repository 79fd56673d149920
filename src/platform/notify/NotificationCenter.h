// An in-process notification centre. Observers register for a name (or for every name) and,
// optionally, for one sender; post() calls the matching observers synchronously on the posting
// thread, in the order they registered. postOnMain() queues the post to the main run loop.
//
// addObserver returns a Registration; destroying it (or calling reset()) unregisters. Once that
// returns, the observer is not called again, and no call of it is still running on another
// thread (a call running on the unregistering thread itself, such as the observer removing
// itself, is left to finish). Observers may register and unregister others during a post.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::dispatch {
class Queue;
}

namespace platform::notify {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  Notification() = default;
  explicit Notification(std::string n, UserInfo info = {})
      : name(std::move(n)), userInfo(std::move(info)) {}
  // An object held by a shared pointer also identifies the sender for sender filters.
  template <typename T>
  Notification(std::string n, std::shared_ptr<T> obj, UserInfo info = {})
      : name(std::move(n)), object(obj), sender(obj.get()), userInfo(std::move(info)) {}
  Notification(std::string n, std::any obj, const void* senderId, UserInfo info = {})
      : name(std::move(n)), object(std::move(obj)), sender(senderId), userInfo(std::move(info)) {}

  // The object when it is a std::shared_ptr<T>, else null.
  template <typename T>
  std::shared_ptr<T> objectAs() const {
    const auto* p = std::any_cast<std::shared_ptr<T>>(&object);
    return p ? *p : nullptr;
  }
  // The user-info value of the key when it holds a T, else null.
  template <typename T>
  const T* info(const std::string& key) const {
    const auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  std::string name;
  std::any object;
  const void* sender = nullptr;
  UserInfo userInfo;
};

class NotificationCenter;

// Keeps an observer registered while it lives. Move-only.
class Registration {
 public:
  Registration() = default;
  ~Registration() { reset(); }
  Registration(Registration&& other) noexcept = default;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Unregisters now (see the header comment for the guarantee).
  void reset();
  bool active() const { return static_cast<bool>(mEntry); }

 private:
  friend class NotificationCenter;
  struct Entry;
  struct State;
  Registration(std::weak_ptr<State> state, std::shared_ptr<Entry> entry)
      : mState(std::move(state)), mEntry(std::move(entry)) {}
  std::weak_ptr<State> mState;
  std::shared_ptr<Entry> mEntry;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre.
  static NotificationCenter& defaultCenter();

  // An empty name observes every name; a non-null sender only notifications from that sender.
  [[nodiscard]] Registration addObserver(std::string name, Observer observer,
                                         const void* sender = nullptr);

  // Calls every matching observer on this thread before returning. An exception thrown by an
  // observer is logged and the remaining observers still run.
  void post(const Notification& notification) const;
  void post(std::string name, UserInfo info = {}) const;

  // Queues the post on the shared dispatcher's main loop; false when the loop refuses it.
  bool postOnMain(Notification notification) const;
  // Queues the post on the given queue.
  bool postOn(dispatch::Queue& queue, Notification notification) const;

  std::size_t observerCount() const;

 private:
  static void deliver(const Registration::State& state, const Notification& notification);
  std::shared_ptr<Registration::State> mState;
};

}  // namespace platform::notify
