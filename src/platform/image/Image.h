// A decoded picture: an immutable, cheaply copied value over a GdkPixbuf (8 bits per
// sample, RGB or RGBA, not premultiplied). Every operation makes a new image; an empty
// image stands for "no image" and every operation on it gives an empty image.
//
// Decoding reads JPEG, PNG, GIF (first frame), TIFF and BMP and turns the picture
// upright by its EXIF orientation. Rotation and overlays are drawn by the drawing concern
// (platform/ui/draw: Bitmap, Painter); crops, masks, scaling and encoding use GdkPixbuf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/FileOps.h"

struct _GdkPixbuf;

namespace platform {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Image {
 public:
  // Decoding refuses pictures above this many pixels (hostile files announce huge sizes).
  // A bounded size lets a JPEG in up to 64 times this, as it is reduced while decoded.
  static constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

  Image() = default;
  // Takes over one reference of the pixbuf (null gives an empty image).
  static Image adopt(_GdkPixbuf* pixbuf);

  static std::optional<Image> decode(const std::uint8_t* data, std::size_t size);
  static std::optional<Image> decode(const std::vector<std::uint8_t>& data);
  static std::optional<Image> decodeFile(const std::filesystem::path& path);
  // Decodes at a reduced size so that the upright picture fits maxWidth x maxHeight
  // (proportions kept, never enlarged). A JPEG is reduced while it is decoded, so a large
  // photo never occupies its full size in memory.
  static std::optional<Image> decodeFileAtSize(const std::filesystem::path& path, int maxWidth,
                                               int maxHeight);
  // A picture of one colour; with alpha when the colour is not opaque or alpha is asked.
  static Image solid(int width, int height, Rgba colour, bool alpha = false);
  // A copy of packed R, G, B rows of `stride` bytes; empty when the sizes do not describe
  // the bytes given (or exceed kMaxDecodedPixels).
  static Image fromRgb(const std::uint8_t* rgb, std::size_t size, int width, int height,
                       std::size_t stride);

  bool empty() const { return !mPixbuf; }
  int width() const;
  int height() const;
  bool hasAlpha() const;
  // The sample at (x, y); transparent black outside the picture.
  Rgba pixel(int x, int y) const;
  // Whether both values share one bitmap (the same image, not merely equal pixels).
  bool sameAs(const Image& other) const { return mPixbuf == other.mPixbuf; }
  _GdkPixbuf* pixbuf() const { return mPixbuf.get(); }

  // The part inside the rectangle (bitmap coordinates, rounded outwards, clipped to the
  // picture); empty when they do not overlap.
  Image crop(const Rect& rect) const;
  // The centred square whose side is the smaller dimension.
  Image square() const;
  // Rotated clockwise by the angle into a picture as large as the rotated bounds; the
  // corners outside the original are transparent.
  Image rotated(double degrees) const;
  // Upside down: the top row becomes the bottom one (left and right stay).
  Image flippedVertically() const;
  // Scaled by the factor (each side rounded, at least 1 pixel); empty for a factor <= 0.
  Image scaled(double factor) const;
  Image scaledTo(int width, int height) const;
  // Shrunk to fit the box with its proportions; never enlarged (then the same image).
  Image fitWithin(int maxWidth, int maxHeight) const;
  // Masked by a picture stretched over this one: where the mask is black the picture
  // shows, where it is white (or transparent) the result is transparent, grey between.
  Image masked(const Image& mask) const;
  // This picture with the overlay stretched over the whole of it, drawn on top.
  Image overlaid(const Image& overlay) const;

  std::optional<std::vector<std::uint8_t>> encodePng() const;
  // quality 0..100; an alpha channel is dropped.
  std::optional<std::vector<std::uint8_t>> encodeJpeg(int quality) const;
  bool savePng(const std::filesystem::path& path,
               files::WriteMode mode = files::WriteMode::NoReplace) const;
  bool saveJpeg(const std::filesystem::path& path, int quality,
                files::WriteMode mode = files::WriteMode::NoReplace) const;

 private:
  std::shared_ptr<_GdkPixbuf> mPixbuf;
};

}  // namespace platform
