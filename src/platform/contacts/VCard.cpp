/*
 * Reads vCard text into VCard values and writes the few pieces of it that an import needs.
 * splitCards finds the byte span of each card, and parseCard turns one span into a card: it
 * unfolds the lines of a property, parses the head, and hands head and value to a CardReader,
 * which decodes them into the fields. Labels that belong to a group are attached after the last
 * property, because a label may stand before or after its value. A broken encoding, character set
 * or embedded photo makes parseCard refuse the whole card, while parseCards goes on with the next
 * one. The label functions, the Base64 and quoted-printable codecs and withUid keep no state
 * between calls; the one shared object is a constant Base64 table built on first use.
 */
#include "platform/contacts/VCard.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/log/PlatformLog.h"

namespace platform::contacts {

namespace {

constexpr const char* kTag = "VCard";

// Changes ASCII letters alone, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string lowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string upperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A carriage return is taken off at the end but not at the front, so a line that ends in several
// of them still compares equal in isBeginLine and isEndLine.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// One physical line: its text without the line end, and where the next one begins.
struct Line {
  std::string_view text;
  std::size_t begin = 0;
  std::size_t next = 0;
};

// The physical line that begins at pos (pos < text.size()).
Line lineAt(std::string_view text, std::size_t pos) {
  const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
  const std::size_t end =
      found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
  std::string_view body = text.substr(pos, end - pos);
  // Takes off one carriage return, so that CRLF and plain LF files give the same line text. The
  // offsets still count it, which is what keeps a card's span equal to its bytes in the file.
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  // The next position is greater than pos even for an empty line, so the loops that step from line
  // to line end. A last line without a line end gives text.size().
  return Line{body, pos, found ? end + 1 : text.size()};
}

bool isBeginLine(std::string_view line) { return equalsNoCase(trimBlanks(line), "BEGIN:VCARD"); }
bool isEndLine(std::string_view line) { return equalsNoCase(trimBlanks(line), "END:VCARD"); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;  // "-" and "_": the URL-safe alphabet some writers use
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Converts text in the named character set to UTF-8; none for an unknown set or bytes
// the set cannot hold.
std::optional<std::string> toUtf8(std::string_view text, const std::string& charset) {
  // Text already in UTF-8 or ASCII is handed back as it is, with no check of its bytes. Empty text
  // also returns here, so an unknown character set on an empty value does not refuse the card.
  if (equalsNoCase(charset, "UTF-8") || equalsNoCase(charset, "UTF8") ||
      equalsNoCase(charset, "US-ASCII") || text.empty()) {
    return std::string(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  // ICU by default puts a substitute character in place of bytes it cannot convert. The stop
  // callback turns them into an error instead, so the caller hears of the failure rather than
  // storing altered text.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // One byte gives at most two UTF-16 units; one unit at most three bytes of UTF-8.
  std::vector<UChar> units(text.size() * 2 + 2);
  const int32_t count = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()),
                                      text.data(), static_cast<int32_t>(text.size()), &status);
  // Closed before the status is looked at, so that the converter is released on the failing path
  // too.
  ucnv_close(converter);
  if (U_FAILURE(status) || count < 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(count) * 3 + 1, '\0');
  int32_t length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(), count, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Backslash escapes of text values: \n and \N a line break, \, \; \\ and \: themselves.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 'N') {
        out.push_back('\n');
        ++i;
        continue;
      }
      if (next == ',' || next == ';' || next == '\\' || next == ':') {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    // Reached by ordinary characters and by a backslash that begins no known escape or ends the
    // text. Such a backslash stays: "\q" remains two characters.
    out.push_back(text[i]);
  }
  return out;
}

// Splits a structured value at the semicolons that are not escaped.
std::vector<std::string_view> splitStructured(std::string_view text) {
  // The parts are views into text, still escaped, and are valid only while text lives. Unescaping
  // has to come after the split: "Doe\;Co;Ann" gives "Doe\;Co" and "Ann", whereas unescaping first
  // would make three parts. Empty text gives one empty part.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == ';') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The parsed head of a content line: "group.NAME;param;param".
struct Head {
  std::string group;
  std::string name;  // upper case
  std::vector<std::string> types;
  std::string encoding;  // upper case: "QUOTED-PRINTABLE", "B", "BASE64" or empty
  std::string charset;
  std::string valueKind;  // VALUE=, lower case
};

bool quotedPrintable(const Head& head) { return head.encoding == "QUOTED-PRINTABLE"; }
bool base64Encoded(const Head& head) { return head.encoding == "B" || head.encoding == "BASE64"; }

// Accepts one type or a list, with or without quotes around the whole: "home,cell" in quotes adds
// "home" and "cell". Empty entries are passed over, and once the head holds 16 types further ones
// are ignored, which bounds what one line can make the card store.
void addTypes(Head& head, std::string_view list) {
  if (!list.empty() && list.front() == '"' && list.size() >= 2 && list.back() == '"') {
    list = list.substr(1, list.size() - 2);
  }
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view one = trimBlanks(list.substr(start, comma - start));
    if (!one.empty() && head.types.size() < 16) head.types.push_back(lowerCopy(one));
    start = comma + 1;
  }
}

// Takes the text before the colon that headEnd found. For example "item1.TEL;TYPE=home,cell" gives
// the group "item1", the name "TEL" and the types "home" and "cell". Group and name are brought to
// one case here, so later code can compare them with plain equality.
Head parseHead(std::string_view text) {
  Head head;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // A semicolon between double quotes belongs to the parameter's value and does not split. headEnd
  // treats quotes by the same rule, and the two must stay alike, or the head would be cut in one
  // place and split by another rule.
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ';' && !quoted) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
  std::string_view name = trimBlanks(pieces.front());
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    head.group = lowerCopy(name.substr(0, dot));
    name = name.substr(dot + 1);
  }
  head.name = upperCopy(name);
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    std::string_view piece = trimBlanks(pieces[p]);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      // A bare 2.1 parameter: an encoding or a type.
      const std::string upper = upperCopy(piece);
      if (upper == "QUOTED-PRINTABLE" || upper == "BASE64" || upper == "B") {
        head.encoding = upper;
      } else if (!piece.empty()) {
        addTypes(head, piece);
      }
      continue;
    }
    const std::string key = upperCopy(trimBlanks(piece.substr(0, eq)));
    std::string_view value = trimBlanks(piece.substr(eq + 1));
    if (key == "TYPE") {
      addTypes(head, value);
    } else if (key == "ENCODING") {
      head.encoding = upperCopy(value);
    } else if (key == "CHARSET") {
      head.charset = std::string(value);
    } else if (key == "VALUE") {
      head.valueKind = lowerCopy(value);
    } else if (key == "PREF") {
      // The number of a PREF parameter is not kept: its presence becomes the type "pref", the same
      // as TYPE=pref, so hasType("pref") covers both spellings.
      addTypes(head, "pref");
    }
  }
  return head;
}

