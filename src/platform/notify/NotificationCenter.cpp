/*
 * Delivers a notification from a snapshot: deliver copies the matching entries under the list
 * lock, releases it, then calls the observers one by one, so an observer can add or remove
 * registrations meanwhile. The list lives in a state that the centre owns and that registrations
 * and queued posts only watch weakly. Each entry has its own lock and list of calling threads,
 * through which reset stops later calls and waits for running ones.
 */
#include "platform/notify/NotificationCenter.h"

#include <algorithm>
#include <exception>

#include "platform/dispatch/Dispatcher.h"
#include "platform/log/PlatformLog.h"

namespace platform::notify {

// The entry's mutex guards active and callers; the const fields need no lock. Entries are held by
// shared pointer, so a delivery that copied one can finish after its registration is gone.
struct Registration::Entry {
  Entry(std::string n, NotificationCenter::Observer fn, const void* s)
      : name(std::move(n)), observer(std::move(fn)), sender(s) {}
  const std::string name;
  const NotificationCenter::Observer observer;
  const void* const sender;

  std::mutex mutex;
  std::condition_variable idle;
  bool active = true;
  // A thread appears once per nested call, as when an observer posts a notification that reaches
  // itself.
  std::vector<std::thread::id> callers;  // threads inside the observer now
};

struct Registration::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> entries;  // registration order
};

Registration& Registration::operator=(Registration&& other) noexcept {
  // Assigning a registration to itself must not unregister it.
  if (this != &other) {
    reset();
    mState = std::move(other.mState);
    mEntry = std::move(other.mEntry);
  }
  return *this;
}

// Must not be called while holding a lock that a running observer needs, since it waits for that
// observer.
void Registration::reset() {
  if (!mEntry) return;
  std::shared_ptr<Entry> entry = std::move(mEntry);
  if (auto state = mState.lock()) {
    std::lock_guard<std::mutex> lock(state->mutex);
    auto& list = state->entries;
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  }
  mState.reset();
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(entry->mutex);
  entry->active = false;
  // Waiting for this thread's own call would never end, so its id is allowed to remain.
  entry->idle.wait(lock, [&] {
    return std::all_of(entry->callers.begin(), entry->callers.end(),
                       [&](std::thread::id id) { return id == self; });
  });
}

NotificationCenter::NotificationCenter() : mState(std::make_shared<Registration::State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // used until the process ends
  return *center;
}

Registration NotificationCenter::addObserver(std::string name, Observer observer,
                                             const void* sender) {
  auto entry = std::make_shared<Registration::Entry>(std::move(name), std::move(observer), sender);
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->entries.push_back(entry);
  }
  return Registration(mState, std::move(entry));
}

void NotificationCenter::post(const Notification& notification) const {
  deliver(*mState, notification);
}

void NotificationCenter::deliver(const Registration::State& state,
                                 const Notification& notification) {
  std::vector<std::shared_ptr<Registration::Entry>> matching;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& e : state.entries) {
      if ((e->name.empty() || e->name == notification.name) &&
          (!e->sender || e->sender == notification.sender)) {
        matching.push_back(e);
      }
    }
  }
  const auto self = std::this_thread::get_id();
  for (const auto& e : matching) {
    {
      std::lock_guard<std::mutex> lock(e->mutex);
      // The entry may have been unregistered since the snapshot. Either reset cleared active first
      // and the entry is skipped, or reset will find this thread in callers and wait.
      if (!e->active) continue;
      e->callers.push_back(self);
    }
    try {
      if (e->observer) e->observer(notification);
    } catch (const std::exception& ex) {
      logWarning("Notify", "observer of \"%s\" threw: %s", notification.name.c_str(), ex.what());
    } catch (...) {
      logWarning("Notify", "observer of \"%s\" threw", notification.name.c_str());
    }
    std::lock_guard<std::mutex> lock(e->mutex);
    // Removes one occurrence only, leaving those of outer calls on this thread.
    e->callers.erase(std::find(e->callers.begin(), e->callers.end(), self));
    e->idle.notify_all();
  }
}

void NotificationCenter::post(std::string name, UserInfo info) const {
  post(Notification(std::move(name), std::move(info)));
}

bool NotificationCenter::postOn(dispatch::Queue& queue, Notification notification) const {
  std::weak_ptr<Registration::State> weak = mState;
  auto shared = std::make_shared<Notification>(std::move(notification));
  // A centre destroyed before the queue runs the post delivers nothing.
  return queue.async([weak, shared] {
    if (auto alive = weak.lock()) deliver(*alive, *shared);
  });
}

bool NotificationCenter::postOnMain(Notification notification) const {
  return postOn(dispatch::Dispatcher::shared()->main(), std::move(notification));
}

std::size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->entries.size();
}

}  // namespace platform::notify
