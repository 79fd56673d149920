#include "platform/media/PictureBuffers.h"

#include <gtest/gtest.h>

#include <cstdint>

using platform::media::PictureBuffers;

namespace {

// A buffer let go comes back to be taken again (never while held); once the pool is closed it
// holds nothing, and what frames let go afterwards is freed rather than kept.
TEST(PictureBuffers, BuffersComeBackUntilThePoolClosesThenGo) {
  auto pool = PictureBuffers::make(1000);
  auto first = pool->take();
  auto second = pool->take();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get()) << "a held buffer is not handed out twice";
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first.get()) % PictureBuffers::kAlignment, 0u);
  first.get()[999] = 7;  // the whole size is there
  std::uint8_t* const reused = first.get();
  first.reset();
  EXPECT_EQ(pool->idle(), 1u);
  auto again = pool->take();
  EXPECT_EQ(again.get(), reused);
  EXPECT_EQ(pool->idle(), 0u);

  again.reset();
  pool->close();
  EXPECT_EQ(pool->idle(), 0u) << "closing frees what the pool held";
  second.reset();
  EXPECT_EQ(pool->idle(), 0u) << "a buffer let go after the close is freed, not kept";
  // A buffer outliving its pool is freed by its last holder.
  auto orphan = PictureBuffers::make(64)->take();
  ASSERT_TRUE(orphan);
  orphan.get()[63] = 1;
}

}  // namespace
