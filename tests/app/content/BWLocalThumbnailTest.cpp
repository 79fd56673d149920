/*
 * Checks the thumbnail made for a local URL by writing real pictures, videos and songs to disk and
 * passing their paths, as file URLs, to makeLocalThumbnail. The returned image is judged by its
 * size and by a few pixels of a two-coloured source, which shows cropping and rotation without a
 * stored reference picture. Photo library URLs take another path: they go to a provider that a
 * test installs for the whole process and the fixture removes again.
 */
#include <gtest/gtest.h>

#include "app/content/ContentFixture.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "fixtures/MediaFiles.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class LocalThumbnails : public ContentFixture {
 protected:
  void TearDown() override {
    // The provider is shared by the whole process and may capture a test's local variables by
    // reference, so it has to be gone before the next test runs.
    BWSetAssetThumbnailProvider(nullptr);
    ContentFixture::TearDown();
  }
  std::optional<platform::Image> thumbnailOf(const fs::path& path) {
    return makeLocalThumbnail(BWFileURL(path.string()));
  }
};

// The scheme decides, in either letter case, and it must open the string: a file URL inside an
// https path does not count, nor does a bare path.
TEST_F(LocalThumbnails, LocalUrls) {
  struct Case {
    std::string url;
    bool local;
  } cases[] = {{"file:///var/x.jpg", true},
               {"FILE:///var/x.jpg", true},
               {"assets-library://asset/asset.JPG?id=A&ext=JPG", true},
               {"http://example.com/x.jpg", false},
               {"https://h/file:///x", false},
               {"/var/x.jpg", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(isLocalThumbnailURL(c.url), c.local) << c.url;

  // A literal percent sign must itself be escaped, so %25 in the path becomes %2525. Otherwise
  // decoding would turn it into a lone % and the round trip would name another file.
  const std::string odd = "/tmp/a b/%25/\xE4\xBD\xA0.jpg";
  EXPECT_EQ(BWFileURL(odd), "file:///tmp/a%20b/%2525/%E4%BD%A0.jpg");
  EXPECT_EQ(BWPathOfFileURL(BWFileURL(odd)), odd);
  EXPECT_EQ(BWPathOfFileURL("file://localhost/x"), "/x");
  // An empty host and localhost both mean this machine; a path on any other host cannot be opened
  // here.
  EXPECT_FALSE(BWPathOfFileURL("file://otherhost/x"));
  // A decoded NUL byte would end the path early in C file functions, so such a URL gives no path
  // at all.
  EXPECT_FALSE(BWPathOfFileURL("file:///x%00y"));
  EXPECT_FALSE(BWPathOfFileURL("http://h/x"));
}

// The observable of the picker cells: an 80 x 80 PNG for a JPEG, a PNG and an MP4.
TEST_F(LocalThumbnails, EightyByEightyForPicturesAndVideos) {
  ASSERT_TRUE(splitPicture(640, 480).saveJpeg(at("photo.jpg"), 90));
  ASSERT_TRUE(splitPicture(300, 100).savePng(at("picture.png")));
  ASSERT_TRUE(makeSplitVideo(at("clip.mp4")));
  for (const char* name : {"photo.jpg", "picture.png", "clip.mp4"}) {
    auto thumbnail = thumbnailOf(at(name));
    ASSERT_TRUE(thumbnail) << name;
    // Going through PNG and back checks the size in the encoded bytes, not just that of the image
    // in memory.
    auto png = thumbnail->encodePng();
    ASSERT_TRUE(png) << name;
    auto decoded = platform::Image::decode(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 80) << name;
    EXPECT_EQ(decoded->height(), 80) << name;
    // The middle of a red-left, blue-right picture: both halves show.
    EXPECT_TRUE(isRed(decoded->pixel(15, 40))) << name;
    EXPECT_TRUE(isBlue(decoded->pixel(65, 40))) << name;
  }
}

TEST_F(LocalThumbnails, RotatedPhotoAndVideoAreUpright) {
  // The source is wider than high and split left and right. If the orientation tag were ignored,
  // the colours would still lie side by side and the checks above and below the middle would fail.
  auto jpeg = splitPicture(320, 160).encodeJpeg(90);
  ASSERT_TRUE(jpeg);
  writeBytes(at("turned.jpg"), withExifOrientation(*jpeg, 6));  // a quarter turn clockwise
  auto photo = thumbnailOf(at("turned.jpg"));
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->width(), 80);
  EXPECT_TRUE(isRed(photo->pixel(40, 15)));   // the left half is now on top
  EXPECT_TRUE(isBlue(photo->pixel(40, 65)));

  ASSERT_TRUE(makeSplitVideo(at("turned.mp4"), 90));
  // ffmpeg applies the rotation when it writes the frame, so its picture tells which colour
  // belongs on top. The test therefore needs no assumption about the direction in which 90 turns.
  ASSERT_TRUE(runFfmpeg("-i '" + at("turned.mp4").string() + "' -frames:v 1 '" +
                        at("shown.png").string() + "'"));
  auto shown = platform::Image::decodeFile(at("shown.png"));  // what a player shows
  ASSERT_TRUE(shown);
  // A frame higher than wide proves that the rotation really reached the file; without it the
  // comparison below would mean nothing.
  ASSERT_LT(shown->width(), shown->height());
  const bool redOnTop = isRed(shown->pixel(shown->width() / 2, 10));
  auto video = thumbnailOf(at("turned.mp4"));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->width(), 80);
  EXPECT_EQ(video->height(), 80);
  EXPECT_EQ(isRed(video->pixel(40, 15)), redOnTop);
  EXPECT_EQ(isBlue(video->pixel(40, 65)), redOnTop);
  // When red is not on top, the two checks before this one would also pass for a picture with
  // neither colour. This one demands that exactly one end is red.
  EXPECT_NE(isRed(video->pixel(40, 15)), isRed(video->pixel(40, 65)));  // halves top/bottom
}

