/*
 * Looks up display texts in .strings tables, English first with the chosen language laid over it.
 * A lookup takes gMutex and asks tableLocked for the merged table, which is read and parsed on
 * first use and then kept in gTable. Setting the folder or the language drops gTable, so the next
 * lookup loads again. gMutex guards the folder, language and table together and is not recursive,
 * so code holding it must not call the public functions that lock it.
 */
#include "app/foundation/utils/BWLocalized.h"

#include "app/foundation/utils/BWUtils.h"
#include "core/common/DisplayText.h"
#include "core/common/StringUtils.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/log/PlatformLog.h"
#include "platform/paths/Resources.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

std::mutex gMutex;
std::optional<std::filesystem::path> gFolder;
std::string gLanguage;  // empty: the user's preferred language
// None means not loaded yet. An English file that cannot be read leaves an empty map instead, so
// the files are not tried again at each lookup.
std::optional<std::map<std::string, std::string>> gTable;

constexpr const char* kLogTag = "Localized";

constexpr std::uintmax_t kMaxTableSize = 16u * 1024u * 1024u;

std::filesystem::path defaultFolder() { return platform::Resources::directory() / "strings"; }

void appendUtf8(std::string& out, std::uint32_t cp) { sdk::common::appendUtf8(&out, cp); }

// UTF-16 with a byte-order mark to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  // Starts behind the two bytes of the mark and ignores an odd byte at the end. In little-endian
  // order 41 00 gives 0x0041, "A".
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // Only the high half is replaced; i stays on it, so the unit that followed is read
        // normally in the next round.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// Reads entries of the form "key" = "value"; in one forward pass, with mPos never moving back. It
// keeps a reference to the text, which must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : mText(text) {}

  std::map<std::string, std::string> parse(std::size_t* skipped) {
    std::map<std::string, std::string> table;
    for (;;) {
      skipSpaceAndComments();
      if (mPos >= mText.size()) break;
      auto key = quoted();
      skipSpaceAndComments();
      bool ok = key && take('=');
      skipSpaceAndComments();
      auto value = ok ? quoted() : std::nullopt;
      skipSpaceAndComments();
      if (key && value && take(';')) {
        // When a key occurs twice, the later entry wins.
        table[*key] = *value;
      } else {
        // Reading resumes behind the next semicolon, even one inside a quoted text, so a single
        // broken entry may be counted more than once. In "a" "b"; "c" = "d"; the missing equals
        // sign drops the first entry and the second is still read.
        skipPast(';');  // an entry that cannot be read is skipped
        if (skipped) ++*skipped;
      }
    }
    return table;
  }

 private:
  bool take(char c) {
    if (mPos < mText.size() && mText[mPos] == c) {
      ++mPos;
      return true;
    }
    return false;
  }

  void skipPast(char c) {
    // The increment within the condition consumes the sought character too, so the loop needs no
    // body.
    while (mPos < mText.size() && mText[mPos++] != c) {
    }
  }

  void skipSpaceAndComments() {
    while (mPos < mText.size()) {
      const char c = mText[mPos];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++mPos;
      } else if (mText.compare(mPos, 2, "//") == 0) {
        while (mPos < mText.size() && mText[mPos] != '\n') ++mPos;
      } else if (mText.compare(mPos, 2, "/*") == 0) {
        const auto end = mText.find("*/", mPos + 2);
        // A comment that is never closed swallows the rest of the text.
        mPos = end == std::string::npos ? mText.size() : end + 2;
      } else {
        break;
      }
    }
  }

  std::optional<std::string> quoted() {
    // Without an opening quote nothing is consumed, while an unterminated text has been consumed
    // up to the end.
    if (!take('"')) return std::nullopt;
    std::string out;
    while (mPos < mText.size()) {
      const char c = mText[mPos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (mPos >= mText.size()) break;
      const char e = mText[mPos++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'U':
        case 'u': {
          std::uint32_t cp = 0;
          int digits = 0;
          while (digits < 4 && mPos < mText.size() && std::isxdigit(static_cast<unsigned char>(mText[mPos]))) {
            const char h = sdk::common::toLowerAscii(mText[mPos]);
            // ASCII digits sort before letters, so h <= '9' tells them apart. For "00e9" the value
            // runs 0, 0, 14, 233, which is U+00E9.
            cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
            ++mPos;
            ++digits;
          }
          // Each escape is judged alone: fewer than four digits, or a surrogate value, gives
          // U+FFFD.
          if (digits == 4 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            appendUtf8(out, cp);
          } else {
            appendUtf8(out, 0xFFFD);
          }
          break;
        }
        default: out += e; break;  // \" \\ \' and anything else stand for themselves
      }
    }
    return std::nullopt;  // unterminated
  }

  const std::string& mText;
  std::size_t mPos = 0;
};

