// User defaults: one typed key-value store backed by a JSON object in a file.
//
// The file is shared: the window, the commands run beside it and other stores of the same file
// in this process all write it. A change is made key by key against what is on disk at that
// moment, never from a copy read earlier: under an exclusive lock on "<name>.lock" beside the
// file (taken by every writer, in every process), the file is read again, the key changed, and
// the whole object written to a temporary file in the same folder, which is flushed, renamed
// over the file, and the folder is flushed too; so after a crash the file holds either the
// previous or the new content, and no writer drops a key another one wrote. Reads follow the
// file: when it was replaced since it was last read, it is read again.
// A corrupt or unreadable file gives an empty store; the bad file is kept aside as
// "<name>.corrupt" and a warning is logged.
//
// All operations are safe from any thread (one mutex per store) and from several processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
  // The same conversions of a value read otherwise (as update() hands it).
  static std::optional<std::int64_t> intOf(const Json::Value& value);
  static std::optional<std::uint64_t> uint64Of(const Json::Value& value);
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

  // Changes one value from the one on disk now, with no other writer of the file between the
  // read and the write (a counter raised by two processes at once counts both): `change` gets
  // the current value (null when there is none) and gives the new one (none removes the key).
  // It runs under the store's locks and must not call the store. False when the change could
  // not be written (it is kept, as a set's).
  using Change = std::function<std::optional<Json::Value>(const Json::Value* current)>;
  bool update(const std::string& key, const Change& change);

  // Writes the changes an earlier write could not; true when the file holds them all.
  bool synchronize();

  // The date text form used in the file, and its parser (empty on a malformed text).
  static std::string formatDate(Date value);
  static std::optional<Date> parseDate(const std::string& text);

 private:
  // What identifies one content of the file: every write replaces it by another file.
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds
    bool operator==(const Stamp&) const = default;
  };
  // A value set (or, when none, a key removed) that is not on disk yet.
  using Pending = std::map<std::string, std::optional<Json::Value>>;
  // The file as read: its values, or why it cannot be used (a problem); its stamp (none when
  // there is no file).
  struct DiskRead {
    Json::Value values{Json::objectValue};
    std::string problem;
    std::optional<Stamp> stamp;
  };

  static std::optional<Stamp> stampOf(const std::filesystem::path& file);
  static DiskRead readDisk(const std::filesystem::path& file);
  static void applyPending(Json::Value& values, const Pending& pending);

  std::optional<Json::Value> lookup(const std::string& key) const;
  bool store(const std::string& key, std::optional<Json::Value> value);
  // Reads the file again when it is not the one last read. Holds mMutex.
  void refreshLocked() const;
  // Reads what is on disk now (a file it cannot use is set aside); fileLocked when the caller
  // holds the lock file. Holds mMutex.
  Json::Value readCurrentLocked(bool fileLocked, std::optional<Stamp>& stamp) const;
  // Under the lock file: the file as it is now, with the pending changes and `edit`, written
  // back. Holds mMutex.
  bool commitLocked(const std::function<void(Json::Value&)>& edit = {});

  std::filesystem::path mPath;
  mutable std::mutex mMutex;
  // The file as last read, with the pending changes.
  mutable Json::Value mValues{Json::objectValue};
  // The file mValues was read from (none: there was none); mRead once it was read at all.
  mutable std::optional<Stamp> mStamp;
  mutable bool mRead = false;
  Pending mPending;
};

}  // namespace platform
