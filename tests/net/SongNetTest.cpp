// Songs sent from the music library between two `brindlow` processes in two network
// namespaces: an MP3 arrives as a rebuilt ID3v2 block and exactly the source's MPEG
// frames (or the frames and an ID3v1 block, for a song with no ID3v2 metadata); other
// formats arrive byte for byte; the library's files are never written.
#include <gtest/gtest.h>

#include <map>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "CliRuns.h"
#include "NetNsTest.h"
#include "fixtures/SongFiles.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
namespace fs = std::filesystem;
using namespace testing_support;

namespace {

using namespace std::chrono_literals;

constexpr auto kLongWait = std::chrono::milliseconds(240s);
const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

// The MPEG frames of an MP3, cut out here independently of the program: after the
// leading ID3v2 tag and before a trailing 128-byte ID3v1 block.
std::string mpegFrames(const std::string& file) {
  std::size_t begin = 0;
  if (file.size() >= 10 && file.compare(0, 3, "ID3") == 0) {
    const auto b = [&](int i) { return static_cast<std::size_t>(static_cast<unsigned char>(file[i])); };
    begin = 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
  }
  std::size_t end = file.size();
  if (end - begin >= 128 && file.compare(end - 128, 3, "TAG") == 0) end -= 128;
  return file.substr(begin, end - begin);
}

std::string ffprobeTag(const fs::path& path, const std::string& tag) {
  const std::string command = "ffprobe -v error -show_entries format_tags=" + tag +
                              " -of default=noprint_wrappers=1:nokey=1 '" + path.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool ffprobeSeesPicture(const fs::path& path) {
  const std::string command = "ffprobe -v error -select_streams v -show_entries stream=codec_name "
                              "-of csv=p=0 '" + path.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return !out.empty();
}

class SongNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(2));
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(mHomes[i].path(), i));
  }

  std::vector<std::string> args(int i, std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary, "--home", mHomes[i].path().string(), "--name", i == 0 ? "Alice" : "Bob",
                                 "--music", music().string(), "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
  fs::path music() const { return mMusic.path() / "Music"; }

  testing_support::TempDir mHomes[2];
  testing_support::TempDir mMusic;
};

