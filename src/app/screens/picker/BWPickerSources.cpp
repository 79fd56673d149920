/*
 * Hands out the picker's three content loaders. Each getter prefers a loader put in by its setter
 * and otherwise falls back to the application's shared one.
 */
#include "app/screens/picker/BWPickerSources.h"

#include <mutex>

#include "app/content/BWFileLoader.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/library/BWAssetsLoader.h"

namespace {
// One lock serves all three pointers.
std::mutex gMutex;
std::shared_ptr<BWAssetsLoader> gAssets;
std::shared_ptr<BWMediaQueryLoader> gMusic;
std::shared_ptr<BWFileLoader> gFiles;
}  // namespace

std::shared_ptr<BWAssetsLoader> BWPickerSources::assetsLoader() {
  {
    // The inner block ends the lock before the shared loader is fetched, so that call never runs
    // with gMutex held.
    std::lock_guard<std::mutex> lock(gMutex);
    if (gAssets) return gAssets;
  }
  return BWAssetsLoader::defaultAssetsLoader();
}

std::shared_ptr<BWMediaQueryLoader> BWPickerSources::mediaQueryLoader() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gMusic) return gMusic;
  }
  return BWMediaQueryLoader::defaultMediaQueryLoader();
}

std::shared_ptr<BWFileLoader> BWPickerSources::fileLoader() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFiles) return gFiles;
  }
  return BWFileLoader::defaultLoader();
}

// Affects later assetsLoader calls only; a page that already holds a loader keeps it alive and
// goes on using it.
void BWPickerSources::setAssetsLoader(std::shared_ptr<BWAssetsLoader> loader) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAssets = std::move(loader);
}

void BWPickerSources::setMediaQueryLoader(std::shared_ptr<BWMediaQueryLoader> loader) {
  std::lock_guard<std::mutex> lock(gMutex);
  gMusic = std::move(loader);
}

void BWPickerSources::setFileLoader(std::shared_ptr<BWFileLoader> loader) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFiles = std::move(loader);
}
