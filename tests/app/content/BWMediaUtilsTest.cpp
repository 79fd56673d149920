/*
 * Builds real songs, videos and pictures in the fixture's temporary folder and checks what
 * BWMediaUtils makes of them: a numeric media type per path, and title, artist, album, genre,
 * cover and duration per song. The tag tests go from ID3v2 tags written by ffmpeg, to an ID3v1
 * block appended by hand, to the static text helpers called directly. Chinese text is spelled as
 * byte escapes, so each test shows exactly which encoding goes in and which UTF-8 must come out.
 */
#include <gtest/gtest.h>

#include "app/content/BWMediaUtils.h"
#include "app/content/ContentFixture.h"
#include "fixtures/MediaFiles.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class MediaUtils : public ContentFixture {
 protected:
  // Appends an ID3v1 block: title, artist and album fields (30 bytes each, cut) and genre.
  void appendId3v1(const fs::path& path, const std::string& title, const std::string& artist,
                   unsigned char genre) {
    // ID3v1 is a fixed block of 128 bytes: the title starts at 3, the artist at 33, the genre is
    // byte 127. Zero filling ends short fields and leaves bytes 63 to 126 empty, so the album
    // reads as absent.
    std::string block(128, '\0');
    block.replace(0, 3, "TAG");
    // As many bytes are taken out as are put in, so the block stays 128 long; otherwise the artist
    // and genre offsets would shift.
    block.replace(3, std::min<size_t>(30, title.size()), title.substr(0, 30));
    block.replace(33, std::min<size_t>(30, artist.size()), artist.substr(0, 30));
    block[127] = static_cast<char>(genre);
    // Readers look for the block in the last 128 bytes of the file, so it has to follow the audio.
    std::string content = readText(path) + block;
    writeText(path, content);
  }
};

TEST_F(MediaUtils, MediaTypeByContentThenExtension) {
  ASSERT_TRUE(makeSong(at("song.MP3")));
  // Song bytes under a text name: type 1 can only come from the content, as notes.txt with plain
  // text gives 10.
  fs::copy_file(at("song.MP3"), at("readme.txt"));
  ASSERT_TRUE(makeSplitVideo(at("clip.mov")));
  ASSERT_TRUE(makeSplitVideo(at("clip.mkv")));
  ASSERT_TRUE(splitPicture(10, 10).saveJpeg(at("photo.JPG"), 90));
  // Plain text carries no media signature, so these names are judged by extension, in either case
  // of letters. Unlisted ones give 999: slides.ppt does, while ppsx and pptm give 8.
  for (const char* name : {"contact.vcf", "notes.txt", "slides.ppt", "slides.ppsx", "archive.zip",
                           "report.DOCX", "sheet.xlsb", "paper.pdf", "noext", "deck.pptm"}) {
    writeText(at(name), "some text\n");
  }
  writeText(documents() / "stored.vcf", "BEGIN:VCARD\n");
  struct Case {
    std::optional<std::string> path;
    int32_t type;
  } cases[] = {
      {at("song.MP3").string(), 1},    {at("readme.txt").string(), 1},
      {at("clip.mov").string(), 3},    {at("clip.mkv").string(), 2},
      {at("photo.JPG").string(), 4},   {at("contact.vcf").string(), 5},
      {at("notes.txt").string(), 10},  {at("slides.ppt").string(), 999},
      {at("slides.ppsx").string(), 8}, {at("deck.pptm").string(), 8},
      {at("archive.zip").string(), 999}, {at("report.DOCX").string(), 6},
      {at("sheet.xlsb").string(), 7},  {at("paper.pdf").string(), 9},
      {at("noext").string(), 999},     {at("missing.png").string(), 4},
      {std::string("NSDocumentDirectory:/stored.vcf"), 5}, {std::nullopt, 999},
  };
  // missing.png is never created, so its 4 comes from the name alone.
  for (const auto& c : cases) {
    EXPECT_EQ(BWMediaUtils::getMediaType(c.path), c.type) << c.path.value_or("nil");
  }
}