// The end of the head: the first ":" outside double quotes; npos when none.
std::size_t headEnd(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

// Names are compared in upper case, as parseHead leaves them. CardReader::property relies on this
// list: its last branch takes what is left to be TEL, EMAIL or ADR, so a name added here without a
// branch of its own there would end up among the addresses.
bool wanted(const std::string& name) {
  return name == "FN" || name == "N" || name == "NICKNAME" || name == "TEL" || name == "EMAIL" ||
         name == "ADR" || name == "PHOTO" || name == "UID" || name == "X-ABLABEL" ||
         name == "VERSION";
}

// Each byte's Base64 value; -1 outside the alphabets, -2 white space, -3 padding.
const std::array<std::int8_t, 256>& base64Table() {
  static const std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
      values[static_cast<std::size_t>(c)] =
          static_cast<std::int8_t>(base64Value(static_cast<unsigned char>(c)));
    }
    // Must follow the loop, which has marked white space and "=" as outside the alphabet. The
    // negative values let feed and decodeBase64 pass over blanks, count padding and refuse the
    // rest from one lookup.
    for (unsigned char blank : {' ', '\t', '\r', '\n'}) values[blank] = -2;
    values['='] = -3;
    return values;
  }();
  return kValues;
}

// Checks Base64 given in pieces (the lines of a folded value) without joining them.
struct Base64Check {
  std::size_t symbols = 0;
  std::size_t padding = 0;
  bool broken = false;

