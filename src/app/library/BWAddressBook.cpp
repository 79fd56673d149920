/*
 * Writes one address-book person as vCard 2.1 text and as a line for logs, and reads a card's
 * photo back. The vCard text is built from the bottom up: small helpers turn absent fields into
 * empty ones and encode them, names and addresses compose their own values, and the book joins the
 * lines in a fixed order. Reading is far narrower than writing, as it fills in nothing but the
 * thumbnail data.
 */
#include "app/library/BWAddressBook.h"

#include "app/foundation/text/BWString.h"
#include "platform/contacts/VCard.h"

namespace {

std::string text(const std::optional<std::string>& value) {
  return BWString::stringOfNullToEmpty(value);
}

std::string qp(const std::optional<std::string>& value) {
  return BWString::encodeQuotedPrintable(text(value));
}

}  // namespace

std::optional<std::string> BWPersonName::description() const {
  // Tests presence and not content, so a fullName set to an empty text still wins over the parts.
  if (fullName) return fullName;
  // Hands on firstName as it is, so a name with no parts at all stays nullopt. With first "Ann"
  // and last "Lee" the next line gives "Ann Lee".
  if (BWString::isEmpty(middleName) && BWString::isEmpty(lastName)) return firstName;
  if (BWString::isEmpty(middleName)) return text(firstName) + " " + text(lastName);
  return text(firstName) + " " + text(middleName) + " " + text(lastName);
}

std::string BWAddress::stringOfVCard() const {
  return text(postOfficeBox) + ";" + text(extendedAddress) + ";" + text(streetAddress) + ";" +
         text(locality) + ";" + text(region) + ";" + text(postalCode) + ";" + text(countryName);
}

std::string BWAddress::description() const {
  auto shown = [](const OptString& value) { return value.value_or("(null)"); };
  return "BWAddress[" + shown(postOfficeBox) + " " + shown(streetAddress) + " " +
         shown(locality) + " " + shown(region) + " " + shown(countryName) + "]";
}

std::optional<platform::Image> BWAddressBook::thumbnail() const {
  if (!thumbnailData) return std::nullopt;
  return platform::Image::decode(*thumbnailData);
}

std::string BWAddressBook::stringOfVCard() const {
  std::string out = "BEGIN:VCARD\nVERSION:2.1\n";
  out += "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp(personName.description()) + "\n";
  // Each part is encoded by itself and the semicolons are added afterwards, so they stay bare as
  // separators.
  out += "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp(personName.lastName) + ";" +
         qp(personName.firstName) + ";" + qp(personName.middleName) + ";" +
         qp(personName.prefix) + ";" + qp(personName.suffix) + "\n";
  if (!BWString::isEmpty(nickname)) {
    out += "NICKNAME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp(nickname) + "\n";
  }
  if (org) out += "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp(org) + "\n";
  // The label becomes a parameter of the line: label "CELL" and number "123" give "TEL;CELL:123".
  // Label and value go in unencoded.
  for (const auto& tel : tels) out += "TEL;" + tel.left() + ":" + tel.right() + "\n";
  for (const auto& email : emails) out += "EMAIL;" + email.left() + ":" + email.right() + "\n";
  for (const auto& address : addresses) {
    // Unlike N, the address is joined first and then encoded as a whole.
    out += "ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE;" + address.left() + ":" +
           BWString::encodeQuotedPrintable(address.right().stringOfVCard()) + "\n";
  }
  if (thumbnailData) {
    out += "PHOTO;ENCODING=BASE64;JPEG:" +
           platform::contacts::encodeBase64(thumbnailData->data(), thumbnailData->size(), true) +
           "\n";
  }
  out += "END:VCARD";
  return out;
}

std::string BWAddressBook::description() const {
  auto pairs = [](const auto& list, auto right) {
    std::string out = "(";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ", ";
      out += "{left=" + list[i].left() + ", right=" + right(list[i].right()) + "}";
    }
    return out + ")";
  };
  auto same = [](const std::string& value) { return value; };
  return "BWAddressBook[recordID=" + std::to_string(recordID) +
         ", name=" + personName.description().value_or("(null)") + ", tels=" + pairs(tels, same) +
         ", emails=" + pairs(emails, same) + ", addresses=" +
         pairs(addresses, [](const BWAddress& address) { return address.description(); }) + "]";
}

std::optional<BWAddressBook> BWAddressBook::addressBookFromVcardString(const std::string& vcard) {
  std::vector<platform::contacts::VCard> cards = platform::contacts::parseCards(vcard);
  if (cards.empty()) return std::nullopt;
  BWAddressBook book;
  // A last card without a photo still gives a book, with thumbnailData unset; the names and
  // numbers of the card are not copied.
  if (cards.back().hasPhoto) book.thumbnailData = std::move(cards.back().photo);
  return book;
}
