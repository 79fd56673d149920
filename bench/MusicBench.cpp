// The music library and song export against plain tools on the same files.
// Targets: the scan of 5,000 tracks (MP3, FLAC and M4A with tags and covers) in no more than
// 1.5 times a plain TagLib loop reading the same fields and durations (ffprobe per file is
// printed for reference, measured on a sample); exporting a 50 MiB MP3 in no more than 1.3
// times `cp` plus an fsync of the copy; 5,000 songs listed adding no more than 32 MiB of
// resident memory.
//
// The tracks are made once into build/bench-data/music-<count> (or $BRINDLOW_BENCH_DATA): one
// song of each kind made with ffmpeg, copied under 50 folders. Options: --count=N (5000).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "app/content/BWMediaQueryLoader.h"
#include "platform/music/MusicLibrary.h"
#include "platform/paths/AppHome.h"
#include "platform/music/SongExport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long rssKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

fs::path dataRoot() {
  if (const char* env = std::getenv("BRINDLOW_BENCH_DATA")) return env;
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data";
}

bool makeLibrary(const fs::path& folder, int count) {
  if (fs::exists(folder / "done")) return true;
  fs::create_directories(folder / "src");
  const std::string src = (folder / "src").string();
  const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
  if (!sh(ff + "-f lavfi -i color=c=red:s=300x300 -frames:v 1 " + src + "/cover.jpg")) return false;
  const std::string in = "-f lavfi -i sine=duration=30 -i " + src + "/cover.jpg -map 0:a -map 1:v -c:v copy "
                         "-disposition:v attached_pic -metadata title=Song -metadata artist=Artist -metadata album=Album ";
  if (!sh(ff + in + "-c:a libmp3lame " + src + "/a.mp3") || !sh(ff + in + "-c:a flac " + src + "/a.flac") ||
      !sh(ff + in + "-c:a aac " + src + "/a.m4a")) {
    return false;
  }
  const char* kinds[] = {"mp3", "flac", "m4a"};
  for (int i = 0; i < count; ++i) {
    const fs::path dir = folder / "lib" / ("folder-" + std::to_string(i % 50));
    fs::create_directories(dir);
    const char* kind = kinds[i % 3];
    fs::copy_file(folder / "src" / (std::string("a.") + kind), dir / ("song-" + std::to_string(i) + "." + kind),
                  fs::copy_options::overwrite_existing);
  }
  std::ofstream(folder / "done") << count;
  return true;
}

std::vector<fs::path> filesBelow(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

void row(const char* what, double ours, double theirs, double target) {
  const double ratio = ours / theirs;
  std::printf("%-34s %9.3f s  %9.3f s  %6.2f  (target <= %.2f)  %s\n", what, ours, theirs, ratio, target,
              ratio <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  int count = 5000;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--count=", 0) == 0) count = std::atoi(argv[i] + 8);
  }
  const fs::path folder = dataRoot() / ("music-" + std::to_string(count));
  if (!makeLibrary(folder, count)) {
    std::fprintf(stderr, "could not make the tracks (ffmpeg)\n");
    return 1;
  }
  const fs::path library = folder / "lib";
  const std::vector<fs::path> files = filesBelow(library);
  // Both sides find the files in the page cache.
  for (const auto& f : files) std::ifstream(f, std::ios::binary).ignore(1 << 20);

  std::printf("%-34s %11s  %11s  %6s\n", "", "brindlow", "reference", "ratio");
  auto start = Clock::now();
  auto scanned = platform::music::MusicLibrary::scan(library);
  const double scan = seconds(start);
  start = Clock::now();
  std::size_t fields = 0;
  for (const auto& f : files) {
    TagLib::FileRef ref(f.c_str(), true, TagLib::AudioProperties::Fast);
    if (!ref.file() || !ref.tag() || !ref.audioProperties()) continue;
    fields += ref.tag()->title().size() + ref.tag()->artist().size() + ref.tag()->album().size() +
              ref.tag()->genre().size() + ref.tag()->comment().size() + ref.tag()->track() +
              static_cast<std::size_t>(ref.audioProperties()->lengthInMilliseconds());
  }
  const double plain = seconds(start);
  std::printf("(%zu songs scanned, %zu files, checksum %zu)\n", scanned->songs().size(), files.size(), fields);
  row("scan of the library", scan, plain, 1.5);
  // ffprobe per file, on a sample of 50, scaled.
  start = Clock::now();
  const std::size_t sample = std::min<std::size_t>(50, files.size());
  for (std::size_t i = 0; i < sample; ++i) {
    sh("ffprobe -v error -show_entries format=duration:format_tags=title,artist,album '" + files[i].string() +
       "' >/dev/null 2>&1");
  }
  std::printf("%-34s %9.3f s (ffprobe per file, %zu files scaled)\n", "  reference: ffprobe",
              seconds(start) / static_cast<double>(sample) * static_cast<double>(files.size()), sample);

  // A 50 MiB MP3: the frames of the 30 s song repeated (a concatenation of MPEG frames is
  // an MPEG stream), behind the song's ID3v2 tag.
  const fs::path big = folder / "big.mp3";
  if (!fs::exists(big)) {
    std::ofstream out(big, std::ios::binary);
    std::ifstream tagged(folder / "src" / "a.mp3", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(tagged)), {});
    auto span = platform::music::findMpegAudio(folder / "src" / "a.mp3");
    out << bytes.substr(0, span->begin);
    const std::string frames = bytes.substr(span->begin, span->end - span->begin);
    while (static_cast<std::size_t>(out.tellp()) < (50u << 20)) out << frames;
  }
  std::ifstream(big, std::ios::binary).ignore(64 << 20);
  start = Clock::now();
  const auto id3v2 = platform::music::buildId3v2(platform::music::readId3Source(big));
  const bool exported = platform::music::writeExport(big, folder / "exported.mp3", id3v2, {});
  const double exportTime = seconds(start);
  fs::remove(folder / "copied.mp3");
  start = Clock::now();
  sh("cp '" + big.string() + "' '" + (folder / "copied.mp3").string() + "' && sync '" +
     (folder / "copied.mp3").string() + "'");
  const double copyTime = seconds(start);
  if (!exported) std::printf("export failed\n");
  row("export of a 50 MiB MP3", exportTime, copyTime, 1.3);

  // Memory of the listed songs.
  platform::music::MusicLibrary::setFolder(library);
  platform::AppHome::setRoot(folder / "home");  // the local songs' table: empty, of its own
  platform::AppHome::ensureFolders();
  const long before = rssKiB();
  auto loader = std::make_shared<BWMediaQueryLoader>("en");
  loader->loadNow();
  const long after = rssKiB();
  std::printf("%-34s %9.1f MiB for %zu songs (target <= 32 MiB)  %s\n", "songs listed: added RSS",
              static_cast<double>(after - before) / 1024.0, loader->medias().size(),
              (after - before) <= 32 * 1024 ? "met" : "NOT met");
  return 0;
}