  void feed(std::string_view text) {
    const std::array<std::int8_t, 256>& values = base64Table();
    for (unsigned char c : text) {
      const int v = values[c];
      if (v >= 0) {
        // Padding may only close the data, so a symbol after "=" breaks it, even when the two
        // stand in different pieces; the counts run on from one feed to the next.
        if (padding > 0) broken = true;
        ++symbols;
      } else if (v == -3) {
        ++padding;
      } else if (v == -1) {
        broken = true;
      }
    }
  }
  // A single symbol left over from the groups of four holds 6 bits, too few for a byte. Missing
  // padding is accepted. These rules have to match those of decodeBase64, or a card could be
  // accepted with its photo unread and refused once the photo is decoded.
  bool valid() const { return !broken && padding <= 2 && symbols % 4 != 1; }
};

bool validBase64(std::string_view text) {
  Base64Check check;
  check.feed(text);
  return check.valid();
}

// Collects one card while parseCard walks over its lines. The entries in grouped point at the
// lists inside card, so a reader must not be copied or moved while they are still to be used.
struct CardReader {
  VCard card;
  std::unordered_map<std::string, std::string> groupLabels;  // group -> its X-ABLabel text
  // The values that have a group: their list, their place in it, and the group.
  struct Grouped {
    std::vector<VCardValue>* list;
    // An index rather than a pointer to the value, because the list may move its elements when it
    // grows.
    std::size_t index;
    std::string group;
  };
  std::vector<Grouped> grouped;
  // Set before a property is refused; parseCard logs it as the reason for skipping the card.
  std::string problem;
  ParseOptions options;

  // The text of a value after its encoding and character set; none (problem set) when
  // either is broken.
  std::optional<std::string> text(const Head& head, std::string_view raw) {
    std::string decoded;
    // Quoted-printable goes first because it yields the bytes that the character set describes:
    // "=E9" in ISO-8859-1 becomes the byte E9, and toUtf8 then makes it C3 A9. Without a CHARSET
    // the decoded bytes are kept as they are.
    if (quotedPrintable(head)) {
      std::optional<std::string> qp = decodeQuotedPrintable(raw);
      if (!qp) {
        problem = "broken quoted-printable in " + head.name;
        return std::nullopt;
      }
      decoded = std::move(*qp);
    } else {
      decoded = std::string(raw);
    }
    if (!head.charset.empty()) {
      std::optional<std::string> converted = toUtf8(decoded, head.charset);
      if (!converted) {
        problem = "unknown or unusable character set \"" + head.charset + "\"";
        return std::nullopt;
      }
      return converted;
    }
    return decoded;
  }