TEST_F(MediaUtils, Id3v2TagsWithLatin1Repair) {
  ASSERT_TRUE(makeSong(at("plain.mp3")));
  ASSERT_TRUE(splitPicture(40, 30).savePng(at("cover.png")));
  // "\xC4\xE3\xBA\xC3" is GB 18030 for "ni hao"; written by an old tagger as Latin-1
  // characters, it is read back as those characters and repaired.
  const std::string latin1Mojibake = "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83";
  // Stream copy keeps the cover picture at its 40 by 30 pixels, which the thumbnail check relies
  // on.
  ASSERT_TRUE(runFfmpeg("-i '" + at("plain.mp3").string() + "' -i '" + at("cover.png").string() +
                        "' -map 0 -map 1 -c copy -id3v2_version 3 -metadata title='" +
                        latin1Mojibake + "' -metadata artist='Caf\xC3\xA9' -metadata album=Rec "
                        "-metadata genre=Jazz '" + at("tagged.mp3").string() + "'"));
  BWMediaUtils tags(at("tagged.mp3").string());
  EXPECT_EQ(tags.title(), "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(tags.artist(), "Caf\xC3\xA9");  // not valid GB 18030: kept
  EXPECT_EQ(tags.album(), "Rec");
  EXPECT_EQ(tags.genre(), "Jazz");
  ASSERT_TRUE(tags.thumbnail());
  EXPECT_EQ(tags.thumbnail()->width(), 40);  // the cover as it is, not scaled
  EXPECT_NEAR(tags.duration(), 1.0, 0.1);
}

TEST_F(MediaUtils, Id3v1BlockWhenThereAreNoOtherTags) {
  ASSERT_TRUE(makeSong(at("old.mp3")));
  const std::string title30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // fills the field
  // The artist is raw GB 18030 here, not UTF-8, since ID3v1 does not state an encoding.
  appendId3v1(at("old.mp3"), title30, "\xC4\xE3\xBA\xC3", 17);
  BWMediaUtils old(at("old.mp3").string());
  EXPECT_EQ(old.title(), title30);
  EXPECT_EQ(old.artist(), "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_FALSE(old.album());
  EXPECT_EQ(old.genre(), "Rock");

  ASSERT_TRUE(makeSong(at("nogenre.mp3")));
  appendId3v1(at("nogenre.mp3"), "T", "A", 255);
  EXPECT_FALSE(BWMediaUtils(at("nogenre.mp3").string()).genre());

  // Untrusted bytes: control characters become blanks, undecodable fields are absent.
  ASSERT_TRUE(makeSong(at("odd.mp3")));
  // The literal is split because \x01b would be read as one hex escape. The inner control byte
  // becomes a blank and the final newline is trimmed, giving "a b"; genre 0 is a real genre, not a
  // missing one.
  appendId3v1(at("odd.mp3"), "a\x01" "b\n", "\xFF\xFF", 0);
  BWMediaUtils odd(at("odd.mp3").string());
  EXPECT_EQ(odd.title(), "a b");
  EXPECT_FALSE(odd.artist());
  EXPECT_EQ(odd.genre(), "Blues");

  ASSERT_TRUE(makeSong(at("Untagged Song.mp3")));
  // Without a title tag the file name, less its extension, serves as title.
  EXPECT_EQ(BWMediaUtils(at("Untagged Song.mp3").string()).title(), "Untagged Song");
  BWMediaUtils none(std::nullopt);
  EXPECT_FALSE(none.title());
  EXPECT_EQ(none.duration(), 0);
}

TEST_F(MediaUtils, TagTextsAreBoundedValidText) {
  const std::string longTitle(1000, 'x');
  ASSERT_TRUE(makeSong(at("long.mp3"), "-id3v2_version 3 -metadata title=" + longTitle));
  auto title = BWMediaUtils(at("long.mp3").string()).title();
  ASSERT_TRUE(title);
  EXPECT_EQ(title->size(), BWMediaUtils::kMaxTagTextBytes);

  EXPECT_EQ(BWMediaUtils::cleanTagText("  a\tb\x7f "), "a b");
  EXPECT_FALSE(BWMediaUtils::cleanTagText(" \r\n "));
  EXPECT_EQ(BWMediaUtils::cleanTagText("x\xC3"), "x\xEF\xBF\xBD");  // invalid UTF-8 replaced
  // The input is 255 + 3 = 258 bytes; the last character does not fit and is dropped whole.
  std::string cut = *BWMediaUtils::cleanTagText(std::string(255, 'a') + "\xE4\xBD\xA0");
  EXPECT_EQ(cut, std::string(255, 'a'));  // never half a character
  EXPECT_EQ(BWMediaUtils::repairLatin1Text("plain"), "plain");
  // 127 and 128 sit on either side of the end of the genre list.
  EXPECT_EQ(BWMediaUtils::id3v1GenreName(127), "Drum & Bass");
  EXPECT_FALSE(BWMediaUtils::id3v1GenreName(128));
}

}  // namespace
