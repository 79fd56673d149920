// A sink that keeps every line it is given, formatted by the base line format.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/Log.h"

namespace testing_support {

class CaptureLogger : public ILogger {
 public:
  explicit CaptureLogger(int level = LOG_TRACE, bool autoFlush = false)
      : ILogger(level, autoFlush) {}
  void write(const char* line) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mLines.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mLines;
  }
  // How many lines contain the text.
  std::size_t count(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mMutex);
    return static_cast<std::size_t>(std::count_if(mLines.begin(), mLines.end(), [&](const auto& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  void clear() {
    std::lock_guard<std::mutex> guard(mMutex);
    mLines.clear();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mLines;
};

// Registers a capture sink with the log manager for the lifetime of the object.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(int level = LOG_TRACE) : mSink(level) { LogMgr::addLogger(&mSink); }
  ~ScopedLogCapture() { LogMgr::removeLogger(&mSink); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  CaptureLogger& sink() { return mSink; }
  std::size_t count(const std::string& text) const { return mSink.count(text); }
  bool contains(const std::string& text) const { return mSink.contains(text); }
  std::vector<std::string> lines() const { return mSink.lines(); }

 private:
  CaptureLogger mSink;
};

}  // namespace testing_support
