/*
 * Checks, stores and reads back the settings of one constant table. A write looks up the key's
 * entry, has refusal() test the text against the entry's kind, and stores it in the form formOf()
 * picks. A read turns the stored JSON back into text and puts it through the same refusal(); what
 * fails gives way to the entry's fallback. flag(), number() and real() parse the text that read()
 * returns, so they work the same whatever JSON type the value lies in. The values live in the
 * caller's UserDefaults, or in the standard ones when the caller passes null.
 */
#include "app/foundation/system/BWSettings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <json/value.h>

#include "app/foundation/text/BWString.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/photos/PhotoLibrary.h"

namespace {

constexpr char kTag[] = "BWSettings";

using Kind = BWSettings::Kind;

// Readers name the function that reads the setting; a fallback the reader works out itself
// (the album's) is described there.
constexpr BWSettings::Entry kTable[] = {
    {kBWSettingConfirmReceive, Kind::Flag, "false",
     "BWConfig::confirmRecieve: the receive screens ask before receiving"},
    {kBWSettingAutoImport, Kind::Flag, "true",
     "BWConfig::autoImport: received media go into the libraries"},
    {kBWSettingPickerIndex, Kind::Index, "1", "BWConfig::pickerIndex: the media picker's page"},
    {kBWSettingMusicExportTimeout, Kind::Seconds, "60",
     "BWConfig::musicExportTimeout: the music page's export for sending"},
    {kBWSettingStoreVersion, Kind::Text, nullptr,
     "BWConfig::storeVersion: the new-version hint and its check"},
    {kBWSettingRelayHost, Kind::Host, nullptr,
     "BWFeedbackEngine (feedback, cloud settings), RegToCloudImpl (relay registration)"},
    {kBWSettingStatsHost, Kind::Host, nullptr, "BWAvatarEngine: the statistics service"},
    {kBWSettingStatsToken, Kind::Token, nullptr,
     "BWAvatarEngine, BWAvatarData: the statistics service's application token"},
    {kBWSettingStoreLookupUrl, Kind::Text, nullptr, "BWITunesEngine: the version check"},
    {kBWSettingStoreId, Kind::Text, nullptr, "BWITunesEngine: the version check"},
    {kBWSettingScreenPixels, Kind::Pixels, nullptr,
     "BWDeviceFacts::screenPixels: the statistics' device facts (none: 0x0)"},
    {kBWSettingStationAddress, Kind::Address, "192.168.43.1:2999",
     "BWSharePeerEngine::configuredAddress: the hotspot station"},
    {kBWSettingStationNetwork, Kind::AddressStart, "192.168.43.",
     "BWSharePeerEngine::stationNetworkPrefix: whether a network is a station's"},
    {kBWSettingPartialKeepDays, Kind::Days, "7",
     "BWStartup::partialKeepDays: partial files removed at start"},
    {kBWSettingAlbumName, Kind::AlbumName, nullptr,
     "BWAssetsLoader::brindlowAlbumName: the album received pictures go to (none: the "
     "program's name, then stored)"},
    {kBWSettingMinimumBodyRate, Kind::Rate, "4096",
     "WebServerManager: the web server's slowest request body"},
    {kBWSettingScale, Kind::Scale, nullptr,
     "BWWindowSettings::scaleOverride: the window's scale (none: the display's)"},
    {kBWSettingArchiveMaxRatio, Kind::Ratio, nullptr,
     "BWArchiveUnpacker::limits: bytes unpacked per byte of archive (none: the unpacker's)"},
    {kBWSettingArchiveMaxEntries, Kind::Count, nullptr,
     "BWArchiveUnpacker::limits: entries of one archive (none: the unpacker's)"},
    {kBWSettingArchiveReserveBytes, Kind::Bytes, nullptr,
     "BWArchiveUnpacker::limits: free space an unpacking leaves (none: the unpacker's)"},
    {kBWSettingPhotosFolder, Kind::Folder, nullptr,
     "BWAssetsLoader::libraryFolder: the photo library (none: the desktop's pictures folder)"},
    {kBWSettingContactsFolder, Kind::Folder, nullptr,
     "BWContactLoader::contactsFolder: the address book (none: the data folder's contacts)"},
    {kBWSettingMusicFolder, Kind::Folder, nullptr,
     "BWMusicSetup::chosenLibraryFolder: the music library (none: the desktop's music folder)"},
    {kBWSettingStorePage, Kind::Line, nullptr,
     "BWHandOver::address: the about screen's rate row and version check (none: no row)"},
    {kBWSettingSite, Kind::Line, nullptr, "BWHandOver::address: the about screen's site"},
    {kBWSettingSiteChinese, Kind::Line, nullptr,
     "BWHandOver::address: the about screen's site in Chinese"},
    {kBWSettingForum, Kind::Line, nullptr, "BWHandOver::address: the forum"},
    {kBWSettingSupportMail, Kind::Line, nullptr, "BWHandOver::address: the support mail"},
};

// Null stands for the standard user defaults, which are looked up anew on each call. The const
// overload below lets the reads take a const store.
platform::UserDefaults& standardOr(platform::UserDefaults* defaults) {
  return defaults ? *defaults : platform::UserDefaults::standard();
}

const platform::UserDefaults& standardOr(const platform::UserDefaults* defaults) {
  return defaults ? *defaults : platform::UserDefaults::standard();
}

// How the kind's values lie in the preference file.
enum class Form { Bool, Int, Real, Text };

// Rate, Days and Scale fall to the default and are stored as texts although they are numbers. A
// kind added to the enum lands there too unless it gets a case here, and set() has to be able to
// convert whatever form is chosen.
Form formOf(Kind kind) {
  switch (kind) {
    case Kind::Flag:
      return Form::Bool;
    case Kind::Index:
    case Kind::Seconds:
    case Kind::Count:
    case Kind::Bytes:
      return Form::Int;
    case Kind::Ratio:
      return Form::Real;
    default:
      return Form::Text;
  }
}

// A whole number of at most `digits` decimal digits, from `low` to `high`.
bool isNumberIn(const std::string& text, std::size_t digits, std::uint64_t low,
                std::uint64_t high) {
  // Leading zeros count as digits, so "007" passes a limit of three. The limits in use go up to 19
  // digits, and any such number fits in 64 bits.
  if (text.empty() || text.size() > digits) return false;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars stops at the first character that is no digit, so "12a" parses as 12 and is
  // refused because the end was not reached. It skips no blanks and takes no sign for an unsigned
  // type, so " 1", "+1" and "-1" fail as well.
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// HOST or HOST:PORT: a name or IPv4 address (letters, digits, "-", "."), or an IPv6 address in
// brackets; a port from 1 to 65535.
bool isHost(const std::string& text) {
  // The text is split into host and port first; an empty port from here on means that none was
  // given, so a colon with nothing after it has to be refused in both branches.
  std::string host = text;
  std::string port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    // A bracket that is not closed, or "[]" with nothing inside, is refused.
    if (close == std::string::npos || close == 1) return false;
    for (std::size_t i = 1; i < close; ++i) {
      const char c = host[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    // What follows the bracket is either nothing or a colon and the port: "[::1]:8080" leaves
    // ":8080" and the port "8080", while "[::1]8080" is refused.
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? "" : rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
  }
  return port.empty() || isNumberIn(port, 5, 1, 65535);
}

// One to `most` numbers from 0 to 255, each followed by "." but the last when `closed`.
bool isDottedNumbers(const std::string& text, int fewest, int most, bool closed) {
  int parts = 0;
  std::size_t start = 0;
  // With closed, the loop runs one position past the text, so that a trailing dot yields one more,
  // empty number and is refused: "1.2.3." has size 6, and the round starting at 6 still runs.
  // Without closed, the loop ends right after the last dot.
  const std::size_t end = closed ? text.size() + 1 : text.size();
  while (start < end) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string::npos) {
      if (!closed) return false;
      dot = text.size();
    }
    // An empty part, as in "1..2", fails here too, because isNumberIn() refuses an empty text.
    if (!isNumberIn(text.substr(start, dot - start), 3, 0, 255)) return false;
    ++parts;
    start = dot + 1;
  }
  return parts >= fewest && parts <= most;
}

// ADDRESS or ADDRESS:PORT with an IPv4 address: where a device is reached without a name.
bool isAddress(const std::string& text) {
  return isDottedNumbers(text.substr(0, text.find(':')), 4, 4, true) && isHost(text);
}

// The start of IPv4 addresses, as one to three numbers each followed by ".": "192.168.43.".
bool isAddressStart(const std::string& text) {
  // The test for an empty text has to come first, since back() needs a character. Four numbers
  // with a closing dot, "1.2.3.4.", exceed the limit of three.
  return !text.empty() && text.back() == '.' && isDottedNumbers(text, 1, 3, false);
}

// Compares with the range A to Z instead of calling std::isupper, so the answer does not depend on
// the locale.
bool isToken(const std::string& text) {
  if (text.size() != 12) return false;
  for (const char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// Differs from isLine() in refusing the blank (0x20) as well. The cast to unsigned keeps the bytes
// of UTF-8 letters, negative where char is signed, from counting as control characters.
bool isPlainText(const std::string& text) {
  if (text.empty() || text.size() > 2048) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// A decimal number (no blanks, no hexadecimal) from `low` to `high`; `above` excludes `low`.
bool isRealIn(const std::string& text, double low, double high, bool above) {
  // The characters are filtered before std::strtod, which would otherwise skip leading blanks and
  // take "inf", "nan" and "0x10".
  if (text.empty() || text.size() > 24 ||
      text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end must be the end of the text, so "1.5-2" and a lone "e" are refused. "1e400" passes the
  // filter but overflows to infinity, which isfinite() turns away.
  return end && *end == '\0' && std::isfinite(v) && (above ? v > low : v >= low) && v <= high;
}

bool isScale(const std::string& text) { return isRealIn(text, 1, 4, false); }

// Tests the form of the path; the file system is not asked, so a folder that does not exist is
// accepted.
bool isFolder(const std::string& text) {
  if (text.empty() || text.front() != '/' || text.size() > 4096) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// One line of printable text: nothing that a program would read as more than an address.
bool isLine(const std::string& text) {
  if (text.empty() || text.size() > 2048) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// A name is taken when the photo library's own cleaning leaves it unchanged, so the album carries
// the very name that was stored.
bool isAlbumName(const std::string& text) {
  return sdk::common::isCleanName(text) &&
         platform::photos::PhotoLibrary::safeAlbumName(text) == text;
}

// The stored value in text form (a flag as "true" or "false", a whole number as its digits, a
// text without the blanks around it); none when missing or of another JSON type.
std::optional<std::string> storedText(const BWSettings::Entry& entry,
                                      const platform::UserDefaults& defaults, bool& found) {
  // found tells a missing key from a value of an unusable type such as an array: both return no
  // text, but stored() logs the second and present() counts it.
  const std::optional<Json::Value> value = defaults.getJson(entry.key);
  found = value.has_value();
  if (!value) return std::nullopt;
  if (value->isBool()) return value->asBool() ? "true" : "false";
  // Whole numbers come before doubles because jsoncpp also answers isUInt64() for a real without a
  // fraction: a ratio stored as 100.0 becomes "100". A negative number keeps its minus sign here
  // and is refused later by the kinds that take whole numbers.
  if (value->isUInt64()) return std::to_string(value->asUInt64());
  if (value->isInt64()) return std::to_string(value->asInt64());
  if (value->isDouble()) {
    char text[32];
    // Seventeen significant digits bring a double back unchanged. The longest such text, with
    // sign, point and a three-digit exponent, has 24 characters, which is also the most isRealIn()
    // takes.
    std::snprintf(text, sizeof text, "%.17g", value->asDouble());
    return std::string(text);
  }
  if (value->isString()) return BWString::trim(value->asString());
  return std::nullopt;
}

}  // namespace

std::span<const BWSettings::Entry> BWSettings::table() { return kTable; }

// Compares the text of the keys, not their addresses. The pointer returned leads into the constant
// table, so it stays valid for the whole run and is not to be freed.
const BWSettings::Entry* BWSettings::find(std::string_view key) {
  for (const Entry& entry : kTable) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

// The words are matched exactly: "True" or "YES" gives none. A JSON number 1 or 0 in the
// preference file works as a flag too, since storedText() turns it into "1" or "0".
std::optional<bool> BWSettings::parseFlag(const std::string& text) {
  if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
  if (text == "false" || text == "no" || text == "off" || text == "0") return false;
  return std::nullopt;
}

// Splits at the first "x": "1920x1080" gives 1920 and 1080. A second one, as in "1920x1080x2",
// leaves "1080x2" as the height, which does not parse to its end.
std::optional<std::pair<std::int32_t, std::int32_t>> BWSettings::parsePixels(
    std::string_view text) {
  const auto dimension = [](std::string_view part, std::int32_t& out) {
    if (part.empty()) return false;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    // A minus sign parses for this signed type and is caught by the lower limit; a number too
    // large for 32 bits is caught by ec.
    return ec == std::errc() && end == part.data() + part.size() && out >= 1 && out <= 100000;
  };
  const std::size_t x = text.find('x');
  std::pair<std::int32_t, std::int32_t> pixels;
  if (x == std::string_view::npos || !dimension(text.substr(0, x), pixels.first) ||
      !dimension(text.substr(x + 1), pixels.second)) {
    return std::nullopt;
  }
  return pixels;
}

// Both set() and stored() rely on this one check. The message is the end of a sentence, since the
// log lines put "it" before it, so a new one should start with a verb as well. The switch has no
// default, which lets a compiler warn about a kind left out.
std::string BWSettings::refusal(const Entry& entry, const std::string& text) {
  switch (entry.kind) {
    case Kind::Flag:
      return parseFlag(text) ? "" : "takes true or false";
    case Kind::Index:
      return isNumberIn(text, 10, 0, UINT32_MAX) ? "" : "takes a number from 0 to 4294967295";
    case Kind::Seconds:
      return isNumberIn(text, 10, 1, UINT32_MAX) ? ""
                                                 : "takes a number of seconds from 1 to 4294967295";
    case Kind::Rate:
      return isNumberIn(text, 9, 0, 999999999)
                 ? ""
                 : "takes a number of bytes per second from 0 to 999999999 (0: no minimum)";
    case Kind::Days:
      return isNumberIn(text, 4, 1, 9999) ? "" : "takes a number of days from 1 to 9999";
    case Kind::Host:
      return isHost(text) ? "" : "takes HOST or HOST:PORT (no scheme, no path)";
    case Kind::Address:
      return isAddress(text) ? ""
                             : "takes an IPv4 ADDRESS or ADDRESS:PORT (like 192.168.43.1:2999)";
    case Kind::AddressStart:
      return isAddressStart(text) ? ""
                                  : "takes the start of an IPv4 address, ending with \".\" "
                                    "(like 192.168.43.)";
    case Kind::Token:
      return isToken(text) ? "" : "takes 12 upper-case letters";
    case Kind::Pixels:
      return parsePixels(text) ? "" : "takes WIDTHxHEIGHT, each from 1 to 100000";
    case Kind::AlbumName:
      return isAlbumName(text)
                 ? ""
                 : "takes a folder name (no \"/\", no control characters, no leading dot or blank)";
    case Kind::Scale:
      return isScale(text) ? "" : "takes a number from 1 to 4 (1.25, 1.5, 2 ...)";
    case Kind::Text:
      return isPlainText(text) ? "" : "takes a text without spaces or control characters";
    case Kind::Ratio:
      return isRealIn(text, 0, 1000000, true) ? "" : "takes a number above 0, at most 1000000";
    case Kind::Count:
      return isNumberIn(text, 12, 1, 999999999999) ? "" : "takes a number from 1 to 999999999999";
    case Kind::Bytes:
      // The upper limit is that of a signed 64-bit number, because set() casts the value to
      // std::int64_t before storing it.
      return isNumberIn(text, 19, 0, INT64_MAX)
                 ? ""
                 : "takes a number of bytes from 0 to 9223372036854775807";
    case Kind::Folder:
      return isFolder(text) ? "" : "takes an absolute path (from \"/\", no control characters)";
    case Kind::Line:
      return isLine(text) ? "" : "takes one line of text without control characters";
  }
  return "takes nothing";
}

std::string BWSettings::set(const std::string& key, const std::string& text,
                            platform::UserDefaults* defaults) {
  const Entry* entry = find(key);
  if (!entry) return "is no setting";
  // The check comes before the store is touched, so a refused text leaves the old value in place.
  // It also carries the conversions below, which do not test for failure themselves.
  std::string problem = refusal(*entry, text);
  if (!problem.empty()) {
    LogMgr::warn(kTag, "%s refused: it %s", key.c_str(), problem.c_str());
    return problem;
  }
  platform::UserDefaults& store = standardOr(defaults);
  switch (formOf(entry->kind)) {
    case Form::Bool:
      // The optional holds a value here, as refusal() has already run the same parseFlag() on the
      // text.
      store.setBool(key, *parseFlag(text));
      break;
    case Form::Int:
      // std::stoull throws on text that is no number or too large; the kinds stored as integers
      // have passed isNumberIn() with limits no higher than INT64_MAX, so neither happens and the
      // cast keeps the value.
      store.setInt(key, static_cast<std::int64_t>(std::stoull(text)));
      break;
    case Form::Real:
      store.setDouble(key, std::strtod(text.c_str(), nullptr));
      break;
    case Form::Text:
      store.setString(key, text);
      break;
  }
  return "";
}

void BWSettings::remove(const std::string& key, platform::UserDefaults* defaults) {
  // The key is not looked up in the table, so one that is no setting can be removed as well. After
  // the removal, read() gives the fallback.
  standardOr(defaults).remove(key);
}

std::optional<std::string> BWSettings::stored(const std::string& key,
                                              const platform::UserDefaults* defaults) {
  const Entry* entry = find(key);
  // A key outside the table is a mistake in the calling code. The result is tested too, so that a
  // null entry is not used if the program goes on after the assertion.
  if (!BW_ASSERT(entry, "every setting read is in the table")) return std::nullopt;
  bool found = false;
  std::optional<std::string> text = storedText(*entry, standardOr(defaults), found);
  // An empty text is how earlier versions left a setting cleared: it is unset.
  if (text && text->empty()) return std::nullopt;
  if (text && refusal(*entry, *text).empty()) return text;
  if (found) {
    // A value without a text form, such as an array, is put to refusal() as an empty text to get
    // the wording. Days stored as 0 logs that it takes 1 to 9999 and that 7 applies. The stored
    // value stays as it is, so the next read comes here again.
    LogMgr::warn(kTag, "the stored %s is refused (it %s): %s applies", key.c_str(),
                 refusal(*entry, text.value_or("")).c_str(),
                 entry->fallback ? entry->fallback : "its default");
  }
  return std::nullopt;
}

bool BWSettings::present(const std::string& key, const platform::UserDefaults* defaults) {
  const Entry* entry = find(key);
  if (!BW_ASSERT(entry, "every setting read is in the table")) return false;
  bool found = false;
  const std::optional<std::string> text = storedText(*entry, standardOr(defaults), found);
  // A value the table refuses still counts: for Days, "abc" makes this true while stored() gives
  // none.
  return found && !(text && text->empty());
}

std::optional<std::string> BWSettings::read(const std::string& key,
                                            const platform::UserDefaults* defaults) {
  if (std::optional<std::string> text = stored(key, defaults)) return text;
  const Entry* entry = find(key);
  // The fallback is handed out without passing refusal(), so an entry added to the table needs one
  // that its own kind takes.
  if (entry && entry->fallback) return std::string(entry->fallback);
  return std::nullopt;
}

bool BWSettings::flag(const std::string& key, const platform::UserDefaults* defaults) {
  const std::optional<std::string> text = read(key, defaults);
  // False also stands for a setting with neither a stored value nor a fallback.
  return text && parseFlag(*text).value_or(false);
}

std::uint64_t BWSettings::number(const std::string& key, const platform::UserDefaults* defaults) {
  const std::optional<std::string> text = read(key, defaults);
  std::uint64_t value = 0;
  // When there is no text, or it does not start with a digit, the value stays 0. A caller that
  // must tell a stored 0 from none has to use read() or stored().
  if (text) std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

double BWSettings::real(const std::string& key, const platform::UserDefaults* defaults) {
  const std::optional<std::string> text = read(key, defaults);
  // For a Ratio, 0 clearly means none, because that kind refuses 0 itself.
  return text ? std::strtod(text->c_str(), nullptr) : 0;
}