// The table in the file, or nothing (and why) when the file is missing, too large or
// unreadable. With `whole`, a table with an entry that cannot be read or a text that is not
// UTF-8 is nothing too; without, such entries are left out.
std::optional<std::map<std::string, std::string>> readTable(const std::filesystem::path& file,
                                                            bool whole, std::string* why) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    *why = "missing";
    return std::nullopt;
  }
  if (size > kMaxTableSize) {
    *why = "larger than " + std::to_string(kMaxTableSize) + " bytes";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Catches a file that could not be opened. An empty file passes, since only buffer is marked as
  // failed then, and gives an empty table.
  if (!in) {
    *why = "unreadable";
    return std::nullopt;
  }
  std::size_t skipped = 0;
  auto table = BWParseStringsTable(buffer.str(), &skipped);
  if (!whole) return table;
  if (skipped > 0) {
    *why = std::to_string(skipped) + " entries cannot be read";
    return std::nullopt;
  }
  for (const auto& [key, value] : table) {
    if (!sdk::common::isValidUtf8(key) || !sdk::common::isValidUtf8(value)) {
      *why = "not UTF-8";
      return std::nullopt;
    }
  }
  return table;
}

// English, then the translations of the preferred language over it. A translation table is
// used whole or not at all: one that cannot be read whole may be cut or mixed up anywhere.
// A translation must read the same arguments as the English text, so that the caller's
// arguments fit it.
const std::map<std::string, std::string>& tableLocked() {
  // gMutex must be held by the caller for as long as the returned reference is used, because the
  // setters destroy the table it points into.
  if (gTable) return *gTable;
  const auto folder = gFolder ? *gFolder : defaultFolder();
  std::string why;
  gTable = readTable(folder / "en.strings", false, &why).value_or(std::map<std::string, std::string>{});
  const std::string name =
      BWStringsTableName(gLanguage.empty() ? BWUtils::preferredLanguage() : gLanguage);
  if (name == "en") return *gTable;
  const auto file = folder / (name + ".strings");
  const auto translations = readTable(file, true, &why);
  // The English table is already stored in gTable, so this warning appears once per load and not
  // at each lookup.
  if (!translations) {
    platform::logWarning(kLogTag, "the %s table is not used (%s): texts stay English", name.c_str(),
                         why.c_str());
    return *gTable;
  }
  for (const auto& [key, text] : *translations) {
    const auto english = gTable->find(key);
    // A translation with "%s" where the English text has "%d" would make a caller's number be read
    // as a string. Keys without an English text have nothing to compare with and are taken as they
    // are.
    if (english != gTable->end() && platform::ui::formatArgumentKinds(english->second) !=
                                        platform::ui::formatArgumentKinds(text)) {
      platform::logWarning(kLogTag, "the %s text of \"%s\" reads other arguments than the English one: it stays English",
                           name.c_str(), sdk::common::escapeForDisplay(key).c_str());
      continue;
    }
    (*gTable)[key] = text;
  }
  return *gTable;
}

}  // namespace

std::map<std::string, std::string> BWParseStringsTable(const std::string& content,
                                                       std::size_t* skipped) {
  std::string text;
  if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') {
    text = utf16ToUtf8(content, false);
  } else if (content.size() >= 2 && content[0] == '\xFE' && content[1] == '\xFF') {
    text = utf16ToUtf8(content, true);
  } else if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    // Left in place, the mark would stand before the first key and cost that entry. Text without
    // any mark is parsed as it is; only readTable with whole set checks that it is UTF-8.
    text = content.substr(3);
  } else {
    text = content;
  }
  if (skipped) *skipped = 0;
  return Parser(text).parse(skipped);
}

std::string BWLocalizedString(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMutex);
  const auto& table = tableLocked();
  const auto it = table.find(key);
  // A missing key returns itself, which BWLocalizedCountString relies on to detect a missing
  // singular. The text is copied while the lock is still held.
  return it == table.end() ? key : it->second;
}

std::string BWLocalizedCountString(const std::string& key, long long count) {
  // Only a count of exactly 1 tries the "_one" form; 0 and 21 use the plain key. The count is not
  // inserted into the text.
  if (count == 1) {
    const std::string singular = key + "_one";
    std::string text = BWLocalizedString(singular);
    if (text != singular) return text;
  }
  return BWLocalizedString(key);
}

void BWSetStringsFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFolder = folder;
  gTable.reset();
}

void BWSetStringsLanguage(const std::string& language) {
  std::lock_guard<std::mutex> lock(gMutex);
  // An empty language returns to the user's preferred one.
  gLanguage = language;
  gTable.reset();
}

std::string BWStringsTableName(const std::string& language) {
  // "ll_CC.charset@modifier" and "ll-Script-CC" alike: the subtags, lower case.
  std::string tag = sdk::common::toLowerAscii(language.substr(0, language.find_first_of(".@")));
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = tag.find_first_of("-_", from);
    // At least one part is always stored, even for an empty language, so front() below is valid.
    parts.push_back(tag.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (parts.front() != "zh") return "en";
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // The first deciding subtag wins: "zh-Hans-HK" gives "zh-Hans" although "hk" follows, while
    // "zh_TW.UTF-8" is cut to "zh_tw" and gives "zh-Hant".
    if (p == "hans") return "zh-Hans";
    if (p == "hant" || p == "tw" || p == "hk" || p == "mo") return "zh-Hant";
  }
  // Chinese without a deciding subtag, such as "zh" or "zh_CN", ends here.
  return "zh-Hans";
}

std::filesystem::path BWStringsFolder() {
  std::lock_guard<std::mutex> lock(gMutex);
  // Returns a copy, so the caller's path stays valid when the folder is changed later.
  return gFolder ? *gFolder : defaultFolder();
}
