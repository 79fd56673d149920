// `brindlow settings`: every setting of the table (BWSettings) and the read-only cloud switch
// and new-version hint as one JSON object; or one of them; or setting or removing one. What a
// setting takes is the table's to say: a value it refuses is an error here.
#include <cstdio>
#include <optional>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWConfig.h"
#include "app/foundation/system/BWSettings.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"

namespace brindlow::cli {

namespace {

using Entry = BWSettings::Entry;

// What a reader sees: a flag or a number with its default applied, a text as stored (null
// when unset, or when the stored one is refused).
Json::Value valueOf(const Entry& setting) {
  switch (setting.kind) {
    case BWSettings::Kind::Flag:
      return BWSettings::flag(setting.key);
    case BWSettings::Kind::Index:
    case BWSettings::Kind::Seconds:
      return Json::UInt64(BWSettings::number(setting.key));
    default:
      break;
  }
  const auto stored = BWSettings::stored(setting.key);
  return stored ? Json::Value(*stored) : Json::Value();
}

Json::Value allValues() {
  Json::Value all(Json::objectValue);
  for (const Entry& s : BWSettings::table()) all[s.key] = valueOf(s);
  all["has_new_version"] = BWConfig::defaultConfig()->hasNewVersion();
  all["sc_use"] = BWCloudConfig::defaultInstance().scEnable();
  return all;
}

std::string styled(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = false;
  return Json::writeString(builder, value);
}

}  // namespace

int runSettings(CliRuntime& runtime, const CommandLine& line) {
  CliOutput& out = runtime.out();
  const std::string key = line.unsetKey ? *line.unsetKey : (line.words.empty() ? "" : line.words[0]);
  const Entry* setting = key.empty() ? nullptr : BWSettings::find(key);
  const bool readOnly = key == "has_new_version" || key == "sc_use";
  if (!key.empty() && !setting && !(readOnly && !line.unsetKey && line.words.size() == 1)) {
    Json::Value fields(Json::objectValue);
    fields["exit_code"] = kExitUsage;
    out.error("no setting " + key + (readOnly ? " can be changed" : "") +
                  " (brindlow help settings: the settings)",
              fields);
    return kExitUsage;
  }
  if (line.unsetKey) {
    BWSettings::remove(key);
    Json::Value fields(Json::objectValue);
    fields["key"] = key;
    out.event("setting_removed", fields, key + " removed");
    return 0;
  }
  if (line.words.size() == 2) {
    const std::string problem = BWSettings::set(key, line.words[1]);
    if (!problem.empty()) {
      Json::Value fields(Json::objectValue);
      fields["exit_code"] = kExitUsage;
      out.error(key + " " + problem, fields);
      return kExitUsage;
    }
    Json::Value fields(Json::objectValue);
    fields["key"] = key;
    fields["value"] = valueOf(*setting);
    out.event("setting", fields, key + " = " + line.words[1]);
    return 0;
  }
  // Reading asks no server: sc_use is what this run's cloud configuration enabled, and this
  // run fetches none.
  const Json::Value all = allValues();
  Json::Value fields(Json::objectValue);
  if (key.empty()) {
    fields["settings"] = all;
  } else {
    fields["key"] = key;
    fields["value"] = all[key];
  }
  if (out.json()) {
    out.event(key.empty() ? "settings" : "setting", fields, "");
  } else {
    // The writer escapes every control and non-ASCII character: the text is safe as it is.
    std::fputs((styled(key.empty() ? all : all[key]) + "\n").c_str(), stdout);
  }
  return 0;
}

}  // namespace brindlow::cli
