// Every text the code looks up has its words in every language shipped: a key missing from a
// table shows as the key itself, English words to someone who reads Chinese. The keys are read
// from the source as the code names them: given as literal texts to the lookups and to the
// functions that look up a key they are given, or marked as keys (BWKey) where a table or a
// field holds them; and the keys the code makes (an error's, a decoder failure's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/values/BWError.h"
#include "platform/media/mvMovieDecoder.h"

namespace {

namespace fs = std::filesystem;

struct Named {
  std::string key;
  std::string where;  // file:line
  // The text starts keys the code completes ("qa_question" + n): some key of each table
  // starts with it.
  bool prefix = false;
};

// A source text with its comments blanked and its string literals listed: the code left
// holds no text that could pass for a call or a parenthesis.
struct Source {
  std::string code;
  struct Literal {
    std::string text;
    std::size_t end = 0;  // the offset past its closing quote
  };
  std::map<std::size_t, Literal> literals;  // by the offset of their opening quote
};

Source readSource(const std::string& text) {
  Source s;
  s.code = text;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < n && text[i] != '\n') s.code[i++] = ' ';
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(n, text.find("*/", i + 2) + 2);
      for (; i < end; ++i) {
        if (text[i] != '\n') s.code[i] = ' ';
      }
    } else if (text[i] == 'R' && text.compare(i, 2, "R\"") == 0) {
      // A raw literal: R"delim( ... )delim".
      const std::size_t open = text.find('(', i);
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = text.find(close, open);
      const std::size_t stop = end == std::string::npos ? n : end + close.size();
      s.literals[i] = {text.substr(open + 1, end - open - 1), stop};
      for (std::size_t k = i + 1; k < stop; ++k) s.code[k] = '_';
      i = stop;
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i];
      const std::size_t start = i++;
      std::string value;
      while (i < n && text[i] != quote) {
        if (text[i] == '\\' && i + 1 < n) {
          const char e = text[i + 1];
          value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          s.code[i++] = '_';
        } else {
          value += text[i];
        }
        s.code[i++] = '_';
      }
      ++i;
      if (quote == '"') s.literals[start] = {value, i};
    } else {
      ++i;
    }
  }
  return s;
}

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The functions that look up a key they are given, and which argument is the key (-1: every
// argument, as the player's alert whose title, message and button are all keys).
struct Lookup {
  const char* name;
  int argument;
};
constexpr Lookup kLookups[] = {
    {"BWLocalizedString", 0},
    {"BWLocalizedCountString", 0},
    {"bwLocalizedText", 0},
    {"BWKey", 0},
    // The interface files' text setters (label or button first).
    {"setTextL", 1},
    {"setTextN", 1},
    {"setTextH", 1},
    {"setTextS", 1},
    {"setTextD", 1},
    // The screens' own: a toast, an alert or a line of a key.
    {"toast", -1},
    {"plainAlert", 0},
    {"peerLine", 0},
    {"aboutFile", 0},
    {"format", 0},
    {"showAlert", -1},
    {"alert", -1},
    {"sayNotOpened", 2},
    {"view", 0},
    // The buttons, questions and styles made by a screen's builder (outlet, key, ...).
    {"button", 1},
    {"question", 1},
    {"style", 1},
};

// The keys named in one file.
void keysOf(const fs::path& file, const fs::path& root, std::vector<Named>& out) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const Source s = readSource(text);
  const std::string& code = s.code;
  auto lineOf = [&](std::size_t offset) {
    return std::to_string(1 + std::count(text.begin(), text.begin() + offset, '\n'));
  };
  for (const Lookup& lookup : kLookups) {
    const std::string name = lookup.name;
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
      // A call of that name itself: not part of a longer name, not another namespace's (the
      // web page's own tables have a format of their own).
      if (at > 0 && (identifierChar(code[at - 1]) ||
                     (code[at - 1] == ':' && code.compare(at - 12, 12, "bwtransfer::") != 0)))
        continue;
      std::size_t p = at + name.size();
      while (p < code.size() && std::isspace(static_cast<unsigned char>(code[p]))) ++p;
      if (p >= code.size() || code[p] != '(') continue;
      // The declaration or definition of the function is no call.
      const std::size_t lineStart = code.rfind('\n', at) + 1;
      const std::string before = code.substr(lineStart, at - lineStart);
      if (before.find("std::string ") != std::string::npos ||
          before.find("void ") != std::string::npos || before.find("auto ") != std::string::npos)
        continue;
      // The arguments, split at the commas outside brackets.
      std::vector<std::pair<std::size_t, std::size_t>> args;
      int depth = 0;
      std::size_t start = p + 1, q = p;
      for (; q < code.size(); ++q) {
        const char c = code[q];
        if (c == '(' || c == '{' || c == '[') {
          ++depth;
        } else if (c == ')' || c == '}' || c == ']') {
          if (--depth == 0) break;
        } else if (c == ',' && depth == 1) {
          args.push_back({start, q});
          start = q + 1;
        }
      }
      args.push_back({start, q});
      for (std::size_t k = 0; k < args.size(); ++k) {
        const bool wanted = lookup.argument < 0 || std::size_t(lookup.argument) == k;
        if (!wanted) continue;
        for (auto it = s.literals.lower_bound(args[k].first);
             it != s.literals.end() && it->first < args[k].second; ++it) {
          const Source::Literal& literal = it->second;
          if (literal.text.empty()) continue;  // value_or(""): no key
          // Completed by what is added to it, or to the marked key.
          auto added = [&](std::size_t after) {
            while (after < code.size() && std::isspace(static_cast<unsigned char>(code[after])))
              ++after;
            return after < code.size() && code[after] == '+';
          };
          out.push_back({literal.text, fs::relative(file, root).string() + ":" + lineOf(it->first),
                         added(literal.end) || (name == "BWKey" && added(q + 1))});
        }
      }
    }
  }
}

std::map<std::string, std::string> table(const fs::path& folder, const char* name) {
  std::ifstream in(folder / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return BWParseStringsTable(text.str());
}

}  // namespace

TEST(BWLocalizedKeys, EveryKeyTheCodeNamesHasEveryLanguage) {
  const fs::path root(BRINDLOW_SOURCE_DIR);
  const fs::path strings = root / "resources" / "strings";
  std::vector<Named> named;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src" / "app")) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
      keysOf(entry.path(), root, named);
  }
  // The lookups themselves are read: a count of them that falls says the scan lost its way.
  ASSERT_GT(named.size(), 300u);
  // The keys the code makes: each error's text, each failure the player's decoder reports.
  for (std::int32_t code = -1; code <= 3000; ++code) {
    const std::string key = BWError::localizationKey(code);
    if (key != BWError::localizationKey(-12345))
      named.push_back({key, "error " + std::to_string(code)});
  }
  for (int code = mvMovieErrorNone + 1; code <= mvMovieErrorUnsupported; ++code) {
    named.push_back({mvMovieErrorMessage(code), "decoder error " + std::to_string(code)});
  }
  for (const char* language : {"en.strings", "zh-Hans.strings", "zh-Hant.strings"}) {
    const auto texts = table(strings, language);
    ASSERT_FALSE(texts.empty()) << language;
    std::set<std::string> reported;
    for (const Named& n : named) {
      const auto at = texts.lower_bound(n.key);
      const bool found =
          n.prefix ? at != texts.end() && at->first.starts_with(n.key) : texts.count(n.key) != 0;
      if (!found && reported.insert(n.key).second) {
        ADD_FAILURE() << language << " has no \"" << n.key << (n.prefix ? "...\"" : "\"")
                      << ", named at " << n.where;
      }
    }
  }
}