  // False means the card is to be refused. A photo given by reference answers true but leaves
  // hasPhoto unset, so the card is kept and counts as having no embedded photo.
  bool photo(const Head& head, std::string_view raw) {
    std::string_view data = trimBlanks(raw);
    if (base64Encoded(head)) {
      // the value itself is Base64
    } else if (startsWithNoCase(data, "data:")) {
      const std::size_t comma = data.find(',');
      if (comma == std::string_view::npos) {
        problem = "broken data: URI in PHOTO";
        return false;
      }
      const std::string_view meta = data.substr(0, comma);
      // The length test comes first because the subtraction would wrap around for a shorter text,
      // such as a bare "data:".
      if (meta.size() < 7 || !equalsNoCase(meta.substr(meta.size() - 7), ";base64")) {
        return true;  // a photo in URL form: left in the bytes
      }
      data = data.substr(comma + 1);
    } else {
      return true;  // a photo by reference: nothing to decode
    }
    // Without decoding, the data is still checked, so that a card is accepted or refused alike
    // under both options; only the bytes are left out of the result.
    if (!options.decodePhoto) {
      if (!validBase64(data)) {
        problem = "broken Base64 in PHOTO";
        return false;
      }
      card.hasPhoto = true;
      return true;
    }
    std::optional<std::vector<std::uint8_t>> bytes = decodeBase64(data);
    if (!bytes) {
      problem = "broken Base64 in PHOTO";
      return false;
    }
    card.hasPhoto = true;
    card.photo = std::move(*bytes);
    return true;
  }

  // Takes a value already unfolded and free of soft breaks. For FN, N, NICKNAME and UID the first
  // occurrence counts, while a later VERSION replaces an earlier one. False refuses the whole
  // card, with the reason in problem.
  bool property(const Head& head, std::string_view raw) {
    if (head.name == "PHOTO") return photo(head, raw);
    std::optional<std::string> value = text(head, raw);
    if (!value) return false;
    if (head.name == "VERSION") {
      card.version = std::string(trimBlanks(*value));
    } else if (head.name == "FN") {
      if (!card.fullName) card.fullName = unescape(*value);
    } else if (head.name == "NICKNAME") {
      if (!card.nickname) card.nickname = unescape(*value);
    } else if (head.name == "UID") {
      if (!card.uid) card.uid = unescape(trimBlanks(*value));
    } else if (head.name == "N") {
      if (!card.name) {
        std::array<std::string, 5> parts;
        std::vector<std::string_view> pieces = splitStructured(*value);
        // Either side may be shorter: components that the card leaves out stay empty, and those
        // past the fifth are dropped.
        for (std::size_t i = 0; i < parts.size() && i < pieces.size(); ++i) {
          parts[i] = unescape(pieces[i]);
        }
        card.name = parts;
      }
    } else if (head.name == "X-ABLABEL") {
      // The first label of a group counts; a card cannot make the lookup grow past the
      // values it can label.
      if (!head.group.empty() && groupLabels.size() < 3 * kMaxValuesPerKind) {
        groupLabels.emplace(head.group, unescape(*value));
      }
    } else {
      std::vector<VCardValue>& list = head.name == "TEL"     ? card.telephones
                                      : head.name == "EMAIL" ? card.emails
                                                             : card.addresses;
      // Values past the limit are dropped without refusing the card. They have been through text()
      // by now, so a broken encoding in one of them still refuses it.
      if (list.size() >= kMaxValuesPerKind) return true;
      VCardValue entry;
      // GCC 12 at -O2 warns of a "potential null pointer dereference" inside the copy of a
      // vector of strings that it inlines here (libstdc++'s own code, not ours).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
      entry.types = head.types;
#pragma GCC diagnostic pop
      if (head.name == "ADR") {
        std::vector<std::string_view> pieces = splitStructured(*value);
        for (std::size_t i = 0; i < entry.parts.size() && i < pieces.size(); ++i) {
          entry.parts[i] = unescape(pieces[i]);
        }
      } else {
        // The URI forms "tel:" and "mailto:" are reduced to the bare number or address, so
        // "tel:+123" is stored as "+123".
        std::string single = unescape(trimBlanks(*value));
        if (head.name == "TEL" && startsWithNoCase(single, "tel:")) single.erase(0, 4);
        if (head.name == "EMAIL" && startsWithNoCase(single, "mailto:")) single.erase(0, 7);
        entry.value = std::move(single);
      }
      list.push_back(std::move(entry));
      // Noted after the push, so size() - 1 is the place of the value just added. The label is
      // looked up once the whole card has been read.
      if (!head.group.empty()) grouped.push_back({&list, list.size() - 1, head.group});
    }
    return true;
  }
};

}  // namespace

