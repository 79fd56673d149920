#include "app/adapters/BWSpareFile.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace BWSpareFile {

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any pause between two members of a walk that is going well.
constexpr auto kMaxAge = std::chrono::seconds(5);
// How long a download waits for the file being made before it makes its own.
constexpr auto kMaxWait = std::chrono::milliseconds(500);
// Files kept ready at most: one made while the body before arrives is often not ready in time
// on a busy machine; a second one absorbs that.
constexpr std::size_t kStock = 2;

// The files kept by one walking thread, and the thread of its own that makes them.
struct Kept {
  std::mutex mutex;
  std::condition_variable changed;
  std::string wanted;  // the folder files are asked for
  Maker maker;
  bool asked = false;  // files are asked and the maker has not looked yet
  bool stopping = false;
  bool making = false;    // the maker is making a file in `folder`
  std::deque<int> stock;  // files made in `folder`, oldest first
  std::string folder;
  Clock::time_point made;  // when the newest was made
  std::thread thread;      // started on first use; ended and joined with the walking thread

  ~Kept() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    drop();
  }

  void drop() {
    for (const int fd : stock) ::close(fd);
    stock.clear();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || asked; });
      if (stopping) return;
      asked = false;
      while (!stopping && (folder != wanted || stock.size() < kStock)) {
        if (folder != wanted) {
          drop();
          folder = wanted;
        }
        const std::string in = folder;
        const Maker make = maker;
        making = true;
        lock.unlock();
        const int file = make ? make(in) : -1;
        lock.lock();
        making = false;
        changed.notify_all();
        if (file < 0) break;
        if (stopping || folder != in) {
          ::close(file);  // asked for another folder meanwhile
          continue;
        }
        stock.push_back(file);
        made = Clock::now();
        changed.notify_all();
      }
    }
  }
};

thread_local Kept tKept;

}  // namespace

int take(const std::string& folder) {
  std::unique_lock lock(tKept.mutex);
  // A file being made in the folder is waited for: making another at the same time would
  // search the same inodes twice over.
  tKept.changed.wait_for(lock, kMaxWait, [&folder] {
    return !tKept.stock.empty() || !tKept.making || tKept.folder != folder;
  });
  if (tKept.stock.empty()) return -1;
  if (tKept.folder != folder || Clock::now() - tKept.made >= kMaxAge) {
    tKept.drop();
    return -1;
  }
  const int fd = tKept.stock.front();
  tKept.stock.pop_front();
  return fd;
}

void makeAhead(const std::string& folder, Maker make) {
  {
    std::lock_guard lock(tKept.mutex);
    tKept.wanted = folder;
    tKept.maker = std::move(make);
    tKept.asked = true;
    if (!tKept.thread.joinable()) {
      Kept* kept = &tKept;  // (inside the maker, tKept would be that thread's own)
      tKept.thread = std::thread([kept] { kept->run(); });
    }
  }
  tKept.changed.notify_all();
}

}  // namespace BWSpareFile
