// Usage reports. Until the reports are sent to the usage service, each event is appended as
// one JSON line ({"time", "event", "label", ...}) to the usage log of the application home,
// Library/usage-events.log. Safe from any thread; a failed write is logged and dropped.
#pragma once

#include <filesystem>
#include <string>

#include <json/value.h>

class BWAnalysiser {
 public:
  // Reports one usage event with a label.
  static void eventLabel(const std::string& event, const std::string& label);

  // The usage log of the current application home.
  static std::filesystem::path logFile();
  // Appends one record (an object; "time" is added) as a line of the usage log.
  static bool appendRecord(Json::Value record);
};
