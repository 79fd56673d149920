#include "core/common/SharedSync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/common/Log.h"

namespace sdk::common {

namespace {

// The syncs of one file system: the one running and the ones that ended, counted.
struct Group {
  std::condition_variable ended;
  uint64_t started = 0;     // the syncs started so far (the running one included)
  uint64_t finished = 0;    // the last sync that ended (syncs end in the order they start)
  uint64_t failedAt = 0;    // the last sync that failed (0: none)
  int failure = 0;          // its errno value
  bool running = false;
};

std::mutex gMutex;
std::map<dev_t, std::unique_ptr<Group>>* gGroups = nullptr;  // under gMutex; never freed

// One sync of the file system that holds fd: everything dirty written and waited for, then
// the disk's cache flushed. A file-system sync alone leaves the last metadata it writes in
// the disk's cache on some file systems (ext4 without a journal writes the inode tables after
// its cache flush); the flush of the file, which has nothing dirty left by then, flushes the
// cache once more.
int syncOnce(int fd) {
  if (::syncfs(fd) != 0) return errno;
  if (::fdatasync(fd) != 0) return errno;
  return 0;
}

}  // namespace

int SharedSync::syncData(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno;
  std::unique_lock lock(gMutex);
  if (!gGroups) gGroups = new std::map<dev_t, std::unique_ptr<Group>>();
  std::unique_ptr<Group>& slot = (*gGroups)[status.st_dev];
  if (!slot) slot = std::make_unique<Group>();
  Group& group = *slot;
  // A sync running now may have started before this file's bytes were written: only one
  // that starts from here on covers them.
  const uint64_t needed = group.started + 1;
  while (group.finished < needed) {
    if (group.running) {
      group.ended.wait(lock);
      continue;
    }
    group.running = true;
    const uint64_t mine = ++group.started;
    lock.unlock();
    const int error = syncOnce(fd);
    lock.lock();
    BW_ASSERT(group.finished + 1 == mine, "one sync of a file system runs at a time");
    group.finished = mine;
    if (error != 0) {
      group.failedAt = mine;
      group.failure = error;
    }
    group.running = false;
    group.ended.notify_all();
  }
  // Any sync that failed since this call may have lost this file's bytes.
  return group.failedAt >= needed ? group.failure : 0;
}

}  // namespace sdk::common
