#include "platform/image/Image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "fixtures/TempDir.h"

namespace fs = std::filesystem;
using platform::Image;
using platform::Rect;
using platform::Rgba;
using testing_support::TempDir;

namespace {

const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kGreen{0, 255, 0, 255};

// width x height in blue with a red block in the top-left quarter.
Image markedImage(int width, int height, bool alpha = false) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x0000ffff);
  GdkPixbuf* corner = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 0, width / 2, height / 2);
  gdk_pixbuf_fill(corner, 0xff0000ff);
  g_object_unref(corner);
  return Image::adopt(pixbuf);
}

bool near(Rgba a, Rgba b, int tolerance = 40) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

// The JPEG with an EXIF block (APP1) that gives the orientation tag.
std::vector<std::uint8_t> withExifOrientation(std::vector<std::uint8_t> jpeg, int orientation) {
  std::vector<std::uint8_t> tiff = {'I', 'I', 0x2a, 0, 8, 0, 0, 0,  // header, IFD at 8
                                    1, 0,                           // one entry
                                    0x12, 0x01, 3, 0, 1, 0, 0, 0,   // orientation, SHORT, 1
                                    static_cast<std::uint8_t>(orientation), 0, 0, 0,
                                    0, 0, 0, 0};  // no next IFD
  std::vector<std::uint8_t> app1 = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  std::size_t length = app1.size() - 2;
  app1[2] = static_cast<std::uint8_t>(length >> 8);
  app1[3] = static_cast<std::uint8_t>(length & 0xff);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());  // right after SOI
  return jpeg;
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testing_support::writeText(path, std::string(bytes.begin(), bytes.end()));
}

TEST(Image, ExifRotatedJpegDecodesUpright) {
  auto jpeg = markedImage(40, 20).encodeJpeg(95);
  ASSERT_TRUE(jpeg);
  // Orientation 6: the stored picture must be turned 90 degrees clockwise to be viewed;
  // its top-left corner becomes the top-right one.
  auto rotated = withExifOrientation(*jpeg, 6);
  auto decoded = Image::decode(rotated);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 20);
  EXPECT_EQ(decoded->height(), 40);
  EXPECT_TRUE(near(decoded->pixel(15, 5), kRed));
  EXPECT_TRUE(near(decoded->pixel(5, 5), kBlue));

  TempDir dir;
  writeBytes(dir.path() / "r.jpg", rotated);
  auto fromFile = Image::decodeFile(dir.path() / "r.jpg");
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->width(), 20);
  auto bounded = Image::decodeFileAtSize(dir.path() / "r.jpg", 10, 40);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->width(), 10);
  EXPECT_EQ(bounded->height(), 20);
  EXPECT_TRUE(near(bounded->pixel(8, 2), kRed));

  // Orientation 3: upside down.
  auto flipped = Image::decode(withExifOrientation(*jpeg, 3));
  ASSERT_TRUE(flipped);
  EXPECT_EQ(flipped->width(), 40);
  EXPECT_TRUE(near(flipped->pixel(35, 15), kRed));
}

TEST(Image, LargeJpegLoadsAtReducedSizeAndSmallOnesAreNotEnlarged) {
  TempDir dir;
  ASSERT_TRUE(markedImage(2400, 1200).saveJpeg(dir.path() / "big.jpg", 80));
  auto small = Image::decodeFileAtSize(dir.path() / "big.jpg", 300, 300);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 300);
  EXPECT_EQ(small->height(), 150);
  EXPECT_TRUE(near(small->pixel(10, 10), kRed));
  // A box that is not square (a window's): the picture fills it whichever way it stands,
  // though its orientation is known only after the decoder was told how far to reduce it.
  auto tall = Image::decodeFileAtSize(dir.path() / "big.jpg", 300, 600);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->width(), 300);
  EXPECT_EQ(tall->height(), 150);
  auto bytes = *markedImage(2400, 1200).encodeJpeg(80);
  writeBytes(dir.path() / "turned.jpg", withExifOrientation(bytes, 6));
  auto turned = Image::decodeFileAtSize(dir.path() / "turned.jpg", 300, 600);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width(), 300);
  EXPECT_EQ(turned->height(), 600);
  ASSERT_TRUE(markedImage(30, 20).savePng(dir.path() / "s.png"));
  auto same = Image::decodeFileAtSize(dir.path() / "s.png", 300, 300);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->width(), 30);
  EXPECT_FALSE(Image::decodeFileAtSize(dir.path() / "s.png", 0, 10));
}