bool VCardValue::hasType(std::string_view type) const {
  return std::any_of(types.begin(), types.end(),
                     [&](const std::string& one) { return equalsNoCase(one, type); });
}

// A full name holding nothing but white space counts as absent. The parts of N are then used,
// which lie family name first, so they are swapped: "Doe;Ann" gives "Ann Doe". With one part blank
// the other stands alone, and with both blank there is no name.
std::optional<std::string> VCard::compositeName() const {
  auto blank = [](const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
  };
  if (fullName && !blank(*fullName)) return fullName;
  if (!name) return std::nullopt;
  const std::string& family = (*name)[0];
  const std::string& given = (*name)[1];
  if (!blank(given) && !blank(family)) return given + " " + family;
  if (!blank(given)) return given;
  if (!blank(family)) return family;
  return std::nullopt;
}

// Looks at nothing but BEGIN and END lines. A span runs from the start of its BEGIN line to past
// the line end of its END line, so cutting it out of the text gives the card's own bytes. skipped,
// when given, receives the number of cards dropped here; parseCard may refuse more.
std::vector<CardSpan> splitCards(std::string_view text, std::size_t* skipped) {
  std::vector<CardSpan> spans;
  std::size_t dropped = 0;
  bool open = false;
  bool nested = false;
  int depth = 0;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Line line = lineAt(text, pos);
    pos = line.next;
    if (line.text.size() > 16) continue;  // neither a BEGIN nor an END line
    if (isBeginLine(line.text)) {
      if (!open) {
        open = true;
        nested = false;
        depth = 1;
        start = line.begin;
      } else {
        // The depth is counted so that the END of the inner card does not close the outer one.
        // BEGIN, BEGIN, END, END runs 1, 2, 1, 0 and is dropped as a single card.
        nested = true;
        ++depth;
      }
    } else if (open && isEndLine(line.text)) {
      if (--depth > 0) continue;
      open = false;
      const CardSpan span{start, line.next - start};
      if (nested) {
        ++dropped;
        logWarning(kTag, "card at byte %zu skipped: it holds a nested BEGIN:VCARD", start);
      } else if (span.length > kMaxCardBytes) {
        ++dropped;
        logWarning(kTag, "card at byte %zu skipped: %zu bytes, more than %zu", start, span.length,
                   kMaxCardBytes);
      } else if (spans.size() >= kMaxCardsPerText) {
        // Counted without a log line of its own, so a huge text cannot flood the log; one message
        // after the loop speaks for these.
        ++dropped;
      } else {
        spans.push_back(span);
      }
    }
  }
  if (open) {
    ++dropped;
    logWarning(kTag, "card at byte %zu skipped: no END:VCARD", start);
  }
  if (spans.size() >= kMaxCardsPerText && dropped > 0) {
    logWarning(kTag, "only the first %zu cards of a text are read", kMaxCardsPerText);
  }
  if (skipped) *skipped = dropped;
  return spans;
}

