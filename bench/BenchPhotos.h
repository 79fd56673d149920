// The photos the benchmarks share: camera-like pictures of 4000 x 3000 made once into
// build/bench-data/photos-4000x3000 (or $BRINDLOW_BENCH_DATA) and reused by every benchmark
// that needs large photos.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace bench_photos {

namespace fs = std::filesystem;

inline constexpr int kPhotoWidth = 4000;
inline constexpr int kPhotoHeight = 3000;
// A photo-like picture: smooth colour fields, soft edges and fine grain, different for each
// seed, so that the compressed size and the decoding work resemble a camera's.
inline bool makePhoto(const fs::path& path, unsigned seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kPhotoWidth, kPhotoHeight);
  if (!pixbuf) return false;
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const int cx = static_cast<int>(next() % kPhotoWidth);
  const int cy = static_cast<int>(next() % kPhotoHeight);
  const int hue = static_cast<int>(next() % 256);
  for (int y = 0; y < kPhotoHeight; ++y) {
    guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < kPhotoWidth; ++x) {
      const int dx = (x - cx) >> 4;
      const int dy = (y - cy) >> 4;
      const int ring = ((dx * dx + dy * dy) >> 6) & 0xFF;
      const int grain = static_cast<int>(next() & 0x0F) - 8;
      const int stripe = ((x / 37 + y / 53) & 1) * 24;
      row[x * 3 + 0] = static_cast<guint8>(std::clamp(((x >> 4) + hue) % 256 + grain, 0, 255));
      row[x * 3 + 1] = static_cast<guint8>(std::clamp(ring / 2 + 64 + stripe + grain, 0, 255));
      row[x * 3 + 2] = static_cast<guint8>(std::clamp((y >> 4) % 256 - grain, 0, 255));
    }
  }
  const fs::path partial = path.string() + ".part";
  GError* error = nullptr;
  const bool ok =
      gdk_pixbuf_save(pixbuf, partial.c_str(), "jpeg", &error, "quality", "90", nullptr);
  if (error) g_error_free(error);
  g_object_unref(pixbuf);
  std::error_code ec;
  if (!ok) {
    fs::remove(partial, ec);
    return false;
  }
  fs::rename(partial, path, ec);
  return !ec;
}

inline fs::path photoPath(const fs::path& folder, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "photo-%04d.jpg", index);
  return folder / name;
}

// Makes the photos that are missing, on a few threads.
inline bool ensurePhotos(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<int> missing;
  for (int i = 0; i < count; ++i) {
    if (!fs::exists(photoPath(folder, i))) missing.push_back(i);
  }
  if (missing.empty()) return true;
  std::cout << "making " << missing.size() << " photos of " << kPhotoWidth << "x" << kPhotoHeight
            << " in " << folder.string() << " (once)" << std::endl;
  std::atomic<std::size_t> nextIndex{0};
  std::atomic<bool> failed{false};
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = nextIndex++; i < missing.size() && !failed; i = nextIndex++) {
        if (!makePhoto(photoPath(folder, missing[i]), static_cast<unsigned>(missing[i]) + 1)) {
          failed = true;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return !failed;
}

// Where the benchmarks keep their data between runs.
inline fs::path dataFolder() {
  if (const char* env = std::getenv("BRINDLOW_BENCH_DATA"); env && *env) return env;
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data";
}

inline fs::path photosFolder() { return dataFolder() / "photos-4000x3000"; }

}  // namespace bench_photos
