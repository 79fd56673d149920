// The core's logging facility: one process-wide manager that formats a message
// printf-style and hands it to every sink whose level and filters accept it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <pthread.h>

#define BW_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5, LOG_NONE = 6 };

// Module numbers of the module forms of trace and debug.
enum LogModule { LOG_MODULE_CHANNEL = 1, LOG_MODULE_DISCOVERY = 2, LOG_MODULE_DOWNLOAD = 8 };

// A plain, non-recursive mutex owned by its holder.
class Locker {
 public:
  Locker();
  virtual ~Locker();
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;
  void lock();
  void unlock();

 private:
  pthread_mutex_t mMutex;
};

// Base of every sink.
class ILogger {
 public:
  static constexpr std::size_t kLineBufferSize = 32768;

  ILogger(int level, bool autoFlush);
  virtual ~ILogger();
  ILogger(const ILogger&) = delete;
  ILogger& operator=(const ILogger&) = delete;

  // Builds "time-level-thread-tag-message" in the sink's line buffer and returns it.
  virtual const char* formatLine(int level, const char* tag, const char* message);
  virtual int acceptTag(const char* tag);
  virtual int acceptModule(int module, const char* tag);
  virtual void write(const char* line) = 0;
  virtual void flush();
  virtual bool isAutoFlush();
  virtual void setAutoFlush(bool autoFlush);
  virtual void lock();
  virtual void unlock();

  int level() const { return mLevel; }
  int referenceCount() const { return mRefCount.load(); }

 private:
  friend class LogMgr;
  std::atomic<int> mRefCount{0};
  char mLine[kLineBufferSize];
  bool mAutoFlush = false;
  int mLevel;
  Locker mLock;
};

// Writes every accepted line to standard output.
class ConsoleLogger : public ILogger {
 public:
  explicit ConsoleLogger(int level);
  ~ConsoleLogger() override;
  void write(const char* line) override;
};

class LogMgr {
 public:
  static constexpr std::size_t kMessageBufferSize = 16384;

  static void trace(const char* tag, const char* format, ...) BW_PRINTF_LIKE(2, 3);
  static void debug(const char* tag, const char* format, ...) BW_PRINTF_LIKE(2, 3);
  static void info(const char* tag, const char* format, ...) BW_PRINTF_LIKE(2, 3);
  static void warn(const char* tag, const char* format, ...) BW_PRINTF_LIKE(2, 3);
  static void error(const char* tag, const char* format, ...) BW_PRINTF_LIKE(2, 3);
  static void trace(int module, const char* tag, const char* format, ...) BW_PRINTF_LIKE(3, 4);
  static void debug(int module, const char* tag, const char* format, ...) BW_PRINTF_LIKE(3, 4);

  // Puts the sink at the head of the list and takes a reference on it. Null is ignored.
  static void addLogger(ILogger* sink);
  // Unlinks one registration of the sink and drops its reference without deleting it
  // (for sinks whose owner outlives the registration, such as a test's capture sink).
  static void removeLogger(ILogger* sink);

  // The lowest level that passes the manager; callers may skip building costly
  // arguments for messages below it.
  static int minimumLevel();

  ~LogMgr();

 private:
  struct Node {
    ILogger* sink;
    Node* next;
  };
  LogMgr() = default;
  static LogMgr& instance();
  void dispatch(int level, int module, bool moduleForm, const char* tag, const char* text);
  static void vlog(int level, int module, bool moduleForm, const char* tag, const char* format,
                   va_list args) BW_PRINTF_LIKE(5, 0);
  // Sets mMinimumLevel from the sinks (under mLock).
  void updateMinimumLevel();

  // The lowest level of any sink (LOG_NONE without one): a message below it is neither
  // formatted nor offered to the sinks. Read without the lock.
  std::atomic<int> mMinimumLevel{LOG_NONE};
  Node* mSinks = nullptr;
  Locker mLock;
};

// Assertions: a condition the code relies on but survives without. One that does not hold
// is reported at level E under the tag "AssertionFailed" as
//   "<invariant>: (<condition>) does not hold, at <file>:<line>"
// and execution goes on; the code after it handles the case. Every report names both the
// invariant (a non-empty literal, checked while compiling) and the condition's own text.
//
//   BW_ASSERT(record, "a download task has its record");
//   if (!BW_ASSERT(socket, "a pipe is made with its socket")) return;
//   BW_ASSERT_NOT_REACHED("only item records hold an item");

// Writes the report; use the macros, which fill in the condition and the place.
void logAssertionFailed(const char* invariant, const char* condition, const char* file, int line);

namespace bw_assert_detail {

consteval const char* invariantName(const char* text) {
  // Reached while compiling only: an unnamed invariant does not build.
  if (text == nullptr || text[0] == '\0') throw "an assertion names the invariant it checks";
  return text;
}

inline bool check(bool holds, const char* invariant, const char* condition, const char* file,
                  int line) {
  if (!holds) logAssertionFailed(invariant, condition, file, line);
  return holds;
}

}  // namespace bw_assert_detail

// True when the condition holds; otherwise reports it and gives false.
#define BW_ASSERT(condition, invariant)                                                 \
  ::bw_assert_detail::check(static_cast<bool>(condition),                               \
                            ::bw_assert_detail::invariantName(invariant), #condition, \
                            __FILE__, __LINE__)

// Reports that a point the invariant rules out was reached.
#define BW_ASSERT_NOT_REACHED(invariant)                                               \
  ::logAssertionFailed(::bw_assert_detail::invariantName(invariant),                   \
                       "this point is not reached", __FILE__, __LINE__)
