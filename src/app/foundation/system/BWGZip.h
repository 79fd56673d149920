// zlib stream compression of byte buffers (two-byte header, deflate data, Adler-32
// trailer; no gzip wrapper).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class BWGZip {
 public:
  using Data = std::vector<std::uint8_t>;

  // The whole input compressed in one step at the default level; nullopt on failure.
  static std::optional<Data> compressedDataWithBytes(const void* bytes, std::uint32_t length);
  static std::optional<Data> compressedDataWithData(const Data& data);

  // The inflated bytes of one complete zlib stream. nullopt when the input is not a zlib
  // stream, is damaged, ends before the stream does, or would inflate to more than
  // maxLength bytes (refused without producing more than the limit plus one window).
  static std::optional<Data> dataWithCompressedBytes(const void* bytes, std::uint32_t length,
                                                     std::size_t maxLength);
  static std::optional<Data> dataWithCompressedData(const Data& data, std::size_t maxLength);

  // Output window of one inflate step.
  static constexpr std::size_t kWindow = 131072;
};
