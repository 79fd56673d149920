/*
 * Exercises the vCard reader on in-memory text, from whole cards down to the Base64 and
 * quoted-printable decoders. Card text goes through parseCards, which gives structured cards, or
 * through splitCards, which gives only byte spans into the text; withUid edits a card's text, and
 * its result is read back to show that both agree on where a card ends. Damaged input must cost no
 * more than the card it sits in, so those tests pair bad cards with a good one and count the
 * survivors. Log captures are opened just before the call whose warnings they check.
 */
#include "platform/contacts/VCard.h"

#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"
#include "fixtures/VCardFixtures.h"

using namespace platform::contacts;
using namespace testing_support;

// The table runs the same checks over four export forms. An empty uid in a row means the card has
// none, because a missing UID is compared as an empty string. The size and telephone assertions
// come before the indexing, so a card that fails to read ends the test instead of reading past an
// empty vector.
TEST(VCardReader, ReadsTheFormsAddressBooksExport) {
  struct Case {
    const char* form;
    const std::string* text;
    std::string name;
    std::string firstNumber;
    std::string firstLabel;
    bool photo;
    std::string uid;
  };
  const Case cases[] = {
      {"desktop 3.0", &kAppleCard, "Ann Lee", "+47 555 0100", "CELL", true, "ann-0001"},
      {"web 3.0", &kGoogleCard, "Bob Stone", "+1 202 555 0199", "CELL", false, "bob-0002"},
      {"phone 2.1", &kAndroidCard, "J\xC3\xBCrgen M\xC3\xBCller", "+49 30 5550100", "CELL", true, ""},
      {"4.0", &kVersion4Card, "Cy Young", "+1-555-555-0150", "HOME", true,
       "urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    std::vector<VCard> cards = parseCards(*c.text);
    ASSERT_EQ(cards.size(), 1u);
    const VCard& card = cards[0];
    EXPECT_EQ(card.compositeName().value_or("<none>"), c.name);
    ASSERT_FALSE(card.telephones.empty());
    EXPECT_EQ(card.telephones[0].value, c.firstNumber);
    EXPECT_EQ(telephoneLabelCode(card.telephones[0]), c.firstLabel);
    EXPECT_EQ(card.hasPhoto, c.photo);
    if (c.photo) {
      // The same picture is expected from each form with a photo, so the forms may differ in how
      // they encode it but not in the decoded bytes.
      EXPECT_EQ(card.photo, kCardPhoto);
    }
    EXPECT_EQ(card.uid.value_or(""), c.uid);
  }
}

TEST(VCardReader, UnfoldsStructuredValuesAndKeepsTheirParts) {
  std::vector<VCard> cards = parseCards(kAppleCard);
  ASSERT_EQ(cards.size(), 1u);
  ASSERT_EQ(cards[0].addresses.size(), 1u);
  // The locality was folded across two lines.
  EXPECT_EQ(cards[0].addresses[0].parts[2], "Storgata 1");
  // Address parts keep the positions of the ADR property, counted from 0: 2 is the street, 3 the
  // town and 6 the country. An empty part still holds its place; dropping one would shift the
  // later indexes.
  EXPECT_EQ(cards[0].addresses[0].parts[3], "Oslo");
  EXPECT_EQ(cards[0].addresses[0].parts[6], "Norway");
  EXPECT_EQ(addressLabelCode(cards[0].addresses[0]), "HOME");
  ASSERT_TRUE(cards[0].name.has_value());
  // The structured name starts with the family name, so "Lee" is part 0 and "Ann" part 1, the
  // reverse of the composite name.
  EXPECT_EQ((*cards[0].name)[0], "Lee");
  EXPECT_EQ((*cards[0].name)[1], "Ann");
  EXPECT_EQ(telephoneLabelCode(parseCards(kGoogleCard)[0].telephones[1]), "FAX");
}

TEST(VCardReader, SeveralCardsOfOneTextAndTheNameRules) {
  std::vector<VCard> cards = parseCards(kMultiCardLf);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].compositeName(), "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E");
  // The last character takes four bytes in UTF-8, so this also covers text beyond the three-byte
  // range.
  EXPECT_EQ(cards[1].compositeName(), "Zo\xC3\xAB \xF0\x9F\x99\x82");
  EXPECT_EQ(cards[2].compositeName(), "Solo");  // no FN: the given name alone
  EXPECT_FALSE(cards[2].uid.has_value());
  EXPECT_EQ(telephoneLabelCode(cards[2].telephones[0]), "PAGER");
  // A card without a usable name is still read as a card, and its composite name is absent rather
  // than an empty string; callers have to supply their own fallback.
  EXPECT_FALSE(parseCards(kNamelessCard)[0].compositeName().has_value());
}