// Reads the first card of the text: lines before its BEGIN are passed over and reading stops at
// its END. None is answered, with a log line, for a card that is too large, holds a NUL byte,
// lacks BEGIN or END, or has a property that cannot be decoded.
std::optional<VCard> parseCard(std::string_view cardText, ParseOptions options) {
  if (cardText.size() > kMaxCardBytes) {
    logWarning(kTag, "card skipped: %zu bytes, more than %zu", cardText.size(), kMaxCardBytes);
    return std::nullopt;
  }
  if (std::memchr(cardText.data(), '\0', cardText.size())) {
    logWarning(kTag, "card skipped: it holds a NUL byte");
    return std::nullopt;
  }
  CardReader reader;
  reader.options = options;
  std::size_t pos = 0;
  bool begun = false;
  bool ended = false;
  // Shared by the properties of the card so that its memory is reused. It is filled only when a
  // value spans several lines; a value on one line is passed on as a view into cardText, without a
  // copy.
  std::string joined;
  while (pos < cardText.size() && !ended) {
    const Line line = lineAt(cardText, pos);
    pos = line.next;
    if (!begun) {
      if (isBeginLine(line.text)) begun = true;
      continue;
    }
    if (line.text.empty() || line.text.front() == ' ' || line.text.front() == '\t') {
      continue;  // a blank line, or the rest of a property that was not decoded
    }
    if (isEndLine(line.text)) {
      ended = true;
      break;
    }
    const std::size_t colon = headEnd(line.text);
    // A line without a colon is no property and is passed over; it does not refuse the card.
    if (colon == std::string_view::npos) continue;
    const Head head = parseHead(line.text.substr(0, colon));
    // An unwanted property still runs through the loop below, because its further lines must be
    // consumed. Base64 lines and lines after a soft break need not begin with a blank, and would
    // otherwise be read as properties of their own.
    const bool decode = wanted(head.name);
    const bool qp = quotedPrintable(head);
    const bool base64 = base64Encoded(head);
    // Unfold: a line beginning with a blank continues the value; a quoted-printable value
    // ending in "=" (a soft break) continues on the next line; a 2.1 Base64 value goes
    // on over the lines that hold no ":" up to a blank line.
    std::string_view value = line.text.substr(colon + 1);
    // A photo that is only checked, not decoded, is checked line by line, not joined.
    Base64Check photoCheck;
    bool checkingPhoto = false;
    // A data: URI is checked line by line only if its comma lies on the first line. When the fold
    // comes earlier, the value is joined like any other and photo() checks it.
    if (head.name == "PHOTO" && !options.decodePhoto) {
      const std::string_view first = trimBlanks(value);
      const std::size_t comma = first.find(',');
      if (base64) {
        checkingPhoto = true;
        photoCheck.feed(value);
      } else if (startsWithNoCase(first, "data:") && comma != std::string_view::npos &&
                 comma >= 7 && equalsNoCase(first.substr(comma - 7, 7), ";base64")) {
        checkingPhoto = true;
        photoCheck.feed(first.substr(comma + 1));
      }
    }
    const bool join = decode && !checkingPhoto;
    joined.clear();
    bool usesJoined = false;
    // Adds the text of a further line to whichever consumer the property has: the photo check, the
    // joined value, or neither. The first call copies the first line into joined, so append({})
    // serves to make that copy without adding anything.
    auto append = [&](std::string_view more) {
      if (checkingPhoto) photoCheck.feed(more);
      if (!join) return;
      if (!usesJoined) {
        joined.assign(value);
        usesJoined = true;
      }
      joined.append(more);
    };
    // Tells whether the line last taken ended in a soft break, and is set again after each further
    // line. The "=" is then still the last character of joined, which is what the pop_back calls
    // below rely on.
    bool softBreak = qp && !value.empty() && value.back() == '=';
    while (pos < cardText.size()) {
      const Line next = lineAt(cardText, pos);
      if (!next.text.empty() && (next.text.front() == ' ' || next.text.front() == '\t')) {
        // The "=" has to go before the next line is added: "ab=" followed by "cd" becomes "abcd".
        // Left in, it would be read as the start of an escape, and decodeQuotedPrintable would
        // refuse the value or decode a wrong byte.
        if (softBreak && join) {
          if (!usesJoined) append({});
          joined.pop_back();
        }
        append(next.text.substr(1));
      } else if (softBreak) {
        if (join) {
          if (!usesJoined) append({});
          joined.pop_back();
        }
        // Added whole, unlike a folded line, which loses the one blank that marks it as a
        // continuation.
        append(next.text);
      } else if (base64 && !next.text.empty() && next.text.find(':') == std::string_view::npos) {
        append(next.text);
      } else {
        break;
      }
      pos = next.next;
      softBreak = qp && !next.text.empty() && next.text.back() == '=';
    }
    if (checkingPhoto) {
      if (!photoCheck.valid()) {
        logWarning(kTag, "card skipped: broken Base64 in PHOTO");
        return std::nullopt;
      }
      reader.card.hasPhoto = true;
      // The check has done what photo() would do in this mode, and joined was not filled, so
      // property() is passed by.
      continue;
    }
    if (!decode) continue;
    if (!reader.property(head, usesJoined ? std::string_view(joined) : value)) {
      logWarning(kTag, "card skipped: %s", reader.problem.c_str());
      return std::nullopt;
    }
  }
  if (!begun || !ended) {
    logWarning(kTag, "card skipped: no BEGIN:VCARD or END:VCARD");
    return std::nullopt;
  }
  // Runs after the last property, when both the labels and the lists are complete. A value whose
  // group has no label keeps its customLabel as it was.
  for (const CardReader::Grouped& entry : reader.grouped) {
    auto label = reader.groupLabels.find(entry.group);
    if (label != reader.groupLabels.end()) (*entry.list)[entry.index].customLabel = label->second;
  }
  // The move is needed because card is a member: returning it plainly would copy it, photo
  // included. It has to come after the loop above, which writes through pointers into card.
  return std::move(reader.card);
}

