/*
 * Checks media probing, duration, first frames, cropped scaling, reduced decoding, text conversion
 * and audio tags against files made on the spot. The file tests write their songs, clips and
 * pictures into a temporary folder, with ffmpeg adding what the helpers do not, and pass the paths
 * to the functions under test. Most pictures are red on one half and blue on the other, so a few
 * sampled pixels show whether a result was turned, mirrored or cut in the wrong place. Input that
 * cannot be read must give an empty result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/media/AudioTags.h"
#include "platform/media/ImageFill.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/TextDecoding.h"

namespace fs = std::filesystem;
using platform::Image;
using namespace platform::media;
using namespace testing_support;

namespace {

// Googletest builds a new fixture for each test, so each gets its own folder and names such as
// song.mp3 can be used again without clashing.
class MediaFiles : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir.path() / name; }
  TempDir dir;
};

TEST_F(MediaFiles, TracksDecideWhatIsMediaAndNeverTheName) {
  ASSERT_TRUE(makeSong(at("song.mp3")));
  // The same bytes under a text name: the result must match that of song.mp3.
  fs::copy_file(at("song.mp3"), at("readme.txt"));
  ASSERT_TRUE(makeSplitVideo(at("clip.mp4")));
  ASSERT_TRUE(makeSplitVideo(at("clip.mkv")));
  ASSERT_TRUE(makeSplitVideo(at("clip.avi")));
  ASSERT_TRUE(splitPicture(40, 20).saveJpeg(at("photo.jpg"), 90));
  ASSERT_TRUE(splitPicture(40, 20).savePng(at("photo.png")));
  fs::copy_file(at("photo.jpg"), at("photo.mp4"));
  writeText(at("notes.txt"), "plain text, nothing to play\n");
  writeText(at("doc.pdf"), "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n");
  // Copying both inputs stores the PNG as an attached picture in the ID3 tag. The library lists
  // such a picture as a video stream, so the probe has to tell it from a real track.
  ASSERT_TRUE(runFfmpeg("-i '" + at("song.mp3").string() + "' -i '" + at("photo.png").string() +
                        "' -map 0 -map 1 -c copy -id3v2_version 3 '" +
                        at("covered.mp3").string() + "'"));
  // A folder exists on disk but has no bytes to probe, which is a different failure from a missing
  // file.
  fs::create_directory(at("folder.mp4"));

  // `media` says whether a result is expected at all. The other three are compared only when there
  // is one, so in refused rows they are just filled with false.
  struct Case {
    std::string name;
    bool media;
    bool video;
    bool audio;
    bool compatible;
  } cases[] = {
      {"song.mp3", true, false, true, false},
      {"readme.txt", true, false, true, false},  // audio under any name
      {"covered.mp3", true, false, true, false},  // a cover picture is not a video track
      {"clip.mp4", true, true, false, true},
      {"clip.mkv", true, true, false, false},     // a container the library refuses
      {"clip.avi", true, true, false, false},
      {"photo.jpg", false, false, false, false},  // pictures are never video here
      {"photo.png", false, false, false, false},
      {"photo.mp4", false, false, false, false},
      {"notes.txt", false, false, false, false},
      {"doc.pdf", false, false, false, false},
      {"missing.mp3", false, false, false, false},
      {"folder.mp4", false, false, false, false},
  };
  for (const auto& c : cases) {
    auto tracks = probeTracks(at(c.name));
    ASSERT_EQ(tracks.has_value(), c.media) << c.name;
    // The assertion above has already matched this against the table, so an absent result here is
    // the expected one and has no tracks to compare.
    if (!tracks) continue;
    EXPECT_EQ(tracks->hasVideo, c.video) << c.name;
    EXPECT_EQ(tracks->hasAudio, c.audio) << c.name;
    EXPECT_EQ(tracks->videoLibraryCompatible, c.compatible) << c.name;
  }
}

TEST_F(MediaFiles, DurationInSeconds) {
  ASSERT_TRUE(makeSong(at("song.mp3")));
  auto seconds = mediaDuration(at("song.mp3"));
  ASSERT_TRUE(seconds);
  // MP3 stores sound in whole frames with some padding, so the length is close to one second but
  // not exact.
  EXPECT_NEAR(*seconds, 1.0, 0.1);
  writeText(at("notes.txt"), "text");
  EXPECT_FALSE(mediaDuration(at("notes.txt")));
}

TEST_F(MediaFiles, FirstFrameOfAVideo) {
  ASSERT_TRUE(makeSplitVideo(at("clip.mp4")));
  auto frame = videoFirstFrame(at("clip.mp4"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 160);
  EXPECT_EQ(frame->height(), 80);
  // The colours meet at column 80. Columns 20 and 140 lie well away from the seam, where lossy
  // coding blends them.
  EXPECT_TRUE(isRed(frame->pixel(20, 40)));
  EXPECT_TRUE(isBlue(frame->pixel(140, 40)));
  EXPECT_EQ(videoDisplayRotation(at("clip.mp4")), 0);

  ASSERT_TRUE(makeSong(at("song.mp3")));
  EXPECT_FALSE(videoFirstFrame(at("song.mp3")));
  EXPECT_FALSE(videoFirstFrame(at("missing.mp4")));
}

// Whatever the width, the first frame is whole, to the last pixel of its last row.
TEST_F(MediaFiles, FirstFrameIsWholeWhateverItsWidth) {
  // 242 is 15 x 16 + 2 and 250 is 15 x 16 + 10. Neither ends on a block of 16 pixels, so a
  // conversion that stopped at the last whole block would leave the end of each row wrong.
  for (const auto& [width, height] : {std::pair{242, 16}, {250, 16}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const fs::path video = at("blue-" + size + ".mkv");
    ASSERT_TRUE(makeSolidVideo(video, width, height));
    auto frame = videoFirstFrame(video);
    ASSERT_TRUE(frame) << size;
    ASSERT_EQ(frame->width(), width);
    ASSERT_EQ(frame->height(), height);
    // Counting gives one failure with a total instead of up to 4,000 separate ones.
    int notBlue = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) notBlue += !isBlue(frame->pixel(x, y));
    }
    EXPECT_EQ(notBlue, 0) << size;
  }
}

// A video recorded sideways carries a display rotation; its first frame comes out the
// way players show it (ffmpeg's own rotated output is the reference).
TEST_F(MediaFiles, FirstFrameOfARotatedVideoIsUpright) {
  for (int rotation : {90, 180, 270}) {
    const fs::path video = at("turned" + std::to_string(rotation) + ".mp4");
    ASSERT_TRUE(makeSplitVideo(video, rotation));
    const fs::path reference = at("reference" + std::to_string(rotation) + ".png");
    ASSERT_TRUE(runFfmpeg("-i '" + video.string() + "' -frames:v 1 '" + reference.string() + "'"));
    auto expected = Image::decodeFile(reference);
    ASSERT_TRUE(expected);

    auto frame = videoFirstFrame(video);
    ASSERT_TRUE(frame) << rotation;
    // Only the presence of a rotation is checked, not its value. Without one in the clip, the
    // comparison below would prove nothing about turning.
    EXPECT_NE(videoDisplayRotation(video), 0);
    ASSERT_EQ(frame->width(), expected->width()) << rotation;
    ASSERT_EQ(frame->height(), expected->height()) << rotation;
    // One point in each quarter of the picture, as fractions because a quarter turn swaps width
    // and height. In an 80 x 160 picture (0.2, 0.8) is pixel 16, 128.
    for (auto [x, y] : {std::pair{0.2, 0.2}, {0.8, 0.2}, {0.2, 0.8}, {0.8, 0.8}}) {
      const int px = static_cast<int>(x * frame->width());
      const int py = static_cast<int>(y * frame->height());
      EXPECT_EQ(isRed(frame->pixel(px, py)), isRed(expected->pixel(px, py)))
          << rotation << " at " << px << "," << py;
      EXPECT_EQ(isBlue(frame->pixel(px, py)), isBlue(expected->pixel(px, py)))
          << rotation << " at " << px << "," << py;
    }
  }
}

TEST(ImageFill, CoversTheBoxAndCutsTheOverflowEqually) {
  // 160 x 80 into 80 x 80: factor 1, the middle half kept.
  Image wide = scaleImageToFill(testing_support::splitPicture(160, 80), 80, 80);
  ASSERT_EQ(wide.width(), 80);
  ASSERT_EQ(wide.height(), 80);
  // The kept half is source columns 40 to 119, so column 10 comes from 50 (red) and column 70 from
  // 110 (blue).
  EXPECT_TRUE(isRed(wide.pixel(10, 40)));
  EXPECT_TRUE(isBlue(wide.pixel(70, 40)));

  // 40 x 100 into 80 x 80: factor 2 (80 x 200), the rows 60..140 kept. The picture is
  // turned so its halves are top (red) and bottom (blue).
  Image tall = Image::adopt(gdk_pixbuf_rotate_simple(testing_support::splitPicture(100, 40).pixbuf(),
                                                     GDK_PIXBUF_ROTATE_CLOCKWISE));
  ASSERT_EQ(tall.width(), 40);
  ASSERT_EQ(tall.height(), 100);
  Image filled = scaleImageToFill(tall, 80, 80);
  ASSERT_EQ(filled.width(), 80);
  ASSERT_EQ(filled.height(), 80);
  // Row 10 is row 70 of the enlarged picture and row 35 of the source, in the red half. Row 70 is
  // row 130 enlarged and 65 in the source, in the blue half.
  EXPECT_TRUE(isRed(filled.pixel(40, 10)));
  EXPECT_TRUE(isBlue(filled.pixel(40, 70)));

  // A small picture is enlarged to cover.
  Image small = scaleImageToFill(testing_support::splitPicture(20, 10), 80, 80);
  // 20 x 10 needs factor 8 to fill the height, giving 160 x 80, of which the sides are cut.
  EXPECT_EQ(small.width(), 80);
  EXPECT_EQ(small.height(), 80);

  EXPECT_TRUE(scaleImageToFill(Image(), 80, 80).empty());
  EXPECT_TRUE(scaleImageToFill(wide, 0, 80).empty());
}

TEST_F(MediaFiles, LargePhotoIsDecodedSmallAndUpright) {
  auto jpeg = testing_support::splitPicture(4000, 2000).encodeJpeg(80);
  ASSERT_TRUE(jpeg);
  writeBytes(at("big.jpg"), *jpeg);
  writeBytes(at("turned.jpg"), withExifOrientation(*jpeg, 6));

  auto big = decodeImageFileCovering(at("big.jpg"), 80, 80);
  ASSERT_TRUE(big);
  // Covering 80 x 80 takes at least 160 x 80 of a 2:1 picture. The bound of 79 lets rounding take
  // one pixel off the short side.
  EXPECT_GE(std::min(big->width(), big->height()), 79);
  EXPECT_LE(big->width(), 400);  // reduced while decoded, never the full 4000 x 2000
  EXPECT_GT(big->width(), big->height());

  auto turned = decodeImageFileCovering(at("turned.jpg"), 80, 80);
  ASSERT_TRUE(turned);
  EXPECT_LT(turned->width(), turned->height());  // orientation 6: turned a quarter clockwise
  // A clockwise quarter turn brings the left half, red, to the top.
  EXPECT_TRUE(isRed(turned->pixel(turned->width() / 2, 5)));
  EXPECT_TRUE(isBlue(turned->pixel(turned->width() / 2, turned->height() - 5)));

  writeText(at("bad.jpg"), "not a picture");
  EXPECT_FALSE(decodeImageFileCovering(at("bad.jpg"), 80, 80));
  EXPECT_FALSE(decodeImageFileCovering(at("missing.jpg"), 80, 80));
}

// Conversion is all or nothing: one bad or cut character gives no result, not a partial text.
// Empty input is valid and gives an empty text, which differs from no result.
TEST(TextDecoding, Gb18030AndLatin1) {
  EXPECT_EQ(decodeGb18030("\xC4\xE3\xBA\xC3"), "\xE4\xBD\xA0\xE5\xA5\xBD");  // ni hao
  EXPECT_EQ(decodeGb18030("plain"), "plain");
  EXPECT_EQ(decodeGb18030(""), "");
  EXPECT_FALSE(decodeGb18030("\xC4"));      // cut in the middle of a character
  EXPECT_FALSE(decodeGb18030("a\xFF" "b"));  // not GB 18030 at all

  EXPECT_EQ(toLatin1("Caf\xC3\xA9"), "Caf\xE9");
  EXPECT_FALSE(toLatin1("\xE4\xBD\xA0"));  // beyond U+00FF
  EXPECT_FALSE(toLatin1("\xC3"));          // invalid UTF-8
}

TEST_F(MediaFiles, SongTagsInFileOrder) {
  ASSERT_TRUE(makeSong(at("plain.mp3")));
  ASSERT_TRUE(splitPicture(40, 40).savePng(at("cover.png")));
  ASSERT_TRUE(runFfmpeg("-i '" + at("plain.mp3").string() + "' -i '" + at("cover.png").string() +
                        "' -map 0 -map 1 -c copy -id3v2_version 3 -metadata title=Tune "
                        "-metadata artist=Band -metadata album=Record -metadata genre=Rock '" +
                        at("tagged.mp3").string() + "'"));
  AudioTagSet tags = readAudioTags(at("tagged.mp3"));
  EXPECT_TRUE(tags.id3);
  // Looking up a field that was not read yields an empty string, so a missing tag fails its
  // comparison below instead of throwing.
  std::map<TagField, std::string> texts;
  bool picture = false;
  for (const auto& entry : tags.entries) {
    if (entry.field == TagField::Picture) {
      picture = !entry.data.empty();
    } else {
      texts[entry.field] = entry.text;
    }
  }
  EXPECT_EQ(texts[TagField::Title], "Tune");
  EXPECT_EQ(texts[TagField::Artist], "Band");
  EXPECT_EQ(texts[TagField::Album], "Record");
  EXPECT_EQ(texts[TagField::Genre], "Rock");
  EXPECT_TRUE(picture);

  // No ID3v2 tag: nothing (a trailing ID3v1 block is the caller's).
  EXPECT_TRUE(readAudioTags(at("plain.mp3")).entries.empty());

  ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=duration=1 -c:a aac -metadata title=Song '" +
                        at("song.m4a").string() + "'"));
  AudioTagSet m4a = readAudioTags(at("song.m4a"));
  EXPECT_FALSE(m4a.id3);
  ASSERT_FALSE(m4a.entries.empty());
  // ffmpeg may write an encoder tag of its own, so the number of entries is left open and the
  // title is expected first.
  EXPECT_EQ(m4a.entries.front().text, "Song");

  EXPECT_TRUE(readAudioTags(at("missing.mp3")).entries.empty());
}

}  // namespace