TEST(VCardReader, ConvertsDeclaredCharacterSets) {
  const std::string latin1 =
      "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Ren=E9\nEND:VCARD\n";
  // Quoted-printable has to be undone before the character set is converted. Here =93=FA=96=7B
  // becomes four bytes that form two Shift_JIS characters, and the last of them, 7B, would be a
  // plain "{" if read alone. In the Latin-1 card the single byte E9 becomes the two UTF-8 bytes C3
  // A9.
  const std::string shiftJis =
      "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=93=FA=96=7B\n"
      "END:VCARD\n";
  EXPECT_EQ(parseCards(latin1).at(0).fullName, "Ren\xC3\xA9");
  EXPECT_EQ(parseCards(shiftJis).at(0).fullName, "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(VCardReader, TextEscapesAndBareLabels) {
  // After the C++ escapes the name reads A\, B\; C\\D\nE, with a backslash and an n before the E
  // rather than a line break. The reader turns these into a comma, a semicolon, one backslash and
  // a real line feed.
  const std::string card =
      "BEGIN:VCARD\nVERSION:3.0\nFN:A\\, B\\; C\\\\D\\nE\nitem7.TEL:1\nitem7.X-ABLabel:_$!<HomeFAX>!$_\n"
      "TEL;type=WORK;type=pref:2\nEMAIL;TYPE=main:m@x\nEND:VCARD\n";
  VCard parsed = parseCards(card).at(0);
  EXPECT_EQ(parsed.fullName, "A, B; C\\D\nE");
  // The label comes from a separate X-ABLabel line, tied to the number by the shared prefix item7.
  // HomeFAX answers FAX, while the second number, typed only WORK and pref, answers VOICE.
  EXPECT_EQ(telephoneLabelCode(parsed.telephones[0]), "FAX");
  EXPECT_EQ(telephoneLabelCode(parsed.telephones[1]), "VOICE");
  EXPECT_EQ(emailLabelCode(parsed.emails[0]), "pref");
}

TEST(VCardReader, BadCardsAreSkippedWithALogLineAndTheOthersStillRead) {
  // The line alone exceeds the cap by 1024 bytes, whatever the rest of the card adds. It is made
  // of a legal Base64 character, so size is what this case is about.
  const std::string hugeLine(kMaxCardBytes + 1024, 'A');
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text holds one good card, Bob's, before or after the damage. In the nested case both the
  // outer and the inner card are lost. The NUL case passes its length, 12 + 7 + 10 = 29 bytes,
  // because a string built from the bare literal would stop at the NUL.
  const Case cases[] = {
      {"no END", kGoogleCard + "BEGIN:VCARD\nFN:Lost\n"},
      {"nested BEGIN",
       "BEGIN:VCARD\nFN:Outer\nBEGIN:VCARD\nFN:Inner\nEND:VCARD\nEND:VCARD\n" + kGoogleCard},
      {"broken Base64", "BEGIN:VCARD\nFN:X\nPHOTO;ENCODING=b:AA$$==\nEND:VCARD\n" + kGoogleCard},
      {"broken folded Base64",
       "BEGIN:VCARD\nFN:X\nPHOTO;ENCODING=b:AAAA\n AA$A\nEND:VCARD\n" + kGoogleCard},
      {"Base64 after its padding",
       "BEGIN:VCARD\nFN:X\nPHOTO:data:image/png;base64,AA==\n AAAA\nEND:VCARD\n" + kGoogleCard},
      {"broken data URI", "BEGIN:VCARD\nFN:X\nPHOTO:data:image/png;base64,%%%\nEND:VCARD\n" + kGoogleCard},
      {"broken quoted-printable",
       "BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:a=ZZ\nEND:VCARD\n" + kGoogleCard},
      {"unknown charset", "BEGIN:VCARD\nFN;CHARSET=X-NO-SUCH-SET:a\nEND:VCARD\n" + kGoogleCard},
      {"NUL byte", std::string("BEGIN:VCARD\nFN:a\0b\nEND:VCARD\n", 29) + kGoogleCard},
      {"card beyond the cap", "BEGIN:VCARD\nPHOTO;ENCODING=b:" + hugeLine + "\nEND:VCARD\n" + kGoogleCard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Listing (photos checked, not decoded) skips the same cards as reading.
    for (bool decodePhoto : {true, false}) {
      // A new capture for each pass keeps a warning from an earlier case or photo mode from
      // satisfying this one.
      LogCapture log(kPlatformWarnings);
      std::vector<VCard> cards = parseCards(c.text, ParseOptions{decodePhoto});
      ASSERT_EQ(cards.size(), 1u) << "decodePhoto " << decodePhoto;
      EXPECT_EQ(cards[0].fullName, "Bob Stone");
      EXPECT_FALSE(log.empty());
    }
  }
}

TEST(VCardReader, ValuesAndLabelsOfOneCardAreBounded) {
  std::string card = "BEGIN:VCARD\nVERSION:3.0\nFN:Many\n";
  // For i = 3 this adds item3.TEL:3 and then two labels for item3, Home before Pager. That makes
  // 1500 numbers and 3000 labels, enough to pass the limit on values.
  for (int i = 0; i < 1500; ++i) {
    const std::string group = "item" + std::to_string(i);
    card += group + ".TEL:" + std::to_string(i) + "\n" + group + ".X-ABLabel:_$!<Home>!$_\n" +
            group + ".X-ABLabel:_$!<Pager>!$_\n";
  }
  card += "END:VCARD\n";
  std::vector<VCard> cards = parseCards(card);
  ASSERT_EQ(cards.size(), 1u);
  ASSERT_EQ(cards[0].telephones.size(), kMaxValuesPerKind);
  // Looking at the last number kept shows that labels are still matched right up to the limit.
  EXPECT_EQ(telephoneLabelCode(cards[0].telephones.back()), "HOME") << "the first label counts";
}

TEST(VCardReader, ALineLongerThanACardIsScannedAndCardsAroundItStillRead) {
  // The long line is 104857600 bytes and lies between the two cards, so it belongs to neither.
  std::string text = kAppleCard + std::string(100u << 20, 'x') + "\n" + kGoogleCard;
  EXPECT_EQ(parseCards(text, ParseOptions{false}).size(), 2u);
}

TEST(VCardReader, AMillionCardsAreCutAtTheCap) {
  std::string text;
  const std::string one = "BEGIN:VCARD\nEND:VCARD\n";
  // One card is 22 bytes, so the text comes to 22,000,000 bytes; reserving them avoids regrowing
  // the string on the way.
  text.reserve(one.size() * 1000000);
  for (int i = 0; i < 1000000; ++i) text += one;
  LogCapture log(kPlatformWarnings);
  std::size_t skipped = 0;
  EXPECT_EQ(splitCards(text, &skipped).size(), kMaxCardsPerText);
  // Cards kept and cards skipped must add up to the million. They share a single warning, so a
  // huge text can't flood the log with a line per card.
  EXPECT_EQ(skipped, 1000000 - kMaxCardsPerText);
  EXPECT_EQ(log.size(), 1u);
}

TEST(VCardReader, CardSpansCoverTheCardsBytesExactly) {
  const std::string text = "junk before\r\n" + kAppleCard + kMultiCardLf;
  std::vector<CardSpan> spans = splitCards(text);
  ASSERT_EQ(spans.size(), 4u);
  // The leading junk line is 13 bytes long, so the first span starts at offset 13. Spans index the
  // original text and include the card's line ends, which lets a caller copy a card out unchanged.
  EXPECT_EQ(text.substr(spans[0].offset, spans[0].length), kAppleCard);
  EXPECT_EQ(text.substr(spans[1].offset, spans[1].length).substr(0, 12), "BEGIN:VCARD\n");
}

// A card's END line ends its span as it ends the card's reading, also with blanks or a run
// of CRs after it; a UID added to the card is then read back (found by fuzz_vcard: the UID
// went after the END that ends the reading, and the imported card had none).
TEST(VCardReader, AnEndLineWithTrailingBlanksEndsTheCard) {
  const std::string first = "BEGIN:VCARD\nN:;;Ann\nEND:VCARD" + std::string(14, '\r') + "\n";
  const std::string second = "BEGIN:VCARD\nN:;;Bo\nEND:VCARD  \t\n";
  // The extra END line has no BEGIN before it and must not produce a third span. The first card
  // covers bytes 0 to 43, its run of CRs and the LF included, and the second starts at 44.
  const std::string text = first + second + "END:VCARD\n";
  std::vector<CardSpan> spans = splitCards(text);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(text.substr(spans[0].offset, spans[0].length), first);
  EXPECT_EQ(text.substr(spans[1].offset, spans[1].length), second);
  for (const std::string& card : {first, second}) {
    std::optional<VCard> read = parseCard(withUid(card, "u1"));
    ASSERT_TRUE(read) << card;
    EXPECT_EQ(read->uid, std::optional<std::string>("u1")) << card;
  }
}

TEST(VCardReader, UidIsAddedBeforeEndWithTheCardsLineEnd) {
  EXPECT_EQ(withUid("BEGIN:VCARD\nFN:A\nEND:VCARD\n", "u1"),
            "BEGIN:VCARD\nFN:A\nUID:u1\nEND:VCARD\n");
  // The last line has no line end here: the added UID line still gets the CRLF used by the card,
  // and END stays unterminated.
  EXPECT_EQ(withUid("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD", "u1"),
            "BEGIN:VCARD\r\nFN:A\r\nUID:u1\r\nEND:VCARD");
  // A card that already has a UID comes back byte for byte, and the offered one is ignored.
  EXPECT_EQ(withUid(kGoogleCard, "other"), kGoogleCard);
}

TEST(VCardCodecs, Base64AndQuotedPrintable) {
  struct B64 {
    const char* text;
    bool ok;
    std::string bytes;
  };
  // Padding may be left out: QQ carries 12 bits, 8 for the letter A and 4 spare. A lone Q has only
  // 6 bits, less than a byte, and is refused. Whitespace is skipped, but data after padding is not
  // accepted.
  const B64 cases[] = {
      {"", true, ""},          {"QQ==", true, "A"},    {"QQ", true, "A"},
      {"QUJD", true, "ABC"},   {"QU JD\r\n", true, "ABC"}, {"Q", false, ""},
      {"QQ=x", false, ""},     {"Q===", false, ""},    {"!!!!", false, ""},
  };
  for (const B64& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decodeBase64(c.text);
    ASSERT_EQ(decoded.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
    }
  }
  // These 24 bits split into the values 62, 63, 60 and 0, which gives +/8A and so covers both
  // non-alphanumeric characters of the alphabet. Three bytes fill four characters exactly, so no
  // padding appears.
  const std::uint8_t bytes[] = {0xFB, 0xFF, 0x00};
  EXPECT_EQ(encodeBase64(bytes, 3, false), "+/8A");
  EXPECT_EQ(decodeQuotedPrintable("a=3Db"), "a=b");
  // An escape needs two hex digits: one is cut off by the end of the text, the other starts with a
  // letter that is no hex digit.
  EXPECT_FALSE(decodeQuotedPrintable("a=3").has_value());
  EXPECT_FALSE(decodeQuotedPrintable("a=G0").has_value());
}
