// Buffers of one size for the pictures a decoder converts, reused as the frames holding them let
// go: a picture's rows are written into memory already in place rather than freshly mapped
// (a megabyte block is mapped on its own, and a fresh one costs a fault per page). Closing the
// pool frees the buffers it holds at once; those still held by frames are freed when they let
// go, whatever comes first.
//
// Threads: buffers are taken on one thread and let go on any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::media {

class PictureBuffers : public std::enable_shared_from_this<PictureBuffers> {
 public:
  // Buffers start at a multiple of this many bytes (the widest vectors converters write).
  static constexpr size_t kAlignment = 64;

  static std::shared_ptr<PictureBuffers> make(size_t size);
  ~PictureBuffers();
  PictureBuffers(const PictureBuffers&) = delete;
  PictureBuffers& operator=(const PictureBuffers&) = delete;

  size_t size() const { return mSize; }
  // A buffer of size() bytes; it comes back to the pool when the last copy of the answer goes.
  // Null when no memory could be had.
  std::shared_ptr<std::uint8_t> take();
  // Frees the buffers held; those let go later are freed rather than kept.
  void close();
  // Buffers the pool holds, ready to be taken.
  size_t idle() const;

 private:
  explicit PictureBuffers(size_t size) : mSize(size) {}
  void giveBack(std::uint8_t* buffer);

  const size_t mSize;
  mutable std::mutex mMutex;
  std::vector<std::uint8_t*> mIdle;
  bool mClosed = false;
};

}  // namespace platform::media
