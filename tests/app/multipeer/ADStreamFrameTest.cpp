// The frame assembler: frames cut at any byte give the same payloads, and a length or trailer
// that no conforming writer makes breaks the stream for good.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/multipeer/ADStreamFrame.h"

namespace {

// These tests build frames with makeADFrame, run them through ADFrameAssembler and compare what
// its callback hands out. feedInPieces cuts one byte stream at random places and collects each
// delivered frame as a Seen, whose defaulted equality lets whole runs be compared at once. The
// last test overwrites single bytes of well-formed frames and checks the refusal, its text and the
// number of frames delivered. An assembler keeps state between feeds, so each run or case needs
// its own.
struct Seen {
  std::int32_t id;
  std::uint8_t type;
  std::vector<std::uint8_t> payload;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> feedInPieces(const std::vector<std::uint8_t>& bytes, std::mt19937& random,
                               std::size_t smallest, std::size_t largest, bool* ok) {
  ADFrameAssembler assembler;
  std::vector<Seen> seen;
  std::size_t at = 0;
  std::string why;
  *ok = true;
  while (at < bytes.size() && *ok) {
    // Capped at the bytes left, so the last piece may be shorter than `smallest`.
    const std::size_t piece = std::min(
        bytes.size() - at, std::uniform_int_distribution<std::size_t>(smallest, largest)(random));
    *ok = assembler.feed(
        bytes.data() + at, piece,
        [&](std::int32_t id, std::uint8_t type, const std::uint8_t* p, std::int32_t n) {
          // Copied so that the payload can be compared after feed has returned.
          seen.push_back({id, type, std::vector<std::uint8_t>(p, p + n)});
        },
        &why);
    at += piece;
  }
  return seen;
}

}  // namespace

TEST(ADStreamFrame, LayoutIsLittleEndianWithTrailer) {
  EXPECT_EQ(makeADFrame(0x01020304, 2),
            (std::vector<std::uint8_t>{4, 3, 2, 1, 0, 0, 0, 0, 2, 0x0A}));
  // 10240 payload bytes plus 9 of header and 1 of trailer make 10250.
  const auto full = makeADFrame(-2, 0, std::vector<std::uint8_t>(10240, 7));
  ASSERT_EQ(full.size(), 10250u);
  EXPECT_EQ(full.back(), 0x0A);
  // -2 is fe ff ff ff in two's complement, and 10240 is 0x2800, so its low byte 00 comes first.
  EXPECT_EQ((std::vector<std::uint8_t>(full.begin(), full.begin() + 9)),
            (std::vector<std::uint8_t>{0xfe, 0xff, 0xff, 0xff, 0x00, 0x28, 0, 0, 0}));
}

// Frames of every kind and size, fed in random pieces of 1 to 4 bytes (frame boundaries inside
// reads) and in large blocks, come out the same.
TEST(ADStreamFrame, PiecesOfAnySizeGiveTheSamePayloads) {
  // The fixed seed makes a failing run repeatable; the same generator then picks the cuts.
  std::mt19937 random(7);
  std::vector<Seen> expected;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = i % 7 == 0 ? 10240 : random() % 3000;
    std::vector<std::uint8_t> payload(size);
    for (auto& b : payload) b = static_cast<std::uint8_t>(random());
    const auto type = static_cast<std::uint8_t>(i % 4);
    expected.push_back({i * 131 - 17, type, payload});
    const auto frame = makeADFrame(i * 131 - 17, type, payload);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  // Pieces of 9 to 11 bytes end near the 10 bytes an empty frame takes; the largest can span
  // several frames.
  for (const auto& [smallest, largest] :
       std::vector<std::pair<std::size_t, std::size_t>>{{1, 4}, {1, 1}, {9, 11}, {5000, 70000}}) {
    bool ok = false;
    EXPECT_EQ(feedInPieces(bytes, random, smallest, largest, &ok), expected) << smallest;
    EXPECT_TRUE(ok);
  }
}

TEST(ADStreamFrame, ABadLengthOrTrailerBreaksTheStream) {
  const auto good = makeADFrame(5, 0, {1, 2, 3});
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::string why;
  };
  auto tooLong = makeADFrame(5, 2);
  tooLong[4] = 0x01;
  tooLong[5] = 0x28;  // 10241
  auto negative = makeADFrame(5, 2);
  // Byte 7 is the length's highest, so 0x80 there sets the sign bit: 0x80000000 reads as
  // -2147483648.
  negative[7] = 0x80;
  auto badTrailer = makeADFrame(5, 0, {1, 2, 3});
  badTrailer.back() = 0x0B;
  const std::vector<Case> cases = {
      {"length 10241", tooLong, "a frame length of 10241"},
      {"negative length", negative, "a frame length of -2147483648"},
      {"trailer", badTrailer, "a frame trailer of 11"},
  };
  for (const auto& c : cases) {
    ADFrameAssembler assembler;
    int frames = 0;
    const auto count = [&](std::int32_t, std::uint8_t, const std::uint8_t*, std::int32_t) {
      ++frames;
    };
    std::string why;
    // The good frame and the bad one go into a single feed, which delivers the first and still
    // returns false.
    std::vector<std::uint8_t> bytes = good;
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_FALSE(assembler.feed(bytes.data(), bytes.size(), count, &why)) << c.label;
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(frames, 1) << c.label;  // the good frame before it still counts
    // Even a well-formed frame is refused now, and the count stays at 1.
    EXPECT_FALSE(assembler.feed(good.data(), good.size(), count, &why)) << c.label;
    EXPECT_EQ(frames, 1) << c.label;
  }
}
