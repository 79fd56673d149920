/*
 * Formats log lines into a fixed buffer and passes them to replaceable sinks, one for warnings and
 * one for log-only lines with a least level. Both sinks sit in shared pointers guarded by one
 * mutex. A logging call copies the pointer under the lock and calls the sink after releasing it,
 * so a sink may itself log or be replaced while it runs. Exceptions from a sink stop here: a
 * warning then goes to standard error, a log-only line is dropped.
 */
#include "platform/log/PlatformLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// A local static is built on first use, so logging also works from the initializers of other
// static objects.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const LogSink>& sinkSlot() {
  static std::shared_ptr<const LogSink> slot;
  return slot;
}

// Sink and level live in one immutable object and are swapped together, so a reader never pairs a
// new sink with an old level.
struct LogOnly {
  LevelLogSink sink;
  LogLevel minimum;
};

std::shared_ptr<const LogOnly>& logOnlySlot() {
  static std::shared_ptr<const LogOnly> slot;
  return slot;
}

std::shared_ptr<const LogOnly> currentLogOnly() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return logOnlySlot();
}

// The format comes from the callers' own literals (checked there by the attribute).
__attribute__((format(printf, 4, 0))) void vlogOnly(const std::shared_ptr<const LogOnly>& target,
                                                    LogLevel level, const char* tag,
                                                    const char* format, va_list args) {
  // Longer lines are cut to 2047 characters plus the terminating zero.
  char buffer[2048];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  try {
    target->sink(level, tag ? tag : "", buffer);
  } catch (...) {
    // A failing sink loses the line: it never reaches the terminal.
  }
}

void install(std::shared_ptr<const LogSink>& slot, LogSink sink) {
  // Built before the lock is taken, to keep the allocation outside it; an empty function leaves
  // the pointer null, meaning no sink.
  std::shared_ptr<const LogSink> next;
  if (sink) next = std::make_shared<const LogSink>(std::move(sink));
  std::lock_guard<std::mutex> lock(sinkMutex());
  slot = std::move(next);
}

// Takes the slot by reference so that the copy itself happens under the lock.
std::shared_ptr<const LogSink> current(const std::shared_ptr<const LogSink>& slot) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return slot;
}

// Hands the line to the sink; false when there is none or it failed.
bool deliver(const std::shared_ptr<const LogSink>& sink, const char* tag, const char* text) {
  if (!sink) return false;
  try {
    (*sink)(tag, text);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void setLogSink(LogSink sink) { install(sinkSlot(), std::move(sink)); }

void setLogOnlySink(LevelLogSink sink, LogLevel minimum) {
  std::shared_ptr<const LogOnly> next;
  if (sink) next = std::make_shared<const LogOnly>(LogOnly{std::move(sink), minimum});
  std::lock_guard<std::mutex> lock(sinkMutex());
  logOnlySlot() = std::move(next);
}

bool logOnlyWants(LogLevel level) {
  const std::shared_ptr<const LogOnly> target = currentLogOnly();
  return target && level >= target->minimum;
}

void logWarning(const char* tag, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // A null tag must not reach "%s" or a sink, so it becomes empty text.
  const char* safeTag = tag ? tag : "";
  // A failing sink falls back to standard error.
  if (deliver(current(sinkSlot()), safeTag, buffer)) return;
  std::fprintf(stderr, "W %s: %s\n", safeTag, buffer);
}

void logOnly(LogLevel level, const char* tag, const char* format, ...) {
  const std::shared_ptr<const LogOnly> target = currentLogOnly();
  // Tested before any formatting, so an unwanted line costs only the lock and a pointer copy.
  if (!target || level < target->minimum) return;
  va_list args;
  va_start(args, format);
  vlogOnly(target, level, tag, format, args);
  va_end(args);
}

void logDebug(const char* tag, const char* format, ...) {
  const std::shared_ptr<const LogOnly> target = currentLogOnly();
  if (!target || LogLevel::Debug < target->minimum) return;
  va_list args;
  va_start(args, format);
  vlogOnly(target, LogLevel::Debug, tag, format, args);
  va_end(args);
}

}  // namespace platform
