/*
 * Turns printf-style calls into text lines and gives them to the registered sinks that accept
 * them. An entry point formats the message into a stack buffer; dispatch then walks the sink list
 * under the manager's lock, applies each sink's level and filter, and has the sink build and write
 * its own line. A cached lowest sink level stops unwanted messages before they are formatted.
 * Registration holds a reference on the sink, and the manager's destructor drops those still held
 * at exit.
 */
#include "core/common/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace {
// Level letters, indexed by level.
const char kLevelLetters[7][7] = {"T", "D", "I", "W", "E", "F", " "};

// A level outside 0 to 6 falls back to the blank entry, so the table is not read out of bounds.
const char* letterOf(int level) {
  return level >= 0 && level < 7 ? kLevelLetters[level] : kLevelLetters[6];
}
}  // namespace

Locker::Locker() { pthread_mutex_init(&mMutex, nullptr); }
Locker::~Locker() { pthread_mutex_destroy(&mMutex); }
void Locker::lock() { pthread_mutex_lock(&mMutex); }
void Locker::unlock() { pthread_mutex_unlock(&mMutex); }

ILogger::ILogger(int level, bool autoFlush) : mLevel(level) {
  mLine[0] = '\0';
  setAutoFlush(autoFlush);  // NOLINT: the base's own slot is the one meant here
}

ILogger::~ILogger() = default;

const char* ILogger::formatLine(int level, const char* tag, const char* message) {
  // One reading of the wall clock gives both the broken-down time and the milliseconds,
  // so the seconds and the milliseconds of a line always belong to the same instant.
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  time_t now = tv.tv_sec;
  struct tm parts {};
  bool haveTime = localtime_r(&now, &parts) != nullptr;
  // The zeros stay if localtime_r fails, and the line is still written, with an all-zero time.
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (haveTime) {
    year = static_cast<unsigned>(parts.tm_year + 1900);
    month = static_cast<unsigned>(parts.tm_mon + 1);
    day = static_cast<unsigned>(parts.tm_mday);
    hour = static_cast<unsigned>(parts.tm_hour);
    minute = static_cast<unsigned>(parts.tm_min);
    second = static_cast<unsigned>(parts.tm_sec);
    // The remainder is dropped: 123456 microseconds give 123.
    millis = static_cast<unsigned>(tv.tv_usec / 1000);
  }
  char timeText[64];
  snprintf(timeText, sizeof timeText, "%04u-%02u-%02u %02u:%02u:%02u.%03u", year, month, day, hour,
           minute, second, millis);
  // The widths 5 and 20 right-align the level letter and the tag so that columns line up; a longer
  // tag is not cut. An overlong line is cut at the buffer's end and still terminated.
  snprintf(mLine, sizeof mLine, "%s-%5s-%06ld-%20s-%s", timeText, letterOf(level),
           static_cast<long>(pthread_self()), tag ? tag : "", message ? message : "");
  return mLine;
}

int ILogger::acceptTag(const char*) { return 1; }
int ILogger::acceptModule(int, const char*) { return 1; }
void ILogger::flush() {}
bool ILogger::isAutoFlush() { return mAutoFlush; }
void ILogger::setAutoFlush(bool autoFlush) { mAutoFlush = autoFlush; }
void ILogger::lock() { mLock.lock(); }
void ILogger::unlock() { mLock.unlock(); }

ConsoleLogger::ConsoleLogger(int level) : ILogger(level, false) {}
ConsoleLogger::~ConsoleLogger() = default;
// puts adds the line feed that formatLine leaves out.
void ConsoleLogger::write(const char* line) { puts(line); }

namespace {
// Set once the manager is gone at exit, so late messages from other static objects are dropped.
std::atomic<bool> gManagerDestroyed{false};
}  // namespace

LogMgr& LogMgr::instance() {
  static LogMgr manager;
  return manager;
}

LogMgr::~LogMgr() {
  // Raised before the list is taken down, so later log and registration calls return at their
  // first check instead of using the manager.
  gManagerDestroyed = true;
  mLock.lock();
  Node* node = mSinks;
  mSinks = nullptr;
  mLock.unlock();
  while (node) {
    Node* next = node->next;
    // fetch_sub returns the count before the drop, so 1 means this was the last reference. A sink
    // added twice has two nodes and a count of 2, and is deleted at the second.
    if (node->sink->mRefCount.fetch_sub(1) == 1) delete node->sink;
    delete node;
    node = next;
  }
}

void LogMgr::addLogger(ILogger* sink) {
  if (!sink || gManagerDestroyed) return;
  LogMgr& self = instance();
  self.mLock.lock();
  sink->mRefCount.fetch_add(1);
  self.mSinks = new Node{sink, self.mSinks};
  self.updateMinimumLevel();
  self.mLock.unlock();
}

