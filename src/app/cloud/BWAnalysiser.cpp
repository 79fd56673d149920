#include "app/cloud/BWAnalysiser.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "platform/paths/AppHome.h"

namespace {

std::mutex gMutex;

std::string utcNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

}  // namespace

std::filesystem::path BWAnalysiser::logFile() {
  return platform::AppHome::library() / "usage-events.log";
}

bool BWAnalysiser::appendRecord(Json::Value record) {
  if (!record.isObject()) return false;
  record["time"] = utcNow();
  std::string line = jsonToString(record);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::filesystem::path file = logFile();
  std::lock_guard<std::mutex> lock(gMutex);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogMgr::warn("BWAnalysiser", "cannot open the usage log %s", file.c_str());
    return false;
  }
  // One write per line: appended lines never interleave.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) LogMgr::warn("BWAnalysiser", "cannot write the usage log %s", file.c_str());
  return ok;
}

void BWAnalysiser::eventLabel(const std::string& event, const std::string& label) {
  Json::Value record(Json::objectValue);
  record["event"] = event;
  record["label"] = label;
  appendRecord(std::move(record));
}
