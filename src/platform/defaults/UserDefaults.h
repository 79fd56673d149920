// User defaults: one typed key-value store backed by a JSON object in a file.
//
// Every change is written to disk before the setter returns: the whole object goes to a
// temporary file in the same folder, which is flushed, renamed over the file, and the folder
// is flushed too, so after a crash the file holds either the previous or the new content.
// A corrupt or unreadable file gives an empty store; the bad file is kept aside as
// "<name>.corrupt" and a warning is logged.
//
// All operations are safe from any thread (one mutex per store).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace platform {

class UserDefaults {
 public:
  using StringList = std::vector<std::string>;
  using Date = std::chrono::system_clock::time_point;

  // Opens (or starts) the store kept in this file. The folder is created at the first write.
  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The process-wide store: AppHome::preferences()/"defaults.json". When the application
  // home's root changes, the next call opens the store of the new root; references handed
  // out before stay valid.
  static UserDefaults& standard();

  const std::filesystem::path& path() const { return mPath; }

  bool contains(const std::string& key) const;
  std::vector<std::string> keys() const;
  // Removes the key; false only when the change could not be written.
  bool remove(const std::string& key);

  // Typed reads: empty when the key is missing or its value cannot be read as the type.
  // Numbers convert between the numeric types (a double is truncated toward zero when it fits),
  // booleans read as 0 or 1, and a text that holds a whole number or "true"/"false" reads as
  // that number or flag.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  std::optional<std::uint64_t> getUInt64(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  // Only an array whose every element is a text.
  std::optional<StringList> getStringList(const std::string& key) const;
  std::optional<Json::Value> getJson(const std::string& key) const;
  // Dates are stored as UTC texts "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ".
  std::optional<Date> getDate(const std::string& key) const;

  // Reads with a fallback for a missing or unreadable value.
  std::string stringValue(const std::string& key, const std::string& fallback = {}) const;
  std::int64_t intValue(const std::string& key, std::int64_t fallback = 0) const;
  std::uint64_t uint64Value(const std::string& key, std::uint64_t fallback = 0) const;
  bool boolValue(const std::string& key, bool fallback = false) const;

  // Writes: true once the new content is on disk. The value is kept in memory even when the
  // write fails; synchronize() tries again.
  bool setString(const std::string& key, const std::string& value);
  bool setInt(const std::string& key, std::int64_t value);
  bool setUInt64(const std::string& key, std::uint64_t value);
  bool setDouble(const std::string& key, double value);
  bool setBool(const std::string& key, bool value);
  bool setStringList(const std::string& key, const StringList& value);
  bool setJson(const std::string& key, const Json::Value& value);
  bool setDate(const std::string& key, Date value);

  // Writes the store when an earlier write failed; true when the file holds the store.
  bool synchronize();

  // The date text form used in the file, and its parser (empty on a malformed text).
  static std::string formatDate(Date value);
  static std::optional<Date> parseDate(const std::string& text);

 private:
  std::optional<Json::Value> lookup(const std::string& key) const;
  bool store(const std::string& key, Json::Value value);
  void load();
  bool writeLocked();

  std::filesystem::path mPath;
  mutable std::mutex mMutex;
  Json::Value mValues{Json::objectValue};
  bool mDirty = false;
};

}  // namespace platform
