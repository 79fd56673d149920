// A log sink for tests: keeps every line it is given while registered.
#pragma once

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
    std::lock_guard lock(mMutex);
    mLines.emplace_back(line);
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
  std::vector<std::string> mLines;
};

}  // namespace brindlow::test