// Cards that cannot be read leave no gap, so a position in the result is a place among the
// readable cards and can differ from the position of the span in splitCards.
std::vector<VCard> parseCards(std::string_view text, ParseOptions options) {
  std::vector<VCard> cards;
  for (const CardSpan& span : splitCards(text)) {
    std::optional<VCard> card = parseCard(text.substr(span.offset, span.length), options);
    if (card) cards.push_back(std::move(*card));
  }
  return cards;
}

namespace {

bool labelHas(const VCardValue& value, const char* key) {
  return value.customLabel.find(key) != std::string::npos;
}

}  // namespace

// A custom label decides alone: with one present the types are not consulted, and a label without
// a known key gives "VOICE".
std::string telephoneLabelCode(const VCardValue& value) {
  if (!value.customLabel.empty()) {
    // The closing bracket is part of the key, so "<Home>" does not match a label holding
    // "<HomeFAX>", which goes on to the fax test.
    if (labelHas(value, "<Home>")) return "HOME";
    if (labelHas(value, "<Main>")) return "PREF";
    if (labelHas(value, "<Mobile>")) return "CELL";
    if (labelHas(value, "<HomeFAX>") || labelHas(value, "<WorkFAX>")) return "FAX";
    if (labelHas(value, "<Pager>")) return "PAGER";
    return "VOICE";
  }
  // Fax is tested before home so that a number with the types "home" and "fax" gives "FAX". The
  // order of these tests decides wherever a number has several types.
  if (value.hasType("fax")) return "FAX";
  if (value.hasType("home")) return "HOME";
  if (value.hasType("main")) return "PREF";
  if (value.hasType("cell") || value.hasType("mobile") || value.hasType("iphone")) return "CELL";
  if (value.hasType("pager")) return "PAGER";
  // A preferred work number gives "VOICE", not "PREF"; a number whose one type is "pref" gives
  // "PREF".
  if (value.hasType("pref") && !value.hasType("work")) return "PREF";
  return "VOICE";
}

// The codes are in lower case here, unlike those for telephones and addresses. The type "pref" has
// no effect; only "main", as a label or a type, gives "pref".
std::string emailLabelCode(const VCardValue& value) {
  if (labelHas(value, "<Main>") || value.hasType("main")) return "pref";
  return "internet";
}