void LogMgr::removeLogger(ILogger* sink) {
  if (!sink || gManagerDestroyed) return;
  LogMgr& self = instance();
  self.mLock.lock();
  // link addresses the pointer that leads to the current node, so the head is unlinked like any
  // other node.
  for (Node** link = &self.mSinks; *link; link = &(*link)->next) {
    if ((*link)->sink == sink) {
      Node* gone = *link;
      *link = gone->next;
      sink->mRefCount.fetch_sub(1);
      delete gone;
      break;
    }
  }
  self.updateMinimumLevel();
  self.mLock.unlock();
}

int LogMgr::minimumLevel() { return instance().mMinimumLevel.load(std::memory_order_relaxed); }

void LogMgr::updateMinimumLevel() {
  // Sinks at levels 2 and 4 give 2. Without a sink the result stays LOG_NONE (6), which turns away
  // levels 0 to 5.
  int lowest = LOG_NONE;
  for (Node* node = mSinks; node; node = node->next) {
    if (node->sink->level() < lowest) lowest = node->sink->level();
  }
  mMinimumLevel.store(lowest, std::memory_order_relaxed);
}

void LogMgr::dispatch(int level, int module, bool moduleForm, const char* tag, const char* text) {
  if (!text || level < minimumLevel()) return;
  // Held through every write, so a sink must not log or change the sink list from within write:
  // the lock is not recursive.
  mLock.lock();
  for (Node* node = mSinks; node; node = node->next) {
    ILogger* sink = node->sink;
    if (level < sink->level()) continue;
    int accepted = moduleForm ? sink->acceptModule(module, tag) : sink->acceptTag(tag);
    // Just the value 1 accepts; other nonzero results refuse the message too.
    if (accepted != 1) continue;
    sink->lock();
    // A failing sink loses its line; it never leaves the locks held or reaches the caller.
    try {
      // The line lives in the sink's own buffer, which the next formatLine overwrites, so building
      // and writing stay under one lock.
      sink->write(sink->formatLine(level, tag, text));
      if (sink->isAutoFlush()) sink->flush();
    } catch (...) {
    }
    sink->unlock();
  }
  mLock.unlock();
}

void LogMgr::vlog(int level, int module, bool moduleForm, const char* tag, const char* format,
                  va_list args) {
  if (gManagerDestroyed || !format) return;
  LogMgr& self = instance();
  if (minimumLevel() > level) return;
  char text[kMessageBufferSize];
  // Text beyond 16383 characters is cut here.
  vsnprintf(text, sizeof text, format, args);
  text[sizeof text - 1] = '\0';
  self.dispatch(level, module, moduleForm, tag, text);
}

#define BW_LOG_ENTRY(name, level)                                 \
  void LogMgr::name(const char* tag, const char* format, ...) {   \
    va_list args;                                                 \
    va_start(args, format);                                       \
    vlog(level, 0, false, tag, format, args);                     \
    va_end(args);                                                 \
  }
BW_LOG_ENTRY(trace, LOG_TRACE)
BW_LOG_ENTRY(debug, LOG_DEBUG)
BW_LOG_ENTRY(info, LOG_INFO)
BW_LOG_ENTRY(warn, LOG_WARN)
BW_LOG_ENTRY(error, LOG_ERROR)
#undef BW_LOG_ENTRY

#define BW_LOG_MODULE_ENTRY(name, level)                                      \
  void LogMgr::name(int module, const char* tag, const char* format, ...) {   \
    va_list args;                                                             \
    va_start(args, format);                                                   \
    vlog(level, module, true, tag, format, args);                             \
    va_end(args);                                                             \
  }
BW_LOG_MODULE_ENTRY(trace, LOG_TRACE)
BW_LOG_MODULE_ENTRY(debug, LOG_DEBUG)
#undef BW_LOG_MODULE_ENTRY

void logAssertionFailed(const char* invariant, const char* condition, const char* file, int line) {
  // The build names sources from the source tree down, or relative to the build folder
  // ("../../src/..."): the place is given from the source tree down either way.
  const char* place = file ? file : "";
  // Strips one leading step per pass: "../../src/a.cpp" becomes "../src/a.cpp", then "src/a.cpp".
  // The second character tells "./" (2 to skip) from "../" (3).
  while (std::strncmp(place, "../", 3) == 0 || std::strncmp(place, "./", 2) == 0) {
    place += place[1] == '/' ? 2 : 3;
  }
  LogMgr::error("AssertionFailed", "%s: (%s) does not hold, at %s:%d", invariant ? invariant : "",
                condition ? condition : "", place, line);
}
