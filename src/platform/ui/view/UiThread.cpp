/*
 * Records which thread owns the view tree and checks callers against it. The owner and its flag
 * are shared state, read and written under one mutex. A failed check or a reported fault either
 * aborts the process or logs a warning, by the same test.
 */
#include "platform/ui/view/UiThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/log/PlatformLog.h"

namespace platform::ui {
namespace {

std::mutex gMutex;
std::thread::id gOwner;  // default id: no owner
bool gHasOwner = false;

bool stopsOnFault() {
#ifndef NDEBUG
  return true;
#else
  return std::getenv("BRINDLOW_UNDER_TEST") != nullptr;
#endif
}

}  // namespace

void setUiOwnerThread(std::thread::id owner) {
  std::lock_guard lock(gMutex);
  gOwner = owner;
  gHasOwner = true;
}

void clearUiOwnerThread() {
  std::lock_guard lock(gMutex);
  gHasOwner = false;
}

bool isUiOwnerThread() {
  std::lock_guard lock(gMutex);
  return !gHasOwner || gOwner == std::this_thread::get_id();
}

void checkUiThread(const char* operation) {
  if (isUiOwnerThread()) return;
  if (stopsOnFault()) {
    std::fprintf(stderr, "ui: %s called off the main thread\n", operation);
    std::abort();
  }
  static std::atomic<bool> logged{false};
  // exchange lets one thread alone log, and the flag is common to every operation name.
  if (!logged.exchange(true)) {
    logWarning("UI", "%s called off the main thread (further calls are not logged)", operation);
  }
}

void reportUiFault(const char* what) {
  if (stopsOnFault()) {
    std::fprintf(stderr, "ui: %s\n", what);
    std::abort();
  }
  logWarning("UI", "%s", what);
}

}  // namespace platform::ui
