#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "fixtures/TempDir.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/ProbeScope.h"

namespace fs = std::filesystem;
using namespace platform::media;
using namespace testing_support;

namespace {

std::set<std::string> splitList(const std::string& list) {
  std::set<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.insert(item);
  return items;
}

// The probe credits a container for a name by the extension lists of the installed
// library: a list of ours that misses one would skip the full probe such a file gets.
TEST(ProbeScope, ContainerExtensionsAreTheInstalledDemuxersOwn) {
  std::set<std::string> theirs;
  for (const std::string& name : splitList(containerDemuxers())) {
    const AVInputFormat* format = av_find_input_format(name.c_str());
    ASSERT_NE(format, nullptr) << name;
    if (format->extensions) {
      for (const std::string& extension : splitList(format->extensions)) theirs.insert(extension);
    }
  }
  EXPECT_EQ(splitList(containerExtensions()), theirs);
}

TEST(ProbeScope, NameAndFirstBytesDecideHowFarTheProbeReads) {
  using namespace std::string_literals;
  std::mt19937 random(3);
  std::string noise(100 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xff);
  const std::string line = "words \xC3\xA9 and more words\r\n";
  std::string prose;
  while (prose.size() < kFullProbeBytes + 1024) prose += line;
  // A binary byte right at the end of what the probe reads, and right after it.
  std::string lastByteBinary = prose.substr(0, kFullProbeBytes - 1) + '\xFF';
  std::string pastTheEndBinary = prose.substr(0, kFullProbeBytes) + '\xFF' + prose;
  // A two-byte character cut by the first read of a file (4 KiB).
  std::string cutCharacter = std::string(4095, 'a') + "\xC3\xA9" + std::string(5000, 'b');

  struct Case {
    std::string name;
    std::string bytes;
    ProbeScope scope;
  } cases[] = {
      // Named like a container: the full probe, whatever the bytes.
      {"song.mp3", noise, ProbeScope::Full},
      {"SONG.Mp3", "plain words\n", ProbeScope::Full},
      {"clip.mp4", "\xFF\xD8\xFF\xE0", ProbeScope::Full},
      {"movie.webm", "%PDF-1.4", ProbeScope::Full},
      // A tag the probe steps over, however long.
      {"song.dat", "ID3\x03\0\0\0\x7F\x7F\x7F"s + noise, ProbeScope::Full},
      // Pictures, documents and archives by their signature.
      {"photo.dat", "\xFF\xD8\xFF\xE1"s + noise, ProbeScope::NotMedia},
      {"photo", "\x89PNG\r\n\x1A\n"s + noise, ProbeScope::NotMedia},
      {"anim.gif", "GIF89a"s + noise, ProbeScope::NotMedia},
      {"photo.webp", "RIFF\x10\0\0\0WEBPVP8 "s + noise, ProbeScope::NotMedia},
      {"cut.bin", "RIFF\x10\0"s, ProbeScope::Bounded},  // shorter than the picture's signature
      {"paper.pdf", "%PDF-1.7\n"s + noise, ProbeScope::NotMedia},
      {"report.docx", "PK\x03\x04"s + noise, ProbeScope::NotMedia},
      {"empty.zip", "PK\x05\x06"s + std::string(18, '\0'), ProbeScope::NotMedia},
      // Plain text, as far as the probe would read.
      {"notes.txt", prose, ProbeScope::NotMedia},
      {"card.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n", ProbeScope::NotMedia},
      {"empty", "", ProbeScope::NotMedia},
      {"past-the-end", pastTheEndBinary, ProbeScope::NotMedia},
      {"cut.txt", cutCharacter, ProbeScope::NotMedia},
      {"last-byte", lastByteBinary, ProbeScope::Bounded},
      // Text a container's probe claims.
      {"voice.txt", "#!AMR\n" + line, ProbeScope::Bounded},
      {"box.txt", "Hey moov along\n" + line, ProbeScope::Bounded},
      // Anything else: the bounded probe.
      {"blob.bin", noise, ProbeScope::Bounded},
      {"sound.wav", "RIFF\x10\0\0\0WAVEfmt "s + noise, ProbeScope::Bounded},
      {"nul.txt", "text\0text"s, ProbeScope::Bounded},
      {"vt.txt", "text\x0Btext", ProbeScope::Bounded},
      {"bad.txt", "caf\xC3(", ProbeScope::Bounded},
      {"latin1.txt", "caf\xE9 au lait", ProbeScope::Bounded},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(probeScopeOf(c.name, c.bytes), c.scope) << c.name;
    // The file is read in pieces: the same answer.
    const fs::path path = dir.path() / c.name;
    writeText(path, c.bytes);
    EXPECT_EQ(probeScopeOf(path), c.scope) << c.name << " as a file";
  }
  EXPECT_EQ(probeScopeOf(dir.path() / "missing.txt"), ProbeScope::Full);
  // Only the file's own name counts: a folder named like a container does not.
  fs::create_directory(dir.path() / "album.mp3");
  writeText(dir.path() / "album.mp3" / "notes", prose);
  EXPECT_EQ(probeScopeOf(dir.path() / "album.mp3" / "notes"), ProbeScope::NotMedia);
}

}  // namespace

TEST(ProbeScope, FirstBytesOfSoundAndFilmAreKnownOthersAreNot) {
  using namespace std::string_literals;
  std::string ts(189, '\0');
  ts[0] = ts[188] = 0x47;
  struct Case {
    std::string head;
    bool media;
  } cases[] = {
      {"ID3\x04\x00"s, true},
      {"\xff\xfb\x90\x64"s, true},  // an MPEG audio frame
      {"\xff\xf1\x50\x80"s, true},  // an ADTS frame
      {"fLaC\x00\x00"s, true},
      {"OggS\x00\x02"s, true},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, true},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "s, false},
      {"\x00\x00\x00\x18" "ftypisom"s, true},
      {"\x00\x00\x00\x18" "ftypM4A "s, true},
      {"\x00\x00\x00\x18" "ftypheic"s, false},
      {"\x1a\x45\xdf\xa3\x01"s, true},
      {"\x00\x00\x01\xba\x44"s, true},
      {ts, true},
      {"%PDF-1.7"s, false},
      {"\x89PNG\r\n\x1a\n"s, false},
      {"PK\x03\x04"s, false},
      {"\xff\xd8\xff\xe0"s, false},  // a JPEG
      {"hello, world"s, false},
      {""s, false},
      {"\xff"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    EXPECT_EQ(platform::media::headLooksLikeAudioOrVideo(c.head), c.media);
  }
}