TEST_F(SongNetTest, LibrarySongsArriveWithRebuiltTagsAndUntouchedAudio) {
  const fs::path cover = mMusic.path() / "cover.jpg";
  ASSERT_TRUE(makeCoverJpeg(cover));
  fs::create_directories(music() / "Album");
  ASSERT_TRUE(makeTaggedSong(music() / "v23.mp3", {{"title", "夜曲"}, {"artist", "周"}, {"album", "十一月"}}, 3, cover));
  ASSERT_TRUE(makeTaggedSong(music() / "Album" / "v24.mp3", {{"title", "Four"}, {"artist", "Ann"}}, 4));
  ASSERT_TRUE(makeTaggedSong(music() / "v1only.mp3", {}, 0));
  appendId3v1(music() / "v1only.mp3", "\xB0\xA1", "Bee", "");  // GB 18030 "啊"
  ASSERT_TRUE(makeTaggedSong(music() / "slash.mp3", {{"title", "a/../b"}}, 3));
  ASSERT_TRUE(makeTaggedSong(music() / "Album" / "pic.flac", {{"title", "Flac"}, {"artist", "F"}}, 3, cover));
  ASSERT_TRUE(makeTaggedSong(music() / "Album" / "tags.m4a", {{"title", "Mfour"}, {"album", "M"}}));
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(music())) {
    if (entry.is_regular_file()) before[entry.path().string()] = fileBytes(entry.path());
  }

  // The ids as `library music` lists them.
  NsChild list = mNs->spawn(1, args(1, {"library", "music"}));
  const auto listed = list.wait(60s);
  ASSERT_EQ(0, listed.exitCode) << joined(listed.lines);
  std::map<std::string, std::string> idOfName;
  for (const Json::Value& song : named(events(listed.lines), "song")) {
    idOfName[song["name"].asString()] = song["id"].asString();
    EXPECT_EQ(song["source"].asString(), "library");
  }
  ASSERT_EQ(idOfName.size(), 6u) << joined(listed.lines);
  EXPECT_EQ(idOfName.count("啊"), 1u) << "the ID3v1 title read as GB 18030";

  NsChild receive = mNs->spawn(0, args(0, {"receive", "--yes", "--count", "6", "--timeout", "200"}));
  std::vector<std::string> send{"--http-port", "8080", "send", "--timeout", "60"};
  for (const auto& [name, id] : idOfName) {
    send.push_back("--song");
    send.push_back(name == "Four" ? "Four" : id);  // by title or by id
  }
  NsChild sender = mNs->spawn(1, args(1, send));
  const auto sent = sender.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  ASSERT_EQ(0, sent.exitCode) << joined(sent.lines);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);

  // Offers carry the name, the duration in ms and the id of a library song.
  std::map<std::string, fs::path> arrived;
  for (const Json::Value& offer : named(events(received.lines), "offer")) {
    EXPECT_EQ(offer["type"].asString(), "music");
    EXPECT_NEAR(offer["duration"].asInt64(), 1000, 100) << offer["name"].asString();
    const std::string id = offer["item_id"].asString();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.back(), '1');
  }
  for (const Json::Value& result : named(events(received.lines), "result")) {
    ASSERT_TRUE(result["success"].asBool()) << joined(received.lines);
    arrived[result["name"].asString()] = result["path"].asString();
  }
  ASSERT_EQ(arrived.size(), 6u) << joined(received.lines);

  // An MP3 with ID3v2 metadata: the rebuilt tag, then exactly the source's frames.
  for (const auto& [name, source] : std::vector<std::pair<std::string, fs::path>>{
           {"夜曲.mp3", music() / "v23.mp3"}, {"Four.mp3", music() / "Album" / "v24.mp3"}}) {
    ASSERT_TRUE(arrived.count(name)) << name;
    const std::string bytes = fileBytes(arrived[name]);
    ASSERT_EQ(bytes.compare(0, 3, "ID3"), 0) << name;
    EXPECT_NE(bytes.compare(bytes.size() - 128, 3, "TAG"), 0) << name << ": no ID3v1 block";
    EXPECT_EQ(mpegFrames(bytes), mpegFrames(fileBytes(source))) << name;
  }
  {
    TagLib::MPEG::File file(arrived["夜曲.mp3"].c_str());
    ASSERT_TRUE(file.hasID3v2Tag());
    EXPECT_EQ(file.ID3v2Tag()->title().to8Bit(true), "夜曲");
    EXPECT_EQ(file.ID3v2Tag()->artist().to8Bit(true), "周");
    EXPECT_EQ(file.ID3v2Tag()->album().to8Bit(true), "十一月");
    EXPECT_EQ(ffprobeTag(arrived["夜曲.mp3"], "title"), "夜曲");
    EXPECT_TRUE(ffprobeSeesPicture(arrived["夜曲.mp3"]));
  }
  // No ID3v2 metadata: the frames and a new ID3v1 block, in GB 18030.
  {
    ASSERT_TRUE(arrived.count("啊.mp3")) << joined(received.lines);
    const std::string v1 = fileBytes(arrived["啊.mp3"]);
    ASSERT_GE(v1.size(), 128u);
    EXPECT_NE(v1.compare(0, 3, "ID3"), 0);
    EXPECT_EQ(v1.compare(v1.size() - 128, 3, "TAG"), 0);
    EXPECT_EQ(v1.substr(3 + v1.size() - 128, 3), std::string("\xB0\xA1\0", 3));
    EXPECT_EQ(mpegFrames(v1), mpegFrames(fileBytes(music() / "v1only.mp3")));
  }
  // Other formats byte for byte; a title with "/" and ".." arrives as one plain name.
  EXPECT_EQ(fileBytes(arrived["Flac.flac"]), fileBytes(music() / "Album" / "pic.flac"));
  EXPECT_EQ(fileBytes(arrived["Mfour.m4a"]), fileBytes(music() / "Album" / "tags.m4a"));
  bool slashArrived = false;
  for (const auto& [name, path] : arrived) {
    if (name.find("b.mp3") != std::string::npos) {
      EXPECT_EQ(fs::path(path).parent_path().filename(), "music") << path;
      slashArrived = true;
    }
  }
  EXPECT_TRUE(slashArrived);
  // The library was only read.
  for (const auto& [path, bytes] : before) EXPECT_EQ(fileBytes(path), bytes) << path;
}

}  // namespace
