#include "platform/log/PlatformLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const LogSink>& sinkSlot() {
  static std::shared_ptr<const LogSink> slot;
  return slot;
}

}  // namespace

void setLogSink(LogSink sink) {
  std::shared_ptr<const LogSink> next;
  if (sink) next = std::make_shared<const LogSink>(std::move(sink));
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(next);
}

void logWarning(const char* tag, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = sinkSlot();
  }
  const char* safeTag = tag ? tag : "";
  if (sink) {
    try {
      (*sink)(safeTag, buffer);
      return;
    } catch (...) {
      // A failing sink falls back to standard error below.
    }
  }
  std::fprintf(stderr, "W %s: %s\n", safeTag, buffer);
}

}  // namespace platform
