// A log sink for tests: keeps every line written while it is registered.
#pragma once

#include <string>
#include <vector>

#include "core/common/Log.h"

class CaptureLogger : public ILogger {
 public:
  CaptureLogger() : ILogger(LOG_TRACE, false) { LogMgr::addLogger(this); }
  ~CaptureLogger() override { LogMgr::removeLogger(this); }
  void write(const char* line) override { lines.emplace_back(line); }

  int count(const std::string& fragment) const {
    int n = 0;
    for (const auto& line : lines) n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }

  std::vector<std::string> lines;
};