// Label and types are looked at together in each test, so an unknown label does not hide a type as
// it does for telephones. With both "home" and "work" the answer is "HOME", as it is when nothing
// matches.
std::string addressLabelCode(const VCardValue& value) {
  if (labelHas(value, "<Main>") || value.hasType("main")) return "PREF";
  if (labelHas(value, "<Home>") || value.hasType("home")) return "HOME";
  if (labelHas(value, "<Work>") || value.hasType("work")) return "WORK";
  return "HOME";
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  const std::array<std::int8_t, 256>& kValues = base64Table();
  // Room for the largest result, cut to size at the end. Seven symbols, for example, reserve 6
  // bytes and give 5.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  std::size_t symbols = 0;
  for (unsigned char c : text) {
    const int v = kValues[c];
    if (v >= 0) {
      if (padding > 0) return std::nullopt;
      ++symbols;
      // Old bits run out at the top of the buffer, which does no harm: at most 12 low bits are
      // waiting at any time. "QQ" gives 16 and 16, so 1040 in 12 bits; shifted right by 4 that is
      // 65, the letter A, and the last 4 bits are dropped.
      buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out[written++] = static_cast<std::uint8_t>((buffer >> bits) & 0xFF);
      }
    } else if (v == -3) {
      ++padding;
    } else if (v == -1) {
      return std::nullopt;
    }
  }
  if (padding > 2 || symbols % 4 == 1) return std::nullopt;
  out.resize(written);
  return out;
}

std::string encodeBase64(const std::uint8_t* data, std::size_t size, bool lineBreaks) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4 + size / 57 * 2 + 2);
  std::size_t column = 0;
  auto put = [&](char c) {
    // The break is put before the 77th character rather than after the 76th, so the text never
    // ends in a line break: 57 bytes fill one line of 76, and the 58th starts the second.
    if (lineBreaks && column == 76) {
      out += "\r\n";
      column = 0;
    }
    out.push_back(c);
    ++column;
  };
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b0 = data[i];
    // Bytes past the end count as zero to fill the group, and "=" takes the place of the symbols
    // that would hold nothing else. The single byte 0x41 gives "QQ==".
    const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    put(kAlphabet[(group >> 18) & 63]);
    put(kAlphabet[(group >> 12) & 63]);
    put(i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=');
    put(i + 2 < size ? kAlphabet[group & 63] : '=');
  }
  return out;
}

std::optional<std::string> decodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "=41" passes and "=4" is refused. Soft line breaks are not
    // understood here; parseCard takes them out before the value is decoded.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Returns the card unchanged when it has a UID already or has no END line to put one before.
// Otherwise the rest of its bytes stay as they were. The uid is written as given, without
// escaping, so it must not hold a line break, and a backslash escape in it would be undone when
// the card is read.
std::string withUid(std::string_view card, std::string_view uid) {
  std::optional<VCard> parsed = parseCard(card, ParseOptions{false});
  if (parsed && parsed->uid) return std::string(card);
  // The last END line, found from the end.
  std::size_t endLine = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < card.size()) {
    const Line line = lineAt(card, pos);
    if (isEndLine(line.text)) endLine = line.begin;
    pos = line.next;
  }
  if (endLine == std::string_view::npos) return std::string(card);
  // Follows the line end just before the END line, so that the new line matches its neighbour in a
  // CRLF card as well as in an LF one.
  const bool crlf = endLine >= 2 && card[endLine - 2] == '\r' && card[endLine - 1] == '\n';
  std::string out;
  out.reserve(card.size() + uid.size() + 8);
  out.append(card.substr(0, endLine));
  if (endLine > 0 && card[endLine - 1] != '\n') out += crlf ? "\r\n" : "\n";
  out += "UID:";
  out.append(uid);
  out += crlf ? "\r\n" : "\n";
  out.append(card.substr(endLine));
  return out;
}

}  // namespace platform::contacts
