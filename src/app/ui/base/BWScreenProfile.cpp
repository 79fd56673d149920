/*
 * Keeps the device answers as process-wide state that can be read and changed from different
 * threads. The version string sits behind a mutex and the three numbers are separate atomics, so
 * reset() is not one atomic step: a concurrent reader can see some defaults next to older values.
 */
#include "app/ui/base/BWScreenProfile.h"

#include <atomic>
#include <mutex>

#include "app/foundation/utils/BWUtils.h"
#include "platform/ui/view/Application.h"

namespace {

std::mutex gMutex;
std::string gVersion = BWScreenProfile::kDefaultSystemVersion;
std::atomic<int> gPad{-1};
std::atomic<int> gOrientation{1};
std::atomic<double> gStatusBarHeight{0};

}  // namespace

std::string BWScreenProfile::systemVersion() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gVersion;
}

void BWScreenProfile::setSystemVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(gMutex);
  gVersion = version;
}

bool BWScreenProfile::systemVersionAtLeast(const std::string& version) {
  return BWUtils::versionCompareTo(systemVersion(), version) >= 0;
}

// A stored 0 or 1 decides at once; -1 asks the current application on every call.
bool BWScreenProfile::isPad() {
  const int pad = gPad.load();
  if (pad >= 0) return pad == 1;
  auto* app = platform::ui::Application::current();
  return app && app->screen().tablet;
}

// Folds the input into the three stored values: -5 becomes -1, and 7 becomes 1.
void BWScreenProfile::setPadOverride(int pad) { gPad.store(pad < 0 ? -1 : (pad ? 1 : 0)); }

double BWScreenProfile::statusBarHeight() { return gStatusBarHeight.load(); }

void BWScreenProfile::setStatusBarHeight(double height) { gStatusBarHeight.store(height); }

int BWScreenProfile::statusBarOrientation() { return gOrientation.load(); }

void BWScreenProfile::setStatusBarOrientation(int orientation) { gOrientation.store(orientation); }

void BWScreenProfile::reset() {
  setSystemVersion(kDefaultSystemVersion);
  gPad.store(-1);
  gOrientation.store(1);
  gStatusBarHeight.store(0);
}
