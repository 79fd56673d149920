/*
 * Checks that compression yields a zlib stream which inflates back to the same bytes, and that
 * inflating refuses output above the caller's limit and input that is not one whole, intact zlib
 * stream. Refusals arrive as an empty optional. The sizes are built around kWindow, so that data
 * ending just before, on and just after a multiple of it is covered.
 */
#include "app/foundation/system/BWGZip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace {

// The seed fixes the data, so a failing size gives the same bytes on the next run.
BWGZip::Data pseudoRandom(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  BWGZip::Data data(size);
  // Half random, half repetitive, so the stream is neither trivial nor incompressible.
  for (std::size_t i = 0; i < size; ++i) {
    // Odd positions are random; even ones repeat each value over a stretch of seven positions and
    // wrap at 256.
    data[i] = i % 2 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i / 7);
  }
  return data;
}

TEST(BWGZip, RoundTripsAtWindowBoundariesAndBeyond) {
  const std::size_t sizes[] = {0, 1, 100, BWGZip::kWindow - 1, BWGZip::kWindow,
                               BWGZip::kWindow + 1, 2 * BWGZip::kWindow, 1000000};
  for (std::size_t size : sizes) {
    BWGZip::Data input = pseudoRandom(size, static_cast<unsigned>(size));
    auto compressed = BWGZip::compressedDataWithData(input);
    ASSERT_TRUE(compressed) << size;
    // A zlib stream has a 2-byte header and a 4-byte checksum, so even empty input compresses to
    // at least 6 bytes.
    ASSERT_GE(compressed->size(), 6u) << size;
    EXPECT_EQ(compressed->at(0), 0x78) << "zlib header, not gzip";
    // The limit is exactly the original size, which must still be accepted.
    auto inflated = BWGZip::dataWithCompressedData(*compressed, size);
    ASSERT_TRUE(inflated) << size;
    EXPECT_EQ(*inflated, input) << size;
  }
}

TEST(BWGZip, InflateRefusesMoreThanTheLimit) {
  BWGZip::Data zeros(10 * BWGZip::kWindow + 5, 0);
  auto bomb = BWGZip::compressedDataWithData(zeros);
  ASSERT_TRUE(bomb);
  EXPECT_LT(bomb->size(), 5000u);
  struct Case {
    std::size_t limit;
    // The limit is inclusive: the exact size passes and one byte less fails. Too small a limit
    // gives no result at all, not a truncated one.
    bool accepted;
  } cases[] = {{zeros.size(), true}, {zeros.size() + 1000, true}, {zeros.size() - 1, false},
               {BWGZip::kWindow, false}, {0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(BWGZip::dataWithCompressedData(*bomb, c.limit).has_value(), c.accepted) << c.limit;
  }
  auto empty = BWGZip::compressedDataWithData({});
  // Nothing comes out of this stream, so even a limit of 0 is enough.
  EXPECT_TRUE(BWGZip::dataWithCompressedData(*empty, 0));
}

TEST(BWGZip, InflateRefusesWhatIsNotOneCompleteZlibStream) {
  BWGZip::Data input = pseudoRandom(3 * BWGZip::kWindow, 7);
  auto compressed = *BWGZip::compressedDataWithData(input);

  // The same bytes in a gzip wrapper.
  z_stream stream{};
  // In zlib, adding 16 to the window bits (15) asks for a gzip header and trailer in place of the
  // zlib ones.
  ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8,
                         Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest size the output can take, so one call with Z_FINISH completes
  // the stream; the buffer is then cut to the bytes written.
  BWGZip::Data gzip(deflateBound(&stream, input.size()));
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = gzip.data();
  stream.avail_out = static_cast<uInt>(gzip.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  gzip.resize(stream.total_out);
  deflateEnd(&stream);

  BWGZip::Data damaged = compressed;
  damaged[damaged.size() / 2] ^= 0x55;
  BWGZip::Data badChecksum = compressed;
  // The last byte belongs to the checksum, so the compressed data itself is intact and only the
  // final comparison can fail.
  badChecksum.back() ^= 1;
  struct Case {
    const char* what;
    BWGZip::Data data;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"gzip", gzip},
      {"cut in half", BWGZip::Data(compressed.begin(), compressed.begin() + compressed.size() / 2)},
      {"cut before trailer", BWGZip::Data(compressed.begin(), compressed.end() - 4)},
      {"damaged", damaged},
      {"bad checksum", badChecksum},
  };
  for (const auto& c : cases) {
    // The limit is far above the three windows of real data, so a refusal comes from the stream
    // and not from its size.
    EXPECT_FALSE(BWGZip::dataWithCompressedData(c.data, 100 * BWGZip::kWindow)) << c.what;
  }
  EXPECT_FALSE(BWGZip::dataWithCompressedBytes(nullptr, 10, 100));
  EXPECT_FALSE(BWGZip::compressedDataWithBytes(nullptr, 10));
}

}  // namespace
