// The item of one contact (content type contact): a person of the address book, a
// received contact, or a merged vCard file made for sending. It is sent as a vCard
// ("text/vcard"); its telephone number is shown where other items show a size, kept in
// data1 and sent as "tel_number" beside the record id "tel_tag".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/content/BWContentItem.h"

class BWContactItem;
using BWContactItemPtr = std::shared_ptr<BWContactItem>;

class BWContactItem : public BWContentItem {
 public:
  BWContactItem();
  // The base conversion, then the telephone number of the core contact item.
  explicit BWContactItem(const sdk::content::ContentItemPtr& cppItem);

  OptString telephoneNumber() const { return data1(); }
  void setTelephoneNumber(const OptString& number) { setData1(number); }
  // The contact lives in the address book: its vCard is read from there on demand.
  bool locateInSystem() const { return mLocateInSystem; }
  void setLocateInSystem(bool inSystem) { mLocateInSystem = inSystem; }

  std::string mimeType() const override { return "text/vcard"; }
  std::string className() const override { return "BWContactItem"; }
  // The base thumbnail; without one, the address book's picture of the record id in the
  // content id (kept once found), through the contacts' look-up in BWContentItemUtils.
  std::optional<Image> thumbnail() override;
  // The common properties plus "tel_tag" (the record id: the integer value of the
  // content id) and "tel_number" (empty without a number), as a core contact item.
  sdk::content::ContentItemPtr toCppContentItem() override;

  // The record id of an item id "ios.contact-<n>"; 0 for any other text.
  static int32_t recordIdFromItemId(const std::optional<std::string>& itemId);
  // Leading blanks, an optional sign, then decimal digits up to the first other
  // character, as a signed 32-bit value (saturated); 0 without digits.
  static int32_t integerValue(const std::optional<std::string>& text);

 private:
  bool mLocateInSystem = false;
};
