/*
 * Runs the song exporter over small files made on the spot and checks what it writes, byte by byte
 * and through TagLib. One temporary folder, made before the first test and shared by the suite,
 * holds an untagged song, a tagged one and its cover; the tests read these and put their own files
 * beside them. Control follows an export: find where the audio starts and ends, read the source's
 * tags, build new tag blocks, then write them around the audio. Failed exports must leave no
 * output.
 */
#include "platform/music/SongExport.h"

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "fixtures/SongFiles.h"
#include "fixtures/TempDir.h"
#include "platform/media/TextDecoding.h"

namespace fs = std::filesystem;
using namespace platform::music;
using namespace testing_support;

class SongExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new TempDir();
    ASSERT_TRUE(makeCoverJpeg(root->path() / "cover.jpg"));
    ASSERT_TRUE(makeTaggedSong(root->path() / "raw.mp3", {}, 0));
    ASSERT_TRUE(makeTaggedSong(root->path() / "v24.mp3", {{"title", "夜曲"}, {"artist", "Ann"}}, 4,
                               root->path() / "cover.jpg"));
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  static TempDir* root;
};
TempDir* SongExportTest::root = nullptr;

TEST_F(SongExportTest, AudioSpanSkipsEveryKindOfTagBlock) {
  const std::vector<uint8_t> audio = readBytes(root->path() / "raw.mp3");
  struct Case {
    const char* name;
    std::vector<uint8_t> head, tail;
  };
  // The last four bytes of the ten-byte header give the size of what follows it: 5 here, so the
  // whole block is 15 bytes.
  std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 'T', 'I', 'T', '2', 0};
  std::vector<uint8_t> id3v1(128, 0);
  id3v1[0] = 'T'; id3v1[1] = 'A'; id3v1[2] = 'G';
  // The size is little-endian, so setting its low byte at offset 12 is enough; the three bytes
  // above it stay zero.
  std::vector<uint8_t> ape(32, 0);
  std::copy_n("APETAGEX", 8, ape.begin());
  ape[12] = 32;  // size: the footer alone
  std::vector<uint8_t> lyrics;
  // The six digits count the bytes before them: 11 for LYRICSBEGIN and 5 for hello make 16. The
  // digits and the end mark are not counted, so the block is 31 bytes.
  for (char c : std::string("LYRICSBEGINhello000016LYRICS200")) lyrics.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> twoId3 = id3;
  twoId3.insert(twoId3.end(), id3.begin(), id3.end());
  // ID3v1 has to come last, because it is found at exactly 128 bytes before the end of the file.
  // The other two can be reached only after it has been peeled off.
  std::vector<uint8_t> allTails = ape;
  allTails.insert(allTails.end(), lyrics.begin(), lyrics.end());
  allTails.insert(allTails.end(), id3v1.begin(), id3v1.end());
  const std::vector<Case> cases = {
      {"bare", {}, {}},
      {"id3v2", id3, {}},
      {"two id3v2", twoId3, {}},
      {"id3v1", {}, id3v1},
      {"ape", {}, ape},
      {"lyrics3v2", {}, lyrics},
      {"all", id3, allTails},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = c.head;
    file.insert(file.end(), audio.begin(), audio.end());
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    const fs::path path = root->path() / "span.mp3";
    writeBytes(path, file);
    auto span = findMpegAudio(path);
    ASSERT_TRUE(span.has_value()) << c.name;
    // The end is exclusive and both bounds are file offsets. With two leading tags of 15 bytes the
    // span begins at 30 and ends at 30 plus the audio's length.
    EXPECT_EQ(span->begin, c.head.size()) << c.name;
    EXPECT_EQ(span->end, c.head.size() + audio.size()) << c.name;
  }
  // A leading tag that reaches past the end of the file.
  std::vector<uint8_t> bogus = {'I', 'D', '3', 3, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f, 1, 2, 3};
  // Size bytes hold seven bits each, so four of 0x7f claim 268435455 bytes where three follow.
  writeBytes(root->path() / "bogus.mp3", bogus);
  EXPECT_FALSE(findMpegAudio(root->path() / "bogus.mp3").has_value());
}

