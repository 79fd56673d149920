// What a collection walk hands its publisher (MemberPublisher) for a member whose bytes have
// all arrived: the step that puts it in place from its temporary file, from a file without a
// name, or from its body held in memory; and the stock of bodies and unnamed files the walk
// and those steps share.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/tasks/MemberPublisher.h"

namespace sdk::tasks {

// A received member's file that has no name yet, closed (and so gone) unless it was named.
struct NamelessFile {
  explicit NamelessFile(int descriptor) : fd(descriptor) {}
  ~NamelessFile() {
    if (fd >= 0) ::close(fd);
  }
  NamelessFile(const NamelessFile&) = delete;
  NamelessFile& operator=(const NamelessFile&) = delete;
  int fd;
};

// Buffers of bodies written by the publisher, given back for the walk's next bodies: reading
// into memory already touched costs the walk no allocation and no page faults. At most
// kMaxBytes of them are kept. It also counts the bodies handed over and not yet written, and
// makes the files they are written into.
class BodyStock {
 public:
  // The bodies in the publisher's hand not yet written hold at most this many bytes: a slow
  // disk holds the walk back instead of growing them.
  static constexpr int64_t kBufferedBytesInFlight = 8 << 20;

  // A body handed over, counted until its step has written it (or failed to).
  class Held {
   public:
    Held(std::shared_ptr<BodyStock> stock, int64_t bytes)
        : mStock(std::move(stock)), mBytes(bytes) {
      mStock->changeHeld(bytes);
    }
    ~Held() { release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void release() {
      if (mStock) std::exchange(mStock, nullptr)->changeHeld(-mBytes);
    }

   private:
    std::shared_ptr<BodyStock> mStock;
    int64_t mBytes;
  };

  // Waits until bodies of `bytes` more fit beside those held within kBufferedBytesInFlight,
  // or none is held.
  void waitForRoom(int64_t bytes) {
    std::unique_lock lock(mMutex);
    mWritten.wait(lock, [&] { return mHeld == 0 || mHeld + bytes <= kBufferedBytesInFlight; });
  }

  // A new file without a name in target's folder for a body, made ahead with others in a
  // batch: the first file made after another was flushed costs the file system a wait longer
  // than a small member's own write and flush, while the files made right after it cost
  // little. A batch holds twice the files of the one before in the same folder, up to
  // kMaxFilesAhead: what is left of it when the walk moves on was never named and leaves
  // nothing behind. -1 (errno set) when not even one file can be made.
  int takeFile(const std::wstring& target);

  BodyStock() = default;
  BodyStock(const BodyStock&) = delete;
  BodyStock& operator=(const BodyStock&) = delete;
  ~BodyStock() { closeFiles(); }

  static constexpr std::size_t kMaxBytes = 2u << 20;
  std::vector<char> take() {
    std::lock_guard lock(mMutex);
    if (mFree.empty()) return {};
    std::vector<char> buffer = std::move(mFree.back());
    mFree.pop_back();
    mBytes -= buffer.capacity();
    return buffer;
  }
  void giveBack(std::vector<char> buffer) {
    buffer.clear();
    std::lock_guard lock(mMutex);
    if (mBytes + buffer.capacity() > kMaxBytes) return;  // (freed on the way out)
    mBytes += buffer.capacity();
    mFree.push_back(std::move(buffer));
  }

 private:
  static constexpr std::size_t kMaxFilesAhead = 16;

  void closeFiles() {
    for (const int fd : mFiles) ::close(fd);
    mFiles.clear();
  }

  void changeHeld(int64_t bytes) {
    {
      std::lock_guard lock(mMutex);
      mHeld += bytes;
    }
    if (bytes < 0) mWritten.notify_all();
  }
  std::condition_variable mWritten;  // bodies held were written
  int64_t mHeld = 0;                 // under mMutex

  std::mutex mMutex;
  std::vector<std::vector<char>> mFree;  // under mMutex
  std::size_t mBytes = 0;                // their capacity (under mMutex)

  std::mutex mMaking;
  std::wstring mFilesFolder;   // the folder of mFiles; under mMaking
  std::vector<int> mFiles;     // files without a name made in it and not taken; under mMaking
  std::size_t mNextBatch = 1;  // under mMaking
};

// The step for a member whose bytes have all arrived (unsynced) in temp: the received file's
// end (ReceivedFile::publish), its folder flushed with the batch.
MemberPublisher::Step publishStep(std::wstring temp, std::wstring target, int64_t modified,
                                  std::string itemId);

// The step for a member whose bytes have all arrived (unsynced) in a file without a name: it
// is flushed, given the member's time and named target or a free name beside it (the folder
// is flushed with the batch). Until it is named, a crash leaves nothing of it.
MemberPublisher::Step publishNamelessStep(std::shared_ptr<NamelessFile> file, std::wstring target,
                                          int64_t modified, std::string itemId);

// The step for a member whose body arrived whole in memory: it is written into a new file
// without a name in target's folder, then flushed and named as above. A failure to make or
// write the file is the walk's failure to write the member, as it would have been on the walk.
// The body counts as held (BodyStock::Held) until it is written.
MemberPublisher::Step publishBufferedStep(std::shared_ptr<std::vector<char>> body,
                                          std::shared_ptr<BodyStock> stock, std::wstring target,
                                          int64_t modified, std::string itemId);

}  // namespace sdk::tasks
