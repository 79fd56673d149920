// Local thumbnails of large photos against vipsthumbnail on the same files.
// Target: 1,000 photos of 4000 x 3000 turned into 80 x 80 PNG thumbnails at no less than 0.8
// times the rate of `vipsthumbnail -s 80x80 -m centre`, with the thumbnail maker's process
// peaking below 64 MiB of resident memory.
//
// The photos are made once into build/bench-data/photos-4000x3000 (or $BRINDLOW_BENCH_DATA)
// and reused. Each side runs in a process of its own over the same file list, after the files
// have been read once so both find them in the page cache; the peak memory is the child's
// ru_maxrss. Options: --count=N (default 1000).
//
// Run in child mode (--make LIST OUTDIR) the program makes the thumbnails of the files listed
// one per line in LIST, one after the other as the image cache's serial queue does.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "BenchPhotos.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "platform/image/Image.h"

namespace fs = std::filesystem;
using namespace bench_photos;

namespace {

constexpr double kRateTarget = 0.8;
constexpr double kMemoryTargetMiB = 64.0;

// Reads every file once so that both sides find them in the page cache.
std::uint64_t warm(const std::vector<fs::path>& files) {
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
      total += static_cast<std::uint64_t>(in.gcount());
    }
  }
  return total;
}

// ---- child processes ----

struct ChildResult {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
};

ChildResult runChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ChildResult result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return result;
}

// Child mode: the thumbnails of the listed files, each encoded as PNG and written out.
int makeThumbnails(const fs::path& list, const fs::path& outFolder) {
  std::ifstream in(list);
  std::string line;
  int made = 0;
  int failed = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto thumbnail = makeLocalThumbnail(BWFileURL(line));
    if (!thumbnail || thumbnail->width() != kLocalThumbnailSide ||
        thumbnail->height() != kLocalThumbnailSide ||
        !thumbnail->savePng(outFolder / (fs::path(line).stem().string() + ".png"),
                            platform::files::WriteMode::Replace)) {
      ++failed;
      continue;
    }
    ++made;
  }
  if (failed > 0) {
    std::cerr << failed << " thumbnails failed" << std::endl;
    return 1;
  }
  return made > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make") return makeThumbnails(argv[2], argv[3]);

  int count = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--count=", 0) == 0) count = std::max(1, std::atoi(arg.c_str() + 8));
  }
  const fs::path folder = photosFolder();
  if (!ensurePhotos(folder, count)) {
    std::cerr << "could not make the photos in " << folder.string() << std::endl;
    return 1;
  }
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) files.push_back(photoPath(folder, i));
  const std::uint64_t bytes = warm(files);

  const fs::path work = fs::temp_directory_path() / ("brindlow-thumbs-" + std::to_string(getpid()));
  fs::create_directories(work / "ours");
  fs::create_directories(work / "peer");
  {
    std::ofstream list(work / "list");
    for (const auto& file : files) list << file.string() << '\n';
  }

  std::vector<std::string> peerArgs = {"vipsthumbnail", "-s", "80x80", "-m", "centre", "-o",
                                       (work / "peer" / "%s.png").string()};
  for (const auto& file : files) peerArgs.push_back(file.string());
  const ChildResult peer = runChild(peerArgs);
  const ChildResult ours = runChild(
      {"/proc/self/exe", "--make", (work / "list").string(), (work / "ours").string()});
  std::error_code ec;
  fs::remove_all(work, ec);

  std::printf("== local thumbnails: %d photos of %dx%d (%.1f MiB of JPEG) to 80x80 PNG\n", count,
              kPhotoWidth, kPhotoHeight, static_cast<double>(bytes) / (1024.0 * 1024.0));
  if (!peer.ok) {
    std::printf("vipsthumbnail failed to run (install libvips-tools: scripts/setup)\n");
    return 1;
  }
  if (!ours.ok) {
    std::printf("the thumbnail maker failed\n");
    return 1;
  }
  const double ourRate = count / ours.seconds;
  const double peerRate = count / peer.seconds;
  const double ratio = ourRate / peerRate;
  std::printf("rate   value %8.1f photos/s   peer (vipsthumbnail) %8.1f photos/s   ratio %.2f"
              "   target >= %.2f   %s\n",
              ourRate, peerRate, ratio, kRateTarget, ratio >= kRateTarget ? "met" : "MISSED");
  std::printf("memory peak  %6.1f MiB   peer (vipsthumbnail) %6.1f MiB   target < %.0f MiB   %s\n",
              ours.peakMiB, peer.peakMiB, kMemoryTargetMiB,
              ours.peakMiB < kMemoryTargetMiB ? "met" : "MISSED");
  return 0;
}
