/*
 * Checks the vCard 2.1 text that BWAddressBook writes and the photo it reads back. The writer
 * tests fill a book, call stringOfVCard and compare the result line by line through linesOf, or
 * search the raw text where the CR LF inside a folded value matters. The reader test goes the
 * other way with addressBookFromVcardString and looks at thumbnailData, ending with a card that
 * the writer itself made.
 */
#include "app/library/BWAddressBook.h"

#include <gtest/gtest.h>

#include "app/foundation/text/BWString.h"
#include "fixtures/VCardFixtures.h"

namespace {

// Splits at LF alone, so a stray CR stays on its line and fails an exact comparison. What follows
// the last LF is added even when empty: a text ending in LF gives one extra "" entry.
std::vector<std::string> linesOf(const std::string& card) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = card.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(card.substr(start, lf - start));
  }
  lines.push_back(card.substr(start));
  return lines;
}

}  // namespace

TEST(BWAddressBookWriter, WritesEveryLineInItsOrder) {
  BWAddressBook book;
  book.personName.firstName = "Ann";
  book.personName.lastName = "Lee";
  book.nickname = "Annie";
  // An empty organisation still gets its ORG line; only an unset one leaves the line out, as the
  // next test shows.
  book.org = "";
  book.tels = {{"CELL", "+47 555 0100"}, {"HOME", "555 0101"}};
  book.emails = {{"pref", "ann@example.org"}};
  BWAddress oslo;
  oslo.locality = "Oslo";
  book.addresses = {{"HOME", oslo}};
  book.thumbnailData = testing_support::kCardPhoto;
  EXPECT_EQ(linesOf(book.stringOfVCard()),
            (std::vector<std::string>{
                "BEGIN:VCARD",
                "VERSION:2.1",
                "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Ann Lee",
                "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Lee;Ann;;;",
                "NICKNAME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Annie",
                "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:",
                "TEL;CELL:+47 555 0100",
                "TEL;HOME:555 0101",
                "EMAIL;pref:ann@example.org",
                "ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE;HOME:;;;Oslo;;;",
                "PHOTO;ENCODING=BASE64;JPEG:AAECAwQFBgcICQ==",
                "END:VCARD",
            }));
}

TEST(BWAddressBookWriter, NamesAndOptionalLines) {
  struct Case {
    const char* what;
    BWPersonName name;
    std::string fn;
    std::string n;
  };
  // Passing {} leaves that part unset, which is not the same as an empty string.
  auto person = [](std::optional<std::string> first, std::optional<std::string> middle,
                   std::optional<std::string> last, std::optional<std::string> full) {
    BWPersonName name;
    name.firstName = first;
    name.middleName = middle;
    name.lastName = last;
    name.fullName = full;
    return name;
  };
  // FN takes the full name if set, otherwise the parts that are set, joined by single spaces. N is
  // built from the parts alone, so "Dr" never reaches it. An equals sign is the escape character
  // of quoted-printable and must become =3D in both lines.
  const Case cases[] = {
      {"first and last", person("Ann", {}, "Lee", {}), "Ann Lee", "Lee;Ann;;;"},
      {"full name wins", person("Ann", {}, "Lee", "Dr Ann Lee"), "Dr Ann Lee", "Lee;Ann;;;"},
      {"first only", person("Ann", {}, {}, {}), "Ann", ";Ann;;;"},
      {"with middle", person("Ann", "B", "Lee", {}), "Ann B Lee", "Lee;Ann;B;;"},
      {"an equals sign", person("A=B", {}, {}, {}), "A=3DB", ";A=3DB;;;"},
      {"no name at all", BWPersonName{}, "", ";;;;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BWAddressBook book;
    book.personName = c.name;
    const std::vector<std::string> lines = linesOf(book.stringOfVCard());
    // The five are BEGIN, VERSION, FN, N and END. A line end after END:VCARD would make a sixth,
    // empty one.
    ASSERT_EQ(lines.size(), 5u) << "no NICKNAME, ORG, TEL, EMAIL, ADR or PHOTO without values";
    EXPECT_EQ(lines[2], "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + c.fn);
    EXPECT_EQ(lines[3], "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + c.n);
    EXPECT_EQ(lines[4], "END:VCARD") << "the text ends with END:VCARD and no line end";
  }
}

TEST(BWAddressBookWriter, LongValuesAndPhotosBreakWithCrLf) {
  BWAddressBook book;
  book.personName.fullName = std::string(100, 'x');
  book.thumbnailData = std::vector<uint8_t>(120, 0xFF);
  const std::string card = book.stringOfVCard();
  // The 100 characters split into 73, a soft break of "=" and CR LF, then 27. The property name
  // before the colon does not count towards the 73.
  EXPECT_NE(card.find("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + std::string(73, 'x') + "=\r\n" +
                      std::string(27, 'x') + "\n"),
            std::string::npos);
  // 120 bytes make 160 base64 characters, folded as 76 + 76 + 8. Folds use CR LF, while the
  // property itself ends in a bare LF.
  EXPECT_NE(card.find("JPEG:" + std::string(76, '/') + "\r\n" + std::string(76, '/') + "\r\n" +
                      std::string(8, '/') + "\n"),
            std::string::npos);
}

TEST(BWAddressBookReader, ReadsThePhotoOfTheLastCard) {
  EXPECT_FALSE(BWAddressBook::addressBookFromVcardString("FN:no card\n").has_value());
  auto one = BWAddressBook::addressBookFromVcardString(
      "BEGIN:VCARD\nPHOTO;ENCODING=BASE64:AAEC\nEND:VCARD\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->thumbnailData, (std::vector<uint8_t>{0, 1, 2}));
  // A folded photo is read whole, not only its first line.
  auto folded = BWAddressBook::addressBookFromVcardString(testing_support::kAppleCard);
  EXPECT_EQ(folded->thumbnailData, testing_support::kCardPhoto);
  auto second = BWAddressBook::addressBookFromVcardString(testing_support::kGoogleCard +
                                                          testing_support::kAndroidCard);
  EXPECT_EQ(second->thumbnailData, testing_support::kCardPhoto);
  // The writer's own output reads back.
  BWAddressBook written;
  // 200 bytes encode to 268 characters, so the writer folds them over four lines (76, 76, 76 and
  // 40) that the reader has to join again.
  written.thumbnailData = std::vector<uint8_t>(200, 7);
  EXPECT_EQ(BWAddressBook::addressBookFromVcardString(written.stringOfVCard())->thumbnailData,
            written.thumbnailData);
}
