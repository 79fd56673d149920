/*
 * Builds one JSON object per report and passes it to appendRecord, which stamps the time and
 * appends a line to the log under gLogMutex. enterView also decides, under gPageMutex, whether the
 * page is due for the statistics client, and hands it over after releasing that mutex. Neither
 * mutex is taken while the other is held. Reports do not depend on setup: without it just the
 * start line and the reaper listener are absent.
 */
#include "app/cloud/BWAnalysiser.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <optional>

#include "app/cloud/BWAvataManager.h"
#include "core/channel/transport/ReaperBridge.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

// Lines of the usage log, by "kind":
//   "start"        "policy", "channel"
//   "page_begin"   "page"          "page_end"  "page"
//   "event"        "event", and as given: "label", "attributes", "duration"
//   "event_begin"  "event"         "event_end" "event"

namespace {

constexpr const char* kTag = "BWAnalysiser";

std::mutex gLogMutex;

// Guards gNextStatisticsPage and gStatisticsSink.
std::mutex gPageMutex;
std::optional<platform::dispatch::Clock::time_point> gNextStatisticsPage;
std::function<void(const std::string&)>* gStatisticsSink = nullptr;

class ReaperImpl;
// Lives as long as the process: the core keeps a borrowed pointer.
ReaperImpl* gReaper = nullptr;

// gmtime_r fills the caller's own struct, so concurrent reports do not share a buffer. A
// four-digit year gives 20 characters, well within the 32 bytes.
std::string utcNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

// Reaper events of the core are heard and dropped: the client only needs to be listening.
class ReaperImpl : public sdk::channel::IReaperListener {
 public:
  void onReaperEvent(const wchar_t*, const wchar_t*) override {}
};

// The members shared by the event reports; the callers add at most one more before appending.
Json::Value eventRecord(const std::string& name) {
  Json::Value record(Json::objectValue);
  record["kind"] = "event";
  record["event"] = name;
  return record;
}

}  // namespace

std::filesystem::path BWAnalysiser::logFile() {
  return platform::AppHome::library() / "usage-events.log";
}

std::filesystem::path BWAnalysiser::oldLogFile() {
  return platform::AppHome::library() / "usage-events.log.1";
}

bool BWAnalysiser::appendRecord(Json::Value record) {
  if (!record.isObject()) return false;
  // Replaces any "time" the caller put in. It is taken before the lock, so lines of concurrent
  // callers can stand slightly out of time order.
  record["time"] = utcNow();
  std::string line = jsonToString(record);
  // Adds the line feed only when the serializer left it out, so the log gets neither joined nor
  // blank lines.
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::filesystem::path file = logFile();
  std::lock_guard<std::mutex> lock(gLogMutex);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  // A missing file sets ec and an empty one has size 0, so neither is rotated. The bound itself is
  // still allowed: at 1,048,500 bytes a line of 76 stays in the file (1,048,576), while one of 77
  // rotates it first.
  if (!ec && size > 0 && size + line.size() > kMaxLogBytes) {
    // rename() replaces the older file in one step; a failure keeps appending to the
    // current one rather than losing the report.
    if (::rename(file.c_str(), oldLogFile().c_str()) != 0) {
      LogMgr::warn(kTag, "cannot rotate the usage log %s", file.c_str());
    }
  }
  // Opened anew for each line, so after a rotation this creates the fresh file instead of writing
  // on into the renamed one. Only the owner may read or write a file created here.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogMgr::warn(kTag, "cannot open the usage log %s", file.c_str());
    return false;
  }
  // One write per line: appended lines never interleave.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) LogMgr::warn(kTag, "cannot write the usage log %s", file.c_str());
  return ok;
}

void BWAnalysiser::setup() {
  static std::once_flag once;
  // Concurrent first callers wait here until the block has run. The result of the start line is
  // ignored, so a failed write neither stops the listener from being added nor makes a later call
  // try again.
  std::call_once(once, [] {
    Json::Value record(Json::objectValue);
    record["kind"] = "start";
    record["policy"] = kReportPolicy;
    record["channel"] = kChannel;
    appendRecord(std::move(record));
    gReaper = new ReaperImpl();
    sdk::channel::ReaperBridge::addListener(gReaper);
  });
}

