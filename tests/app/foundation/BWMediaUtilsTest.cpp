#include <gtest/gtest.h>

#include <random>

#include "app/content/ContentFixture.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "fixtures/MediaFiles.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class MediaUtils : public ContentFixture {
 protected:
  // Appends an ID3v1 block: title, artist and album fields (30 bytes each, cut) and genre.
  void appendId3v1(const fs::path& path, const std::string& title, const std::string& artist,
                   unsigned char genre) {
    std::string block(128, '\0');
    block.replace(0, 3, "TAG");
    block.replace(3, std::min<size_t>(30, title.size()), title.substr(0, 30));
    block.replace(33, std::min<size_t>(30, artist.size()), artist.substr(0, 30));
    block[127] = static_cast<char>(genre);
    std::string content = readText(path) + block;
    writeText(path, content);
  }
};

TEST_F(MediaUtils, MediaTypeByContentThenExtension) {
  ASSERT_TRUE(makeSong(at("song.MP3")));
  fs::copy_file(at("song.MP3"), at("readme.txt"));
  ASSERT_TRUE(makeSplitVideo(at("clip.mov")));
  ASSERT_TRUE(makeSplitVideo(at("clip.mkv")));
  ASSERT_TRUE(splitPicture(10, 10).saveJpeg(at("photo.JPG"), 90));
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
  for (const auto& c : cases) {
    EXPECT_EQ(BWMediaUtils::getMediaType(c.path), c.type) << c.path.value_or("nil");
  }
}