TEST_F(SongExportTest, RebuiltId3v2ReadsBackWithTagLib) {
  const Id3Source source = readId3Source(root->path() / "v24.mp3");
  ASSERT_TRUE(source.picture.has_value());
  const std::vector<uint8_t> tag = buildId3v2(source);
  ASSERT_GT(tag.size(), 10u);
  EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "ID3");
  auto span = findMpegAudio(root->path() / "v24.mp3");
  ASSERT_TRUE(span);
  const fs::path out = root->path() / "out.mp3";
  // The empty last block means nothing is written after the audio, so the output is just the new
  // tag and the span.
  ASSERT_TRUE(writeExport(root->path() / "v24.mp3", out, tag, {}));
  const std::vector<uint8_t> source_bytes = readBytes(root->path() / "v24.mp3");
  const std::vector<uint8_t> exported = readBytes(out);
  // This must hold before the comparison below, which takes its length from the exported file and
  // would otherwise run past the source's bytes.
  ASSERT_EQ(exported.size(), tag.size() + (span->end - span->begin));
  EXPECT_TRUE(std::equal(exported.begin() + static_cast<long>(tag.size()), exported.end(),
                         source_bytes.begin() + static_cast<long>(span->begin)));
  TagLib::MPEG::File file(out.c_str());
  ASSERT_TRUE(file.hasID3v2Tag());
  EXPECT_EQ(file.ID3v2Tag()->title().to8Bit(true), "夜曲");
  EXPECT_EQ(file.ID3v2Tag()->artist().to8Bit(true), "Ann");
  auto pictures = file.ID3v2Tag()->frameListMap()["APIC"];
  ASSERT_FALSE(pictures.isEmpty());
  auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->picture().size(), source.picture->size());
  EXPECT_FALSE(fs::exists(root->path() / ".out.mp3.part"));
}

TEST_F(SongExportTest, Id3v1IsGb18030AndCutToItsFields) {
  Id3v1Fields fields;
  fields.title = "夜曲";
  fields.artist = std::string(40, 'a');
  fields.track = 7;
  const std::vector<uint8_t> tag = buildId3v1(fields);
  ASSERT_EQ(tag.size(), 128u);
  EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "TAG");
  // The title field is 30 bytes, padded with zeros. The text is cut at the first zero before
  // decoding, or the padding would be part of the result.
  std::string title(tag.begin() + 3, tag.begin() + 33);
  title.resize(title.find('\0'));
  EXPECT_EQ(platform::media::decodeGb18030(title), "夜曲");
  EXPECT_EQ(std::string(tag.begin() + 33, tag.begin() + 63), std::string(30, 'a'));
  // ID3v1.1 keeps the track number in the last byte but one.
  EXPECT_EQ(tag[126], 7);
  // With no field set there is no block at all, rather than 128 blank bytes.
  EXPECT_TRUE(buildId3v1(Id3v1Fields{}).empty());
}

TEST_F(SongExportTest, OtherFormatsAreCopiedAndFailuresLeaveNothing) {
  writeText(root->path() / "song.flac", "not really flac, but bytes to copy");
  const fs::path out = root->path() / "copy.flac";
  // The tag blocks passed here must not show up in the copy: this file goes through unchanged.
  ASSERT_TRUE(writeExport(root->path() / "song.flac", out, {1, 2}, {3}));
  EXPECT_EQ(readText(out), "not really flac, but bytes to copy");

  std::string error;
  const fs::path missing = root->path() / "missing-out.mp3";
  EXPECT_FALSE(writeExport(root->path() / "absent.mp3", missing, {}, {}, &error));
  EXPECT_FALSE(error.empty());
  writeText(root->path() / "empty.mp3", "");
  EXPECT_FALSE(writeExport(root->path() / "empty.mp3", missing, {}, {}));
  EXPECT_FALSE(fs::exists(missing));
  // An export told to stop (it took too long) fails like any other and leaves nothing.
  const fs::path stopped = root->path() / "stopped.flac";
  // The callback says stop from its first call on, so the export can't complete.
  EXPECT_FALSE(
      writeExport(root->path() / "song.flac", stopped, {}, {}, &error, [] { return true; }));
  EXPECT_FALSE(fs::exists(stopped));
  for (const auto& entry : fs::directory_iterator(root->path())) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
}