void BWAnalysiser::setStatisticsPageSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(gPageMutex);
  delete gStatisticsSink;
  // An empty function is stored as null, which sends pages back to BWAvataManager.
  gStatisticsSink = sink ? new std::function<void(const std::string&)>(std::move(sink)) : nullptr;
}

void BWAnalysiser::resetStatisticsPageClock() {
  std::lock_guard<std::mutex> lock(gPageMutex);
  gNextStatisticsPage.reset();
}

void BWAnalysiser::enterView(const std::string& page) {
  // Copied under the lock but called after it is released, so a sink may itself call enterView or
  // replace the sink without a deadlock, and a replacement cannot delete the function while it
  // runs.
  std::function<void(const std::string&)> sink;
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(gPageMutex);
    const auto now = platform::dispatch::Dispatcher::shared()->clock()->now();
    // The first page of a run is due: the clock starts one second in the past.
    if (!gNextStatisticsPage) gNextStatisticsPage = now - std::chrono::seconds(1);
    // With times in seconds, a first page at 100 sets the mark to 99, is due, and moves the mark
    // to 604,900. The comparison is strict, so a page at exactly 604,900 is not due yet, but a
    // later one is.
    if (*gNextStatisticsPage < now) {
      due = true;
      gNextStatisticsPage = now + kStatisticsPageInterval;
      if (gStatisticsSink) sink = *gStatisticsSink;
    }
  }
  if (due) {
    if (sink) {
      sink(page);
    } else {
      BWAvataManager::defaultManager()->enterView(page);
    }
  }
  // The log line is written for each page, whether or not it was due for the statistics client.
  Json::Value record(Json::objectValue);
  record["kind"] = "page_begin";
  record["page"] = page;
  appendRecord(std::move(record));
}

void BWAnalysiser::exitView(const std::string& page) {
  Json::Value record(Json::objectValue);
  record["kind"] = "page_end";
  record["page"] = page;
  appendRecord(std::move(record));
}

void BWAnalysiser::event(const std::string& name) { appendRecord(eventRecord(name)); }

void BWAnalysiser::eventLabel(const std::string& name, const std::string& label) {
  Json::Value record = eventRecord(name);
  record["label"] = label;
  appendRecord(std::move(record));
}

void BWAnalysiser::eventAttributes(const std::string& name, const Json::Value& attributes) {
  Json::Value record = eventRecord(name);
  // Anything but an object is replaced by an empty one, so readers of the log find an object under
  // "attributes" in lines written here.
  record["attributes"] = attributes.isObject() ? attributes : Json::Value(Json::objectValue);
  appendRecord(std::move(record));
}

void BWAnalysiser::beginEvent(const std::string& name) {
  Json::Value record(Json::objectValue);
  record["kind"] = "event_begin";
  record["event"] = name;
  appendRecord(std::move(record));
}

void BWAnalysiser::endEvent(const std::string& name) {
  Json::Value record(Json::objectValue);
  record["kind"] = "event_end";
  record["event"] = name;
  appendRecord(std::move(record));
}

void BWAnalysiser::eventDurations(const std::string& name, int32_t seconds) {
  Json::Value record = eventRecord(name);
  record["duration"] = seconds;
  appendRecord(std::move(record));
}

void BWAnalysiser::eventFileTypeNumber(const std::string& name, const std::string& type,
                                       uint64_t number) {
  Json::Value attributes(Json::objectValue);
  attributes["type"] = type;
  // Stored as an unsigned 64-bit number, so counts above 2^32-1 keep their value.
  attributes["__ct__"] = Json::UInt64(number);
  eventAttributes(name, attributes);
}

void BWAnalysiser::eventNumber(const std::string& name, uint64_t number) {
  Json::Value attributes(Json::objectValue);
  attributes["__ct__"] = Json::UInt64(number);
  eventAttributes(name, attributes);
}