// The files a peer sends, each with the type it must be given: what their bytes hold
// decides, not their names, including media whose decisive bytes lie far into the file
// (a long tag before the first frame, an index at the end) and files of other kinds
// named like media, or media named like other kinds.
TEST_F(MediaUtils, ReceivedFilesAreTypedByWhatTheyHold) {
  std::mt19937 random(7);
  auto noise = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
  };
  auto copy = [&](const std::string& from, const std::string& to) {
    fs::copy_file(at(from), at(to), fs::copy_options::overwrite_existing);
  };
  // An ID3v2.3 tag holding one cover picture of `coverBytes` bytes, before the song's frames.
  auto withCover = [&](const std::string& song, const std::string& name, std::size_t coverBytes) {
    std::string frame =
        std::string("\0image/jpeg\0\x03\0", 14) + "\xFF\xD8\xFF\xE0" + noise(coverBytes - 4);
    std::string tag = "APIC";
    for (int shift : {24, 16, 8, 0}) tag += static_cast<char>((frame.size() >> shift) & 0xff);
    tag += std::string("\0\0", 2) + frame;
    std::string header = std::string("ID3\x03\0\0", 6);
    for (int shift : {21, 14, 7, 0}) header += static_cast<char>((tag.size() >> shift) & 0x7f);
    writeText(at(name), header + tag + readText(at(song)));
  };
  // A file that starts with a ZIP entry header and goes on with compressed-looking bytes.
  auto zip = [&](const std::string& name) {
    std::string entry = std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + std::string(16, '\0') +
                        std::string("\x08\0\0\0", 4) + "word.xml";
    writeText(at(name), entry + noise(150 * 1024));
  };
  // Words in no fixed rhythm (a line repeated over and over is another case, see below).
  const char* words[] = {"nothing", "here",  "is",       "sound", "or",   "pictures,",
                         "just",    "words", "in",       "lines", "of",   "text.",
                         "A",       "list",  "follows:", "and",   "ends."};
  std::string prose;
  while (prose.size() < 100 * 1024) {
    prose += words[random() % std::size(words)];
    prose += random() % 9 ? " " : "\n";
  }

  ASSERT_TRUE(makeSong(at("song.mp3")));
  copy("song.mp3", "song.dat");
  withCover("song.mp3", "covered.mp3", 2 * 1024 * 1024);
  copy("covered.mp3", "covered.bin");
  withCover("song.mp3", "tagged.dat", 300 * 1024);
  ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=duration=1 -c:a aac '" + at("raw.aac").string() + "'"));
  copy("raw.aac", "raw.bin");
  ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=duration=1 -c:a aac '" + at("song.m4a").string() + "'"));
  // A second of noise at the finest quality puts the index, written last, past the first MiB.
  ASSERT_TRUE(
      runFfmpeg("-f lavfi -i 'testsrc=s=320x240:d=1,noise=alls=100:allf=t' -c:v mpeg4 "
                "-q:v 1 '" +
                at("long.mp4").string() + "'"));
  ASSERT_GT(fs::file_size(at("long.mp4")), 1024u * 1024u);
  copy("long.mp4", "clip.jpg");
  ASSERT_TRUE(makeSplitVideo(at("clip.mov")));
  ASSERT_TRUE(makeSplitVideo(at("clip.mkv")));
  ASSERT_TRUE(makeSplitVideo(at("clip.ts")));
  copy("clip.ts", "clip.bin");
  ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=s=64x64:d=1 -c:v mpeg2video -f vob '" +
                        at("clip.mpg").string() + "'"));
  ASSERT_TRUE(splitPicture(40, 20).saveJpeg(at("photo.jpg"), 90));
  copy("photo.jpg", "photo.mp4");
  copy("photo.jpg", "photo.mp3");
  ASSERT_TRUE(splitPicture(40, 20).savePng(at("photo.png")));
  copy("photo.png", "photo.txt");
  ASSERT_TRUE(
      runFfmpeg("-f lavfi -i testsrc=s=64x64 -frames:v 1 '" + at("photo.gif").string() + "'"));
  ASSERT_TRUE(
      runFfmpeg("-f lavfi -i testsrc=s=64x64 -frames:v 1 '" + at("photo.webp").string() + "'"));
  // A still picture in the ISO box format: a type box and item boxes, no movie box.
  writeText(at("photo.heic"), std::string("\0\0\0\x18"
                                          "ftypheic\0\0\0\0mif1heic",
                                          24) +
                                  std::string("\0\0\0\x0c"
                                              "meta\0\0\0\0",
                                              12) +
                                  std::string("\0\0\x10\x08"
                                              "mdat",
                                              8) +
                                  noise(4096));
  writeText(at("paper.pdf"),
            "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Length 153600 /Filter "
            "/FlateDecode >>\nstream\n" +
                noise(150 * 1024) + "\nendstream\nendobj\n%%EOF\n");
  writeText(at("small.pdf"), "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n");
  copy("small.pdf", "small.mp3");
  zip("report.docx");
  copy("report.docx", "sheet.xlsx");
  copy("report.docx", "archive.zip");
  writeText(at("card.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\nEND:VCARD\r\n");
  writeText(at("notes.txt"), prose);
  writeText(at("notes.md"), prose);
  writeText(at("short.c"), "int main(void) { return 0; }\n");
  writeText(at("blob.bin"), noise(250 * 1024));
  writeText(at("blob2.bin"), noise(100 * 1024));
  writeText(at("blob3"), noise(20 * 1024));
  writeText(at("empty.mp3"), "");
  fs::create_directory(at("folder.mp4"));

  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {
      {"song.mp3", 1},      {"song.dat", 1},     {"covered.mp3", 1},   {"covered.bin", 1},
      {"tagged.dat", 1},    {"raw.aac", 1},      {"raw.bin", 1},       {"song.m4a", 1},
      {"long.mp4", 3},      {"clip.jpg", 3},     {"clip.mov", 3},      {"clip.mkv", 2},
      {"clip.ts", 2},       {"clip.bin", 2},     {"clip.mpg", 2},      {"photo.jpg", 4},
      {"photo.mp4", 999},   {"photo.mp3", 999},  {"photo.png", 4},     {"photo.txt", 10},
      {"photo.gif", 4},     {"photo.webp", 999}, {"photo.heic", 999},  {"paper.pdf", 9},
      {"small.pdf", 9},     {"small.mp3", 999},  {"report.docx", 6},   {"sheet.xlsx", 7},
      {"archive.zip", 999}, {"card.vcf", 5},     {"notes.txt", 10},    {"notes.md", 999},
      {"short.c", 999},     {"blob.bin", 999},   {"blob2.bin", 999},   {"blob3", 999},
      {"empty.mp3", 999},   {"folder.mp4", 999}, {"missing.mp3", 999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWMediaUtils::getMediaType(at(c.name).string()), c.type) << c.name;
  }
}

// Bytes that only look like sound to a demuxer scanning for frames: the frames of a song
// stored uncompressed in an archive, and a line of text repeated until its letters fall
// into the rhythm of raw AMR frames. Neither file is a song.
TEST_F(MediaUtils, AnArchiveOfASongOrARepeatedLineIsNoSong) {
  ASSERT_TRUE(makeSong(at("song.mp3")));
  const std::string song = readText(at("song.mp3"));
  // One stored entry: a ZIP entry header, the song's bytes as they are.
  writeText(at("album.zip"), std::string("PK\x03\x04\x0A\0\0\0\0\0", 10) + std::string(16, '\0') +
                                 std::string("\x08\0\0\0", 4) + "song.mp3" + song);
  std::string repeated;
  while (repeated.size() < 100 * 1024) repeated += "Nothing here is sound or pictures; just words.\n";
  writeText(at("notes.md"), repeated);
  writeText(at("notes.txt"), repeated);

  EXPECT_EQ(BWMediaUtils::getMediaType(at("album.zip").string()), 999);
  EXPECT_EQ(BWMediaUtils::getMediaType(at("notes.md").string()), 999);
  EXPECT_EQ(BWMediaUtils::getMediaType(at("notes.txt").string()), 10);
}

