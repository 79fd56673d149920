// A structured copy of one address-book person (names, numbers, e-mail and postal
// addresses, thumbnail) and its vCard 2.1 text. Contacts that travel between devices are
// not written by this model: they go as the address book's own card bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/values/BWPair.h"
#include "platform/image/Image.h"

struct BWPersonName {
  using OptString = std::optional<std::string>;
  OptString firstName;
  OptString lastName;
  OptString middleName;
  OptString prefix;
  OptString suffix;
  OptString fullName;

  // The name to show: fullName when set; else firstName when middle and last name are
  // empty; else first and last name; else first, middle and last name (space separated).
  OptString description() const;
};

struct BWAddress {
  using OptString = std::optional<std::string>;
  OptString postOfficeBox;
  OptString extendedAddress;
  OptString streetAddress;
  OptString locality;
  OptString region;
  OptString postalCode;
  OptString countryName;
  OptString countryCode;  // not written

  // The seven ADR parts separated by ";" (box, extended, street, locality, region,
  // code, country), absent parts empty.
  std::string stringOfVCard() const;
  std::string description() const;
};

class BWAddressBook {
 public:
  using OptString = std::optional<std::string>;

  int32_t sectionNumber = 0;
  int32_t recordID = 0;
  BWPersonName personName;
  OptString nickname;
  OptString jobTitle;  // never written
  OptString org;
  std::vector<BWPair<std::string, std::string>> tels;     // label code, number
  std::vector<BWPair<std::string, std::string>> emails;   // "pref" or "internet", address
  std::vector<BWPair<std::string, BWAddress>> addresses;  // "PREF", "HOME" or "WORK"
  std::optional<std::vector<uint8_t>> thumbnailData;

  // The picture decoded from thumbnailData; none without data or when it does not decode.
  std::optional<platform::Image> thumbnail() const;

  // vCard 2.1, lines ended by LF, in this order: BEGIN, VERSION, FN and N (always; quoted-
  // printable UTF-8), NICKNAME (when not empty), ORG (when set), one TEL, EMAIL and ADR
  // line per value with its label code, PHOTO (Base64 broken by CR LF every 76
  // characters, when there is data), and "END:VCARD" without a line end.
  std::string stringOfVCard() const;
  std::string description() const;

  // The photo of the last card of the text (folded and 2.1 multi-line Base64 included);
  // none when the text holds no readable card.
  static std::optional<BWAddressBook> addressBookFromVcardString(const std::string& text);
};
