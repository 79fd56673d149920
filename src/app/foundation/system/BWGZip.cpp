/*
 * Wraps zlib's one-shot compress and its streaming inflate. The overloads taking Data check the
 * size and pass on to the pointer versions, which do the work. Inflating goes through a fixed
 * window whose contents are appended to the result only after the status and the size limit have
 * been checked.
 */
#include "app/foundation/system/BWGZip.h"

#include <zlib.h>

#include <limits>

std::optional<BWGZip::Data> BWGZip::compressedDataWithBytes(const void* bytes,
                                                            std::uint32_t length) {
  if (!bytes && length > 0) return std::nullopt;
  // Stands in for a null pointer with length 0, so empty input still gives a valid stream.
  static const std::uint8_t kNothing = 0;
  uLongf size = compressBound(length);
  Data out(size);
  int rc = compress(out.data(), &size, bytes ? static_cast<const Bytef*>(bytes) : &kNothing,
                    length);
  if (rc != Z_OK) return std::nullopt;
  // compress has replaced the worst-case bound in size with the number of bytes written.
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

std::optional<BWGZip::Data> BWGZip::compressedDataWithData(const Data& data) {
  // Without this test the cast would wrap: 4294967297 bytes would be compressed as 1.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return compressedDataWithBytes(data.data(), static_cast<std::uint32_t>(data.size()));
}

std::optional<BWGZip::Data> BWGZip::dataWithCompressedBytes(const void* bytes,
                                                            std::uint32_t length,
                                                            std::size_t maxLength) {
  if (!bytes || length == 0) return std::nullopt;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(bytes));
  stream.avail_in = length;
  Data out;
  std::vector<Bytef> window(kWindow);
  bool ended = false;
  bool ok = true;
  while (ok && !ended) {
    stream.next_out = window.data();
    stream.avail_out = static_cast<uInt>(window.size());
    // Truncated input ends the loop here: with nothing left to read or write, inflate reports
    // Z_BUF_ERROR, which counts as failure.
    int rc = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = window.size() - stream.avail_out;
    if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc != Z_OK || (produced == 0 && stream.avail_in == 0)) {
      // An error, or no progress possible: the input ended before the stream did.
      ok = false;
    }
    // Compares with the room left, which cannot overflow as a sum could. With maxLength 200000 and
    // 131072 bytes kept, 68928 more are accepted and 68929 refused.
    if (ok && produced > maxLength - std::min(maxLength, out.size())) ok = false;
    if (ok) out.insert(out.end(), window.begin(), window.begin() + static_cast<long>(produced));
  }
  inflateEnd(&stream);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<BWGZip::Data> BWGZip::dataWithCompressedData(const Data& data,
                                                           std::size_t maxLength) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return dataWithCompressedBytes(data.data(), static_cast<std::uint32_t>(data.size()), maxLength);
}
