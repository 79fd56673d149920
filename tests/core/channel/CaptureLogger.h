// A log sink for tests: keeps every line it is given while registered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/Log.h"

namespace brindlow::test {

class CaptureLogger : public ILogger {
 public:
  explicit CaptureLogger(int level = LOG_TRACE) : ILogger(level, false) { LogMgr::addLogger(this); }
  ~CaptureLogger() override { LogMgr::removeLogger(this); }

  void write(const char* line) override {
    {
      std::lock_guard lock(mMutex);
      mLines.emplace_back(line);
    }
    mAdded.notify_all();
  }

  // Waits until a line contains the text (bounded only so that a fault fails the test
  // rather than hanging it); whether one does.
  bool waitFor(const std::string& text) {
    std::unique_lock lock(mMutex);
    return mAdded.wait_for(lock, std::chrono::minutes(2), [&] {
      for (const auto& line : mLines) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  // The lines that contain the text, one per line of the result (for failure messages).
  std::string matching(const std::string& text) const {
    std::lock_guard lock(mMutex);
    std::string out;
    for (const auto& line : mLines) {
      if (line.find(text) != std::string::npos) out += line + "\n";
    }
    return out;
  }

  // Lines that contain the text.
  int count(const std::string& text) const {
    std::lock_guard lock(mMutex);
    int n = 0;
    for (const auto& line : mLines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mAdded;
  std::vector<std::string> mLines;
};

}  // namespace brindlow::test
