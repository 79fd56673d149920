/*
 * Looks up texts by key in a strings table that is read from disk on first use and then kept in
 * memory. A lookup takes the lock, has the table loaded if there is none, and copies the text out;
 * the file's bytes are first brought to UTF-8 and then split into entries by a small parser. The
 * folder and the table are shared state under one mutex, and changing the folder drops the table
 * so that the next lookup reads again.
 */
#include "app/foundation/BWLocalized.h"

#include "core/common/StringUtils.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

namespace {

// Guards gFolder and gTable.
std::mutex gMutex;
std::optional<std::filesystem::path> gFolder;
// Absent means not read yet; present but empty means the read was tried and gave no entries.
std::optional<std::map<std::string, std::string>> gTable;

// 16 MiB (16,777,216 bytes); a larger file is treated like a missing one.
constexpr std::uintmax_t kMaxTableSize = 16u * 1024u * 1024u;

// Falls back to a path relative to the working directory when the program's own link cannot be
// read.
std::filesystem::path defaultFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path("resources") / "strings";
  return exe.parent_path() / "resources" / "strings";
}

void appendUtf8(std::string& out, std::uint32_t cp) { sdk::common::appendUtf8(&out, cp); }

// UTF-16 with a byte-order mark to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  // Starts at 2 to pass over the byte-order mark; an odd last byte is ignored.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // step of i consumes the low half.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // Only the high half is replaced; the unit after it is read again as a character of its
        // own.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// Reads the entries in one forward pass. It keeps a reference to the text, which must outlive the
// parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : mText(text) {}

  std::map<std::string, std::string> parse() {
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
        table[*key] = *value;
      } else {
        // Reading resumes after the next ';', so in "a" "b"; "c" = "d"; only the first entry is
        // lost. At least one character is consumed unless the text has ended, so the loop in
        // parse() always finishes.
        skipPast(';');  // an entry that cannot be read is skipped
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
        mPos = end == std::string::npos ? mText.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Gives the unescaped text between two quotes, or nothing when no quote starts here or the
  // closing one is missing. In the latter case the position is already at the end of the text, so
  // no later entry is read.
  std::optional<std::string> quoted() {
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
            cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
            ++mPos;
            ++digits;
          }
          // Surrogates are not paired here, so a pair written as two escapes becomes two U+FFFD.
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

// The caller must hold gMutex, and may use the reference only while holding it.
const std::map<std::string, std::string>& tableLocked() {
  if (gTable) return *gTable;
  // Set before reading, so a missing or oversized file is not tried again at each lookup until the
  // folder is set anew.
  gTable.emplace();
  const auto folder = gFolder ? *gFolder : defaultFolder();
  const auto file = folder / "en.strings";
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxTableSize) return *gTable;
  std::ifstream in(file, std::ios::binary);
  if (!in) return *gTable;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *gTable = BWParseStringsTable(buffer.str());
  return *gTable;
}

}  // namespace

std::map<std::string, std::string> BWParseStringsTable(const std::string& content) {
  std::string text;
  if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') {
    text = utf16ToUtf8(content, false);
  } else if (content.size() >= 2 && content[0] == '\xFE' && content[1] == '\xFF') {
    text = utf16ToUtf8(content, true);
  } else if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = content.substr(3);
  } else {
    text = content;
  }
  return Parser(text).parse();
}

std::string BWLocalizedString(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMutex);
  const auto& table = tableLocked();
  const auto it = table.find(key);
  // The text is copied before the lock is released, since another thread may drop the table
  // afterwards.
  return it == table.end() ? key : it->second;
}

void BWSetStringsFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFolder = folder;
  gTable.reset();
}

std::filesystem::path BWStringsFolder() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFolder ? *gFolder : defaultFolder();
}