TEST_F(LocalThumbnails, SongCoverOtherFilesAndOtherUrls) {
  ASSERT_TRUE(makeSong(at("plain.mp3")));
  ASSERT_TRUE(splitPicture(50, 40).savePng(at("cover.png")));
  // Stream copy keeps the cover's own 50 x 40 pixels, so a width of 50 below shows that no scaling
  // to 80 took place.
  ASSERT_TRUE(runFfmpeg("-i '" + at("plain.mp3").string() + "' -i '" + at("cover.png").string() +
                        "' -map 0 -map 1 -c copy -id3v2_version 3 '" + at("song.mp3").string() + "'"));
  auto cover = thumbnailOf(at("song.mp3"));
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->width(), 50);  // the cover unscaled
  EXPECT_FALSE(thumbnailOf(at("plain.mp3")));

  writeText(at("doc.pdf"), "%PDF-1.4\n");
  EXPECT_FALSE(thumbnailOf(at("doc.pdf")));
  // The extension promises a picture but the content cannot be decoded: the answer is no
  // thumbnail, the same as for a missing file.
  writeText(at("broken.jpg"), "not a picture");
  EXPECT_FALSE(thumbnailOf(at("broken.jpg")));
  EXPECT_FALSE(thumbnailOf(at("missing.jpg")));
  EXPECT_FALSE(makeLocalThumbnail("http://example.com/a.jpg"));
}

TEST_F(LocalThumbnails, PhotoLibraryUrlsGoToTheProvider) {
  const std::string url = "assets-library://asset/asset.JPG?id=A&ext=JPG";
  EXPECT_FALSE(makeLocalThumbnail(url));  // no library installed
  std::string asked;
  // The lambda answers as a photo library would: it notes the URL it was asked for, which must
  // arrive unchanged with its query, and returns nothing for an unknown id. That empty answer must
  // reach the caller.
  BWSetAssetThumbnailProvider([&](const std::string& u) -> std::optional<platform::Image> {
    asked = u;
    if (u.find("id=A") == std::string::npos) return std::nullopt;  // a deleted asset
    return splitPicture(150, 150);
  });
  auto picture = makeLocalThumbnail(url);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 150);  // the library's own thumbnail, unscaled
  EXPECT_EQ(asked, url);
  EXPECT_FALSE(makeLocalThumbnail("assets-library://asset/asset.JPG?id=GONE&ext=JPG"));
}

TEST(ScaleImageToFill, CentredCover) {
  // Filling 80 x 80 from 160 x 80 keeps the full height and cuts 40 columns from each side. Column
  // 5 then comes from source column 45, red, and column 75 from 115, blue; a crop from the left
  // edge would be red throughout.
  platform::Image filled = scaleImageToFill(splitPicture(160, 80), 80, 80);
  ASSERT_EQ(filled.width(), 80);
  ASSERT_EQ(filled.height(), 80);
  EXPECT_TRUE(isRed(filled.pixel(5, 40)));
  EXPECT_TRUE(isBlue(filled.pixel(75, 40)));
}

}  // namespace
