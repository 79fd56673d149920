// Scanning the photo library against a plain walk of the same tree.
// Targets, on a library of 10,000 photos in 20 albums with the page cache warm:
//   a rescan with the index warm     <= 1.5 x `find DIR -type f -printf '%i %s %T@\n'`
//   the first scan (EXIF included)   <= 5 x that walk
//   10,000 listed assets             <= 32 MiB more resident memory
//
// The photos (small JPEGs, each with an EXIF date) are made once into
// build/bench-data/photo-library (or $BRINDLOW_BENCH_DATA/photo-library) and reused; the
// index lives in a temporary folder. Options: --count=N (default 10000).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/library/BWAssetsLoader.h"
#include "platform/image/Image.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAlbums = 20;
constexpr double kRescanTarget = 1.5;
constexpr double kFirstScanTarget = 5.0;
constexpr double kMemoryTargetMiB = 32.0;

// A JPEG with an APP1 block whose EXIF sub-IFD holds DateTimeOriginal.
std::vector<std::uint8_t> withDate(std::vector<std::uint8_t> jpeg, int day) {
  auto le16 = [](std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x & 0xff));
    v.push_back(static_cast<std::uint8_t>((x >> 8) & 0xff));
  };
  auto le32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
    le16(v, x & 0xffff);
    le16(v, x >> 16);
  };
  std::vector<std::uint8_t> tiff = {'I', 'I', 0x2a, 0};
  le32(tiff, 8);
  le16(tiff, 1);
  le16(tiff, 0x8769), le16(tiff, 4), le32(tiff, 1), le32(tiff, 26);
  le32(tiff, 0);
  le16(tiff, 1);
  le16(tiff, 0x9003), le16(tiff, 2), le32(tiff, 20), le32(tiff, 44);
  le32(tiff, 0);
  char text[21];
  std::snprintf(text, sizeof text, "2020:%02d:%02d 12:00:00", 1 + day % 12, 1 + day % 28);
  tiff.insert(tiff.end(), text, text + 20);
  std::vector<std::uint8_t> app1 = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<std::uint8_t>((app1.size() - 2) & 0xff);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

bool makeLibrary(const fs::path& root, int count) {
  const fs::path done = root / (".made-" + std::to_string(count));
  if (fs::exists(done)) return true;
  fs::remove_all(root);
  const auto jpeg = platform::Image::solid(64, 48, {200, 120, 40}).encodeJpeg(80);
  if (!jpeg) return false;
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("Album " + std::to_string(i % kAlbums));
    fs::create_directories(folder);
    const auto bytes = withDate(*jpeg, i);
    std::ofstream(folder / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(done) << "";
  return true;
}

template <typename F>
double bestSeconds(int runs, F&& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double residentMiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void row(const char* figure, double value, double reference, double limit, const char* unit) {
  const double ratio = reference > 0 ? value / reference : value;
  std::printf("%-34s %10.3f %s  %10.3f  %6.2f  <= %.2f  %s\n", figure, value, unit, reference,
              ratio, limit, ratio <= limit ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--count=", 0) == 0) count = std::max(1, std::atoi(arg.c_str() + 8));
  }
  const char* dataEnv = std::getenv("BRINDLOW_BENCH_DATA");
  const fs::path data = dataEnv ? fs::path(dataEnv)
                                : fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data";
  const fs::path root = data / "photo-library";
  if (!makeLibrary(root, count)) {
    std::cerr << "cannot make the library below " << root << "\n";
    return 1;
  }
  char pattern[] = "/tmp/brindlow-photobench-XXXXXX";
  const fs::path scratch = mkdtemp(pattern);

  // The reference walk, page cache warm (its first run warms it). Each figure is the best of
  // several runs: on a shared machine single runs vary by half.
  const std::string find = "find '" + root.string() + "' -type f -printf '%i %s %T@\\n' >/dev/null";
  bool walked = true;
  const double walk = bestSeconds(5, [&] { walked = std::system(find.c_str()) == 0 && walked; });
  if (!walked) {
    std::cerr << "find cannot walk " << root << ": no reference to measure against\n";
    return 1;
  }

  // The first scan: a fresh index each run, EXIF dates read.
  int run = 0;
  const double first = bestSeconds(5, [&] {
    platform::photos::PhotoLibrary library(root, scratch / ("first-" + std::to_string(run++) + ".db"));
    (void)library.scan();
  });
  // Rescans with the index warm.
  platform::photos::PhotoLibrary warm(root, scratch / "warm.db");
  (void)warm.scan();
  const double rescan = bestSeconds(5, [&] { (void)warm.scan(); });

  // The memory of the listed assets: the loader's groups of every photo.
  auto loader = BWAssetsLoader::create(
      std::make_shared<platform::photos::PhotoLibrary>(root, scratch / "warm.db"));
  const double before = residentMiB();
  auto groups = loader->loadGroupsType(BWAssetsLoader::kKindPhotos);
  std::size_t listed = 0;
  for (const auto& g : groups) listed += g->numberOfChildren();
  const double grown = residentMiB() - before;

  std::printf("photo library of %zu photos in %d albums\n", listed, kAlbums);
  std::printf("%-34s %12s  %10s  %6s  %8s\n", "figure", "value", "reference", "ratio", "target");
  row("rescan, index warm (s vs find)", rescan, walk, kRescanTarget, "s");
  row("first scan with EXIF (s vs find)", first, walk, kFirstScanTarget, "s");
  row("listed assets (MiB more RSS)", grown, 0, kMemoryTargetMiB, "MiB");
  fs::remove_all(scratch);
  return 0;
}
