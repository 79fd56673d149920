/*
 * Lends out aligned buffers of one size and keeps returned ones for reuse. take() wraps a buffer
 * in a shared_ptr whose deleter calls giveBack, or frees it when the pool is gone. The mutex
 * guards the idle list and the closed flag.
 */
#include "platform/media/PictureBuffers.h"

#include <cstdlib>

namespace platform::media {

std::shared_ptr<PictureBuffers> PictureBuffers::make(size_t size) {
  return std::shared_ptr<PictureBuffers>(new PictureBuffers(size));
}

PictureBuffers::~PictureBuffers() { close(); }

std::shared_ptr<std::uint8_t> PictureBuffers::take() {
  std::uint8_t* buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mIdle.empty()) {
      buffer = mIdle.back();
      mIdle.pop_back();
    }
  }
  if (!buffer) {
    // aligned_alloc wants a multiple of the alignment: if that were 64, 100 bytes would become
    // 128.
    const size_t rounded = (mSize + kAlignment - 1) / kAlignment * kAlignment;
    buffer = static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, rounded));
    if (!buffer) return nullptr;
  }
  // Weak, so a buffer still in use does not keep the pool alive.
  std::weak_ptr<PictureBuffers> pool = weak_from_this();
  return std::shared_ptr<std::uint8_t>(buffer, [pool](std::uint8_t* held) {
    if (auto self = pool.lock()) {
      self->giveBack(held);
    } else {
      std::free(held);
    }
  });
}

void PictureBuffers::giveBack(std::uint8_t* buffer) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mClosed) {
      mIdle.push_back(buffer);
      return;
    }
  }
  std::free(buffer);
}

void PictureBuffers::close() {
  std::vector<std::uint8_t*> idle;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mClosed = true;
    // Swapped out under the lock and freed after it.
    idle.swap(mIdle);
  }
  for (std::uint8_t* buffer : idle) std::free(buffer);
}

size_t PictureBuffers::idle() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mIdle.size();
}

}  // namespace platform::media