TEST_F(MediaUtils, Id3v2TagsWithLatin1Repair) {
  ASSERT_TRUE(makeSong(at("plain.mp3")));
  ASSERT_TRUE(splitPicture(40, 30).savePng(at("cover.png")));
  // "\xC4\xE3\xBA\xC3" is GB 18030 for "ni hao"; written by an old tagger as Latin-1
  // characters, it is read back as those characters and repaired.
  const std::string latin1Mojibake = "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83";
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
  appendId3v1(at("odd.mp3"), "a\x01" "b\n", "\xFF\xFF", 0);
  BWMediaUtils odd(at("odd.mp3").string());
  EXPECT_EQ(odd.title(), "a b");
  EXPECT_FALSE(odd.artist());
  EXPECT_EQ(odd.genre(), "Blues");

  ASSERT_TRUE(makeSong(at("Untagged Song.mp3")));
  EXPECT_EQ(BWMediaUtils(at("Untagged Song.mp3").string()).title(), "Untagged Song");
  BWMediaUtils none(std::nullopt);
  EXPECT_FALSE(none.title());
  EXPECT_EQ(none.duration(), 0);
}

// A title tag that claims UTF-8 but is not is repaired and kept, never given up for the file's
// name: a faulty byte in UTF-8 text becomes U+FFFD; a text of no UTF-8 at all is Latin-1.
TEST_F(MediaUtils, ATitleOfInvalidUtf8IsRepairedAndKept) {
  // An ID3v2.4 tag of one TIT2 frame in UTF-8 (encoding 3), before the song's frames.
  const auto syncsafe = [](std::size_t n) {
    return std::string{static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                       static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
  };
  ASSERT_TRUE(makeSong(at("bare.mp3")));
  const std::string song = readText(at("bare.mp3"));
  const struct {
    const char* name;
    std::string bytes;
    std::string title;
  } cases[] = {
      {"latin1.mp3", "Caf\xE9 cr\xE8me", "Caf\xC3\xA9 cr\xC3\xA8me"},
      {"faulty.mp3", "Caf\xC3\xA9 \xFF!", "Caf\xC3\xA9 \xEF\xBF\xBD!"},
      {"fine.mp3", "Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const std::string frame =
        "TIT2" + syncsafe(c.bytes.size() + 1) + std::string(2, '\0') + "\x03" + c.bytes;
    writeText(at(c.name), "ID3\x04" + std::string(2, '\0') + syncsafe(frame.size()) + frame + song);
    EXPECT_EQ(BWMediaUtils(at(c.name).string()).title(), c.title) << c.name;
  }
  // The same in a Vorbis comment (FLAC).
  ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=440:duration=1 -metadata title='Na\xEFve' '" +
                        at("latin1.flac").string() + "'"));
  EXPECT_EQ(BWMediaUtils(at("latin1.flac").string()).title(), "Na\xC3\xAFve");
}

TEST_F(MediaUtils, TagTextsAreBoundedValidText) {
  const std::string longTitle(1000, 'x');
  ASSERT_TRUE(makeSong(at("long.mp3"), "-id3v2_version 3 -metadata title=" + longTitle));
  auto title = BWMediaUtils(at("long.mp3").string()).title();
  ASSERT_TRUE(title);
  EXPECT_EQ(title->size(), BWMediaUtils::kMaxTagTextBytes);

  EXPECT_EQ(BWMediaUtils::cleanTagText("  a\tb\x7f "), "a b");
  // C1 controls and bidi controls, which take more than one byte, go as well.
  EXPECT_EQ(BWMediaUtils::cleanTagText("a\xC2\x92z \xE2\x80\xAE"
                                       "evil\xE2\x81\xA9"),
            "a z  evil");
  EXPECT_EQ(BWMediaUtils::cleanTagText("\xC2\xA0"
                                       "caf\xC3\xA9 \xF0\x9F\x8E\xB5"),
            "\xC2\xA0"
            "caf\xC3\xA9 \xF0\x9F\x8E\xB5");  // other characters stay
  EXPECT_FALSE(BWMediaUtils::cleanTagText(" \r\n "));
  EXPECT_EQ(BWMediaUtils::cleanTagText("x\xC3"), "x\xEF\xBF\xBD");  // invalid UTF-8 replaced
  std::string cut = *BWMediaUtils::cleanTagText(std::string(255, 'a') + "\xE4\xBD\xA0");
  EXPECT_EQ(cut, std::string(255, 'a'));  // never half a character
  EXPECT_EQ(BWMediaUtils::repairLatin1Text("plain"), "plain");
  EXPECT_EQ(BWMediaUtils::id3v1GenreName(127), "Drum & Bass");
  EXPECT_FALSE(BWMediaUtils::id3v1GenreName(128));
}

}  // namespace
