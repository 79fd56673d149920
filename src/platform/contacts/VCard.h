// A tolerant reader of vCard text as address books export it: versions 2.1, 3.0 and 4.0,
// CRLF or LF line ends, folded lines (a continuation begins with a space or a tab),
// groups ("item1.TEL"), bare 2.1 parameters ("TEL;CELL"), QUOTED-PRINTABLE values with
// soft line breaks and a CHARSET, BASE64 / ENCODING=b and data: URIs for photos, and
// the backslash escapes of text values.
//
// Only what the contacts of the application use is decoded: FN, N, NICKNAME, TEL, EMAIL,
// ADR (with their TYPE parameters and an "X-ABLabel" of the same group), PHOTO and UID.
// Everything else stays in the card's bytes, which are what travels and what is stored.
//
// Every input is bounded (the caps below). A card that breaks a cap, has no END, holds a
// nested BEGIN, a NUL byte, a broken encoding or an unknown character set is skipped with
// a log line; the other cards of the same text are still read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::contacts {

// Caps of the reader.
inline constexpr std::size_t kMaxVCardFileBytes = 256u << 20;  // a larger file is not read
inline constexpr std::size_t kMaxCardBytes = 16u << 20;        // one card, its photo included
inline constexpr std::size_t kMaxCardsPerText = 100000;        // later cards are dropped
inline constexpr std::size_t kMaxValuesPerKind = 1000;         // TEL, EMAIL or ADR lines kept

// Where one card lies in a text: from its BEGIN line to the end of its END line
// (the END line's own line end included when there is one).
struct CardSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The cards of a text in order. skipped (when given) counts the cards left out.
std::vector<CardSpan> splitCards(std::string_view text, std::size_t* skipped = nullptr);

// One labelled value: the TYPE parameters in lower case (bare 2.1 parameters count as
// types), the "X-ABLabel" text of the same group when there is one, and the value.
struct VCardValue {
  std::vector<std::string> types;
  std::string customLabel;
  std::string value;                 // TEL: the number ("tel:" removed); EMAIL: the address
  std::array<std::string, 7> parts;  // ADR: box, extended, street, locality, region, code, country
  bool hasType(std::string_view type) const;
};

struct VCard {
  std::string version;
  std::optional<std::string> uid;
  std::optional<std::string> fullName;  // FN
  // N: family, given, additional, prefix, suffix (missing parts empty).
  std::optional<std::array<std::string, 5>> name;
  std::optional<std::string> nickname;
  std::vector<VCardValue> telephones;
  std::vector<VCardValue> emails;
  std::vector<VCardValue> addresses;
  bool hasPhoto = false;
  std::vector<std::uint8_t> photo;  // decoded only when asked for

  // The name to show: FN when it is not blank; else given and family name joined by a
  // space, or whichever of them exists; none when there is neither.
  std::optional<std::string> compositeName() const;
};

struct ParseOptions {
  bool decodePhoto = true;
};

// Reads one card (a span of splitCards). None, with a log line, when the card is bad.
std::optional<VCard> parseCard(std::string_view card, ParseOptions options = {});

// Every readable card of a text, in order; bad cards are skipped with a log line.
std::vector<VCard> parseCards(std::string_view text, ParseOptions options = {});

// The label codes the application shows and writes.
// Telephone: "FAX" for a fax, else "HOME", "PREF" (main), "CELL", "PAGER", else "VOICE".
std::string telephoneLabelCode(const VCardValue& value);
// E-mail: "pref" for the main address, else "internet".
std::string emailLabelCode(const VCardValue& value);
// Postal address: "PREF", "HOME", "WORK", else "HOME".
std::string addressLabelCode(const VCardValue& value);

// Base64 (standard alphabet, padding optional, white space ignored); none when broken.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);
// Base64 with "=" padding, a CR LF after every 76 characters when lineBreaks is set.
std::string encodeBase64(const std::uint8_t* data, std::size_t size, bool lineBreaks);
// Quoted-printable ("=XX" escapes; soft breaks must already be removed); none when broken.
std::optional<std::string> decodeQuotedPrintable(std::string_view text);

// The card with a "UID:<uid>" line added before its END line (with the card's own line
// end); the card unchanged when it has a UID line already.
std::string withUid(std::string_view card, std::string_view uid);

}  // namespace platform::contacts
