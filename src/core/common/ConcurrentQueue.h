// Blocking FIFO queue shared between threads, optionally bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace sdk::common {

// A FIFO of items handed from producer threads to consumer threads.
//
// Unbounded by default. A bounded queue has a capacity measured by a weigher (one unit
// per item unless told otherwise): push blocks while the queued weight plus the new
// item's would exceed the capacity, until a pop makes room or the queue is destroyed.
// An empty queue always admits one item, however heavy.
//
// destory() ends the queue for good: it drops every queued item, wakes every waiter, and
// from then on push drops its item (returning false) and wait_and_pop returns false.
template <typename T>
class concurrent_queue {
 public:
  using Weigher = std::function<std::size_t(const T&)>;

  concurrent_queue() = default;
  explicit concurrent_queue(std::size_t capacity, Weigher weigher = {})
      : mCapacity(capacity), mWeigher(std::move(weigher)) {}
  concurrent_queue(const concurrent_queue&) = delete;
  concurrent_queue& operator=(const concurrent_queue&) = delete;

  // Appends the item and wakes one waiter. Blocks while a bounded queue is full. Returns
  // false, dropping the item, when the queue is or becomes destroyed.
  bool push(const T& item) {
    std::size_t weight = weigh(item);
    std::unique_lock<std::mutex> lock(mMutex);
    if (mCapacity > 0) {
      mNotFull.wait(lock, [&] { return mDestroyed || fits(weight); });
    }
    if (mDestroyed) return false;
    mQueue.push_back(item);
    mWeight += weight;
    lock.unlock();
    mNotEmpty.notify_one();
    return true;
  }

  // Waits up to timeoutMs for an item. Returns true with the oldest item only when the
  // queue is not destroyed and holds one; otherwise returns false and leaves item as is.
  bool wait_and_pop(T& item, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    auto timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    if (!mNotEmpty.wait_for(lock, timeout, [&] { return mDestroyed || !mQueue.empty(); })) {
      return false;
    }
    return popLocked(item, lock);
  }

  // Takes the oldest item without waiting.
  bool try_pop(T& item) {
    std::unique_lock<std::mutex> lock(mMutex);
    return popLocked(item, lock);
  }

  // Returns how many items were dropped.
  std::size_t destory() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> guard(mMutex);
      mDestroyed = true;
      dropped.swap(mQueue);
      mWeight = 0;
    }
    mNotEmpty.notify_all();
    mNotFull.notify_all();
    return dropped.size();  // the dropped items are released here, outside the lock
  }

  bool destroyed() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mDestroyed;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mQueue.size();
  }
  bool empty() const { return size() == 0; }
  // Total weight of the queued items.
  std::size_t weight() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mWeight;
  }
  std::size_t capacity() const { return mCapacity; }

 private:
  std::size_t weigh(const T& item) const { return mWeigher ? mWeigher(item) : 1; }
  bool fits(std::size_t weight) const {
    return mQueue.empty() || (mWeight <= mCapacity && weight <= mCapacity - mWeight);
  }

  bool popLocked(T& item, std::unique_lock<std::mutex>& lock) {
    if (mDestroyed || mQueue.empty()) return false;
    T front = std::move(mQueue.front());
    mQueue.pop_front();
    std::size_t weight = weigh(front);
    mWeight = weight <= mWeight ? mWeight - weight : 0;
    lock.unlock();
    item = std::move(front);
    if (mCapacity > 0) mNotFull.notify_all();
    return true;
  }

  mutable std::mutex mMutex;
  std::condition_variable mNotEmpty;
  std::condition_variable mNotFull;
  std::deque<T> mQueue;
  std::size_t mWeight = 0;
  bool mDestroyed = false;
  std::size_t mCapacity = 0;
  Weigher mWeigher;
};

}  // namespace sdk::common
