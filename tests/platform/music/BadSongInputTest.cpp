// Hostile song files: oversized and countless tag frames, invalid text, broken FLAC, MP3s
// without audio. Each is skipped or exported without what is wrong, within bounded memory.
#include <gtest/gtest.h>

#include <fstream>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "fixtures/SongFiles.h"
#include "fixtures/TempDir.h"
#include "platform/music/MusicLibrary.h"
#include "platform/music/SongExport.h"

namespace fs = std::filesystem;
using namespace platform::music;
using namespace testing_support;

namespace {

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string syncsafe(uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7f), static_cast<char>((v >> 14) & 0x7f), static_cast<char>((v >> 7) & 0x7f),
          static_cast<char>(v & 0x7f)};
}
// An ID3v2.3 frame.
std::string frame(const std::string& id, const std::string& body) { return id + be32(static_cast<uint32_t>(body.size())) + std::string(2, '\0') + body; }
// An ID3v2.3 tag of the frames.
std::string tag(const std::string& frames) { return std::string("ID3\x03\x00\x00", 6) + syncsafe(static_cast<uint32_t>(frames.size())) + frames; }

class BadSongInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new TempDir();
    ASSERT_TRUE(makeTaggedSong(root->path() / "raw.mp3", {}, 0));
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  static fs::path withTag(const std::string& name, const std::string& id3) {
    const fs::path path = root->path() / name;
    const std::vector<uint8_t> audio = readBytes(root->path() / "raw.mp3");
    std::ofstream out(path, std::ios::binary);
    out << id3;
    out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
    return path;
  }
  static TempDir* root;
};
TempDir* BadSongInput::root = nullptr;

TEST_F(BadSongInput, AHugePictureFrameSkipsTheSongWithoutReadingIt) {
  // A 100 MiB picture frame (written sparse: the header declares it, the bytes are zeros).
  const uint32_t pictureBytes = 100u << 20;
  const fs::path path = root->path() / "hugepic.mp3";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string("ID3\x03\x00\x00", 6) << syncsafe(pictureBytes + 10) << "APIC" << be32(pictureBytes) << std::string(2, '\0');
    out.seekp(pictureBytes, std::ios::cur);
    const std::vector<uint8_t> audio = readBytes(root->path() / "raw.mp3");
    out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
  }
  EXPECT_FALSE(MusicLibrary::readSong(path).has_value());
  EXPECT_FALSE(MusicLibrary::artwork(path).has_value());
  EXPECT_FALSE(readId3Source(path).picture.has_value());
}

TEST_F(BadSongInput, CountlessFramesAndInvalidTextAreCapped) {
  std::string frames;
  for (int i = 0; i < 100000; ++i) frames += frame("TIT3", std::string("\0ab", 3));
  // UTF-16 with an unpaired surrogate, and a text holding NUL inside.
  frames += frame("TPE1", std::string("\x01\xFF\xFE\x00\xD8\x61\x00", 7));
  frames += frame("TIT2", std::string("\0Good", 5));
  const fs::path path = withTag("frames.mp3", tag(frames));
  ASSERT_TRUE(MusicLibrary::readSong(path).has_value());
  const Id3Source source = readId3Source(path);
  EXPECT_LE(source.texts.size(), kMaxExportTextFrames);
  const std::vector<uint8_t> id3v2 = buildId3v2(source);
  EXPECT_LT(id3v2.size(), 1u << 20);
  const fs::path out = root->path() / "frames-out.mp3";
  ASSERT_TRUE(writeExport(path, out, id3v2, {}));
  // What was written is a well-formed tag before the untouched frames.
  TagLib::MPEG::File file(out.c_str());
  ASSERT_TRUE(file.isValid());
  auto span = findMpegAudio(out);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->end - span->begin, readBytes(root->path() / "raw.mp3").size());
}

TEST_F(BadSongInput, BrokenFilesAreNotSongs) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"corrupt.flac", std::string("fLaC\x00\x00\x00\x22", 8) + std::string(20, '\xff')},
      {"tagonly.mp3", tag(frame("TIT2", std::string("\0Only a tag", 11)))},
      {"empty.mp3", ""},
      {"text.m4a", "not an mp4 at all"},
  };
  for (const Case& c : cases) {
    const fs::path path = root->path() / c.name;
    writeText(path, c.bytes);
    EXPECT_FALSE(MusicLibrary::readSong(path).has_value()) << c.name;
  }
  // An MP3 without audio cannot be exported; nothing is left at the target.
  const fs::path target = root->path() / "out-tagonly.mp3";
  EXPECT_FALSE(writeExport(root->path() / "tagonly.mp3", target, {}, {}));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
