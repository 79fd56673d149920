// The application's settings in one table: each setting's key, the values it takes, its
// default and who reads it. Every writer (the command line's `settings`, the settings screen
// through BWConfig, the version check) goes through set(), which refuses a value the table
// does not take and leaves the stored one as it was; every reader goes through read() or the
// typed reads, which check the stored value again: a hand-edited preference file may hold
// anything, and a value the table refuses reads as the default, with a warning in the log.
//
// Keys and the form each value is stored in are those of earlier versions (flags as JSON
// booleans, the two numbers of the settings object and the archive limits as JSON numbers,
// the rest as texts): users' preference files rely on them.
//
// The counters, dates and visited-page flags of BWUserDefaultUtils, this device's identity,
// the window's kept frame, pages and choices remembered by the screens (the cover, the music
// list's page, the accepted disclaimer, the manual copied) are state the application keeps,
// not settings: they are not in the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {
class UserDefaults;
}

// The keys, as stored.
inline constexpr const char* kBWSettingConfirmReceive = "config.confirm.receive";
inline constexpr const char* kBWSettingAutoImport = "config.auto.import";
inline constexpr const char* kBWSettingPickerIndex = "config.picker.index";
inline constexpr const char* kBWSettingMusicExportTimeout = "config.music.export.timeout";
inline constexpr const char* kBWSettingStoreVersion = "config.latest.version";
inline constexpr const char* kBWSettingRelayHost = "relay.server.host";
inline constexpr const char* kBWSettingStatsHost = "stats.server.host";
inline constexpr const char* kBWSettingStatsToken = "stats.app.token";
inline constexpr const char* kBWSettingStoreLookupUrl = "store.lookup.url";
inline constexpr const char* kBWSettingStoreId = "store.app.id";
inline constexpr const char* kBWSettingScreenPixels = "device.screen.pixels";
inline constexpr const char* kBWSettingStationAddress = "station.address";
inline constexpr const char* kBWSettingStationNetwork = "station.network";
inline constexpr const char* kBWSettingPartialKeepDays = "partial.keep.days";
inline constexpr const char* kBWSettingAlbumName = "album.name";
inline constexpr const char* kBWSettingMinimumBodyRate = "web.body.minimum_rate";
inline constexpr const char* kBWSettingScale = "ui.scale";
inline constexpr const char* kBWSettingArchiveMaxRatio = "archive.max_ratio";
inline constexpr const char* kBWSettingArchiveMaxEntries = "archive.max_entries";
inline constexpr const char* kBWSettingArchiveReserveBytes = "archive.reserve_bytes";
inline constexpr const char* kBWSettingPhotosFolder = "library.photos.folder";
inline constexpr const char* kBWSettingContactsFolder = "library.contacts.folder";
inline constexpr const char* kBWSettingMusicFolder = "library.music.folder";
inline constexpr const char* kBWSettingStorePage = "url.store";
inline constexpr const char* kBWSettingSite = "url.site";
inline constexpr const char* kBWSettingSiteChinese = "url.site.zh";
inline constexpr const char* kBWSettingForum = "url.forum";
inline constexpr const char* kBWSettingSupportMail = "mail.support";

class BWSettings {
 public:
  // What values a setting takes.
  enum class Kind {
    Flag,          // true or false (also yes/no, on/off, 1/0 when written as text)
    Index,         // a whole number from 0 to 4294967295
    Seconds,       // a whole number from 1 to 4294967295
    Rate,          // bytes per second from 0 to 999999999 (0: no minimum)
    Days,          // a number of days from 1 to 9999
    Text,          // a text without blanks or control characters, at most 2048 bytes
    Host,          // HOST or HOST:PORT
    Address,       // an IPv4 ADDRESS or ADDRESS:PORT
    AddressStart,  // the start of an IPv4 address, ending with "."
    Token,         // 12 upper-case letters
    Pixels,        // WIDTHxHEIGHT, each from 1 to 100000
    AlbumName,     // a folder name the photo library takes as it is
    Scale,         // a number from 1 to 4
    Ratio,         // a number above 0, at most 1000000 (a fraction too)
    Count,         // a whole number from 1 to 999999999999
    Bytes,         // a whole number of bytes from 0 to 9223372036854775807
    Folder,        // an absolute path without control characters
    Line,          // one line of printable text, at most 2048 bytes
  };

  struct Entry {
    const char* key;
    Kind kind;
    // The value a reader uses when none is stored (or the stored one is refused), in the text
    // form set() takes; null when the reader has none of its own or works it out (see readers).
    const char* fallback;
    // Who reads it: the one place each setting takes effect.
    const char* readers;
  };

  static std::span<const Entry> table();
  static const Entry* find(std::string_view key);

  // Why the entry refuses the value ("takes ..."); empty when it takes it.
  static std::string refusal(const Entry& entry, const std::string& text);

  // Stores the value given as text in the form of the entry (a flag as a boolean, an index or
  // seconds as a number, the rest as the text): empty when stored, else why it was refused (an
  // unknown key too); a refused value changes nothing. The standard user defaults when none.
  static std::string set(const std::string& key, const std::string& text,
                         platform::UserDefaults* defaults = nullptr);
  static void remove(const std::string& key, platform::UserDefaults* defaults = nullptr);

  // The stored value as text, when there is one the table takes: blanks around it are not
  // part of it. A stored value the table refuses reads as none and is logged.
  static std::optional<std::string> stored(const std::string& key,
                                           const platform::UserDefaults* defaults = nullptr);
  // Whether anything but an empty text is stored under the key, taken or not.
  static bool present(const std::string& key, const platform::UserDefaults* defaults = nullptr);
  // The stored value, else the entry's fallback (none when it has none).
  static std::optional<std::string> read(const std::string& key,
                                         const platform::UserDefaults* defaults = nullptr);
  // Typed reads of a Flag; of an Index, Seconds, Rate, Days, Count or Bytes setting; of a
  // Ratio (0 when none).
  static bool flag(const std::string& key, const platform::UserDefaults* defaults = nullptr);
  static std::uint64_t number(const std::string& key,
                              const platform::UserDefaults* defaults = nullptr);
  static double real(const std::string& key, const platform::UserDefaults* defaults = nullptr);

  // WIDTHxHEIGHT as the Pixels kind takes it; none for a text it refuses.
  static std::optional<std::pair<std::int32_t, std::int32_t>> parsePixels(std::string_view text);
  // What the Flag kind takes as text.
  static std::optional<bool> parseFlag(const std::string& text);
};
