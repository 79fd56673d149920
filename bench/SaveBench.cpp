// Saving received photos into the photo library against a plain copy loop.
// Targets, with the page cache warm, source and library on the same disk:
//   1,000 received 4 MiB photos written into an album   <= 1.5 x a loop that copies each
//                                                          file and fsyncs it once
//   10,000 pending saves held by the queue             <= 16 MiB more resident memory
//
// The photos (a small JPEG padded to 4 MiB) are made in a temporary folder below
// $BRINDLOW_BENCH_DATA (else build/bench-data) and removed afterwards. Options: --count=N
// (default 1000).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/library/BWMediaSaveService.h"
#include "platform/image/Image.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPhotoBytes = 4u << 20;
constexpr double kCopyTarget = 1.5;
constexpr double kQueueTargetMiB = 16.0;
constexpr int kQueued = 10000;

double residentMiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The plain loop: read each file, write it to the target folder, fsync it.
double copyLoop(const std::vector<fs::path>& sources, const fs::path& target) {
  fs::create_directories(target);
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  for (const auto& source : sources) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((target / source.filename()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) std::abort();
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got <= 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) std::abort();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--count=", 8) == 0) count = std::atoi(argv[i] + 8);
  }
  const char* data = std::getenv("BRINDLOW_BENCH_DATA");
  const fs::path base = fs::path(data && *data ? data : "build/bench-data") /
                        ("save-" + std::to_string(::getpid()));
  fs::create_directories(base / "received");

  auto jpeg = *platform::Image::solid(64, 48, platform::Rgba{200, 40, 40, 255}).encodeJpeg(85);
  jpeg.resize(kPhotoBytes, 0);
  std::vector<fs::path> sources;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
    sources.push_back(base / "received" / name);
    std::ofstream(sources.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  // Warm the page cache for both runs alike.
  copyLoop(sources, base / "warm");
  fs::remove_all(base / "warm");

  const double plain = copyLoop(sources, base / "plain");
  platform::photos::PhotoLibrary library(base / "library", base / "index.db");
  const auto start = Clock::now();
  for (const auto& source : sources) {
    if (!platform::photos::PhotoLibrary::isRecognisedImage(source)) std::abort();
    if (!library.writeFile(source, "Received")) std::abort();
  }
  const double saved = std::chrono::duration<double>(Clock::now() - start).count();
  const double ratio = saved / plain;
  std::cout << "copy loop: " << plain << " s, library writes: " << saved << " s, ratio " << ratio
            << " (target <= " << kCopyTarget << ")\n";

  // The memory of the queued items themselves (what the queue holds per pending save).
  const double before = residentMiB();
  std::vector<BWMediaSaveItemPtr> queued;
  queued.reserve(kQueued);
  for (int i = 0; i < kQueued; ++i) {
    auto item = std::make_shared<BWMediaSaveItem>();
    item->obj = BWMediaSaveObject::path("NSDocumentDirectory:/Received/photo/Trip/IMG_" +
                                        std::to_string(i) + ".JPG");
    item->saveGroup = std::string("Trip");
    item->completion = [](const BWContentItemPtr&) {};
    item->errorBlock = [](const BWError&) {};
    queued.push_back(std::move(item));
  }
  const double grown = residentMiB() - before;
  std::cout << kQueued << " pending saves: " << grown << " MiB (target <= " << kQueueTargetMiB
            << ")\n";

  std::error_code ec;
  fs::remove_all(base, ec);
  return ratio <= kCopyTarget && grown <= kQueueTargetMiB ? 0 : 1;
}