TEST(Image, DecodesEveryFormatAndRefusesOthers) {
  Image source = markedImage(8, 6);
  for (const char* type : {"png", "jpeg", "tiff", "bmp"}) {
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(source.pixbuf(), &buffer, &size, type, nullptr, nullptr))
        << type;
    auto image = Image::decode(reinterpret_cast<std::uint8_t*>(buffer), size);
    g_free(buffer);
    ASSERT_TRUE(image) << type;
    EXPECT_EQ(image->width(), 8) << type;
    EXPECT_TRUE(near(image->pixel(1, 1), kRed)) << type;
  }
  // A 1x1 GIF whose one pixel is palette entry 0, red.
  const std::vector<std::uint8_t> gif = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
      0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  auto decodedGif = Image::decode(gif);
  ASSERT_TRUE(decodedGif);
  EXPECT_TRUE(near(decodedGif->pixel(0, 0), kRed, 0));

  const std::string garbage = "this is not a picture";
  EXPECT_FALSE(Image::decode(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
  EXPECT_FALSE(Image::decode(std::vector<std::uint8_t>{}));
  auto jpeg = *source.encodeJpeg(90);
  jpeg.resize(jpeg.size() / 3);
  EXPECT_FALSE(Image::decode(jpeg));
  EXPECT_FALSE(Image::decodeFile("/nonexistent/x.png"));
}

void appendChunk(std::vector<std::uint8_t>* png, const char* type,
                 const std::vector<std::uint8_t>& data) {
  auto put32 = [png](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png->push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png->insert(png->end(), body.begin(), body.end());
  put32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A black grey-scale PNG of width x height; with rows false it ends after its header.
std::vector<std::uint8_t> blackPng(std::uint32_t width, std::uint32_t height, bool rows) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8 bits, grey
  appendChunk(&png, "IHDR", header);
  if (!rows) return png;
  std::vector<std::uint8_t> row(width + 1, 0);
  std::vector<std::uint8_t> piece(65536);
  std::vector<std::uint8_t> idat;
  z_stream z{};
  deflateInit(&z, 1);
  for (std::uint32_t y = 0; y <= height; ++y) {
    z.next_in = row.data();
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), piece.data(), z.next_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  appendChunk(&png, "IDAT", idat);
  appendChunk(&png, "IEND", {});
  return png;
}

TEST(Image, RefusesPicturesThatAnnounceTooManyPixels) {
  // A complete, valid picture just above the limit: a few hundred KB that would take
  // 200 MB once decoded.
  auto big = blackPng(8200, 8200, true);
  EXPECT_LT(big.size(), 1000000u);
  EXPECT_FALSE(Image::decode(big));
  TempDir dir;
  writeBytes(dir.path() / "huge.png", blackPng(20000, 20000, false));
  EXPECT_FALSE(Image::decodeFile(dir.path() / "huge.png"));
  // A PNG is decoded whole before it is reduced, so a small wanted size does not let it in.
  writeBytes(dir.path() / "big.png", big);
  EXPECT_FALSE(Image::decodeFileAtSize(dir.path() / "big.png", 100, 100));
  // The same kind of picture below the limit decodes.
  auto fine = Image::decode(blackPng(300, 200, true));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->width(), 300);
  EXPECT_EQ(fine->pixel(299, 199), (Rgba{0, 0, 0, 255}));
  EXPECT_TRUE(Image().scaledTo(20000, 20000).empty());
  EXPECT_TRUE(Image::solid(2, 2, kRed).scaledTo(20000, 20000).empty());
}

TEST(Image, GeometrySizes) {
  Image wide = markedImage(40, 20);
  struct Case {
    const char* what;
    Image result;
    int width, height;
  } cases[] = {
      {"crop inside", wide.crop(Rect{2, 3, 10, 5}), 10, 5},
      {"crop rounded outwards", wide.crop(Rect{1.5, 1.5, 2, 2}), 3, 3},
      {"crop clipped", wide.crop(Rect{30, 10, 100, 100}), 10, 10},
      {"crop outside", wide.crop(Rect{50, 50, 10, 10}), 0, 0},
      {"crop empty", wide.crop(Rect{0, 0, 0, 5}), 0, 0},
      {"square", wide.square(), 20, 20},
      {"square of tall", markedImage(7, 11).square(), 7, 7},
      {"scale half", wide.scaled(0.5), 20, 10},
      {"scale up", wide.scaled(1.5), 60, 30},
      {"scale tiny", wide.scaled(0.001), 1, 1},
      {"scale zero", wide.scaled(0), 0, 0},
      {"fit wide box", wide.fitWithin(10, 100), 10, 5},
      {"fit tall box", wide.fitWithin(100, 10), 20, 10},
      {"fit larger box", wide.fitWithin(100, 100), 40, 20},
      {"rotate 90", wide.rotated(90), 20, 40},
      {"rotate -90", wide.rotated(-90), 20, 40},
      {"rotate 180", wide.rotated(180), 40, 20},
      {"rotate 45", wide.rotated(45), 43, 43},
      {"empty stays empty", Image().scaled(2), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result.width(), c.width) << c.what;
    EXPECT_EQ(c.result.height(), c.height) << c.what;
  }
  EXPECT_TRUE(wide.fitWithin(100, 100).sameAs(wide));
}

TEST(Image, CropSquareAndRotationMoveThePixelsAsExpected) {
  Image wide = markedImage(40, 20);
  EXPECT_EQ(wide.crop(Rect{15, 5, 10, 10}).pixel(0, 0), kRed);
  EXPECT_EQ(wide.crop(Rect{15, 5, 10, 10}).pixel(9, 9), kBlue);
  Image sq = wide.square();  // columns 10..29
  EXPECT_EQ(sq.pixel(0, 0), kRed);
  EXPECT_EQ(sq.pixel(10, 0), kBlue);
  Image cw = wide.rotated(90);  // clockwise: the red corner goes to the top right
  EXPECT_TRUE(near(cw.pixel(15, 5), kRed, 2));
  EXPECT_TRUE(near(cw.pixel(5, 5), kBlue, 2));
  Image ccw = wide.rotated(-90);
  EXPECT_TRUE(near(ccw.pixel(5, 35), kRed, 2));
  Image tilted = wide.rotated(45);
  EXPECT_EQ(tilted.pixel(0, 0).a, 0);  // corners outside the picture are transparent
}

TEST(Image, MaskAndOverlay) {
  Image picture = Image::solid(10, 10, kGreen);
  // Mask: black left half (shows), white right half (hidden); given at half size to be
  // stretched.
  GdkPixbuf* maskPixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(maskPixbuf, 0xffffffff);
  GdkPixbuf* left = gdk_pixbuf_new_subpixbuf(maskPixbuf, 0, 0, 2, 4);
  gdk_pixbuf_fill(left, 0x000000ff);
  g_object_unref(left);
  Image masked = picture.masked(Image::adopt(maskPixbuf));
  ASSERT_EQ(masked.width(), 10);
  EXPECT_EQ(masked.pixel(1, 5), kGreen);
  EXPECT_EQ(masked.pixel(8, 5).a, 0);
  EXPECT_TRUE(picture.masked(Image()).empty());

  Image overlay = Image::solid(2, 2, Rgba{255, 0, 0, 128});
  Image both = picture.overlaid(overlay);
  ASSERT_EQ(both.width(), 10);
  EXPECT_TRUE(near(both.pixel(9, 9), Rgba{128, 127, 0, 255}, 3));
  EXPECT_TRUE(picture.overlaid(Image()).sameAs(picture));
}

TEST(Image, PngRoundTripIsExactAndJpegIsClose) {
  Image source = markedImage(16, 12, true);
  auto png = source.encodePng();
  ASSERT_TRUE(png);
  auto back = Image::decode(*png);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width(), 16);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(back->pixel(x, y), source.pixel(x, y));
  }
  Image translucent = Image::solid(3, 3, Rgba{10, 20, 30, 40});
  EXPECT_EQ(Image::decode(*translucent.encodePng())->pixel(1, 1), (Rgba{10, 20, 30, 40}));

  Image photo = markedImage(64, 64);
  auto high = photo.encodeJpeg(100);
  auto low = photo.encodeJpeg(5);
  ASSERT_TRUE(high && low);
  EXPECT_LT(low->size(), high->size());
  auto jpegBack = Image::decode(*high);
  ASSERT_TRUE(jpegBack);
  EXPECT_TRUE(near(jpegBack->pixel(5, 5), kRed, 10));
  EXPECT_TRUE(near(jpegBack->pixel(50, 50), kBlue, 10));
  EXPECT_FALSE(jpegBack->hasAlpha());
  EXPECT_TRUE(source.encodeJpeg(80));  // alpha is dropped, not refused

  TempDir dir;
  EXPECT_TRUE(photo.savePng(dir.path() / "p.png"));
  EXPECT_FALSE(photo.savePng(dir.path() / "p.png"));  // never replaces unless asked
  EXPECT_TRUE(photo.savePng(dir.path() / "p.png", platform::files::WriteMode::Replace));
  EXPECT_FALSE(Image().encodePng());
}

}  // namespace
