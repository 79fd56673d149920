// Usage reports. Every report of the application goes through these class operations. The
// usage-report client is local: each report is appended as one JSON line to the usage log of
// the application home, Library/usage-events.log ({"time", "kind", ...}; see the .cpp for the
// members of each kind); nothing is uploaded. The log is bounded: a line that would take it
// past kMaxLogBytes first moves it to usage-events.log.1 (replacing the older one), so at most
// two files of about 1 MiB are kept.
//
// Besides, the first page shown in a process run, and after that at most one page per week of
// the run (kStatisticsPageInterval on the shared dispatcher's clock), is handed to the
// statistics client as a page record.
//
// Safe from any thread; a failed write is logged and dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <json/value.h>

class BWAnalysiser {
 public:
  static constexpr std::uintmax_t kMaxLogBytes = 1024 * 1024;
  static constexpr std::chrono::seconds kStatisticsPageInterval{604800};
  // The usage client's report policy and channel, as the "start" line records them.
  static constexpr int kReportPolicy = 1;
  static constexpr const char* kChannel = "App Store";

  // Starts the client once per process (a "start" line) and listens to the core's reaper
  // events; later calls do nothing.
  static void setup();

  // Page begin and end under the screen's name.
  static void enterView(const std::string& page);
  static void exitView(const std::string& page);

  // Plain, labelled, attributed events.
  static void event(const std::string& name);
  static void eventLabel(const std::string& name, const std::string& label);
  static void eventAttributes(const std::string& name, const Json::Value& attributes);
  // Timed events: begin and end.
  static void beginEvent(const std::string& name);
  static void endEvent(const std::string& name);
  // An event with a duration in whole seconds.
  static void eventDurations(const std::string& name, int32_t seconds);
  // eventAttributes with {"type": type, "__ct__": number} and with {"__ct__": number}.
  static void eventFileTypeNumber(const std::string& name, const std::string& type,
                                  uint64_t number);
  static void eventNumber(const std::string& name, uint64_t number);

  // The usage log of the current application home, and the one kept before it.
  static std::filesystem::path logFile();
  static std::filesystem::path oldLogFile();
  // Appends one record (an object; "time" is added) as a line of the usage log.
  static bool appendRecord(Json::Value record);

  // Where page records go (the statistics client when never set; tests replace it).
  static void setStatisticsPageSink(std::function<void(const std::string& page)> sink);
  // Makes the next page due again, as at process start (tests).
  static void resetStatisticsPageClock();
};
