/*
 * Converts contacts between the application's item and the core's contact item, and finds a
 * picture for them. The content id text doubles as the numeric record id: integerValue parses it
 * both for the picture look-up and for the outgoing properties.
 */
#include "app/content/BWContactItem.h"

#include <cctype>
#include <limits>

#include "app/content/BWContentItemUtils.h"
#include "app/foundation/text/BWString.h"
#include "core/content/ContentType.h"

BWContactItem::BWContactItem() : BWContentItem(sdk::content::CONTENT_TYPE_CONTACT) {}

BWContactItem::BWContactItem(const sdk::content::ContentItemPtr& cppItem) : BWContentItem(cppItem) {
  if (auto contact = std::dynamic_pointer_cast<sdk::content::ContactItem>(cppItem)) {
    setTelephoneNumber(BWString::stringWithstring(contact->getTelNumber()));
  }
}

std::optional<BWContentObject::Image> BWContactItem::thumbnail() {
  if (std::optional<Image> own = BWContentItem::thumbnail()) return own;
  if (!contentId()) return std::nullopt;
  const auto lookup = BWContentItemUtils::sources().contactThumbnail;
  // The look-up is a replaceable function and may be unset. A picture it finds is stored, so the
  // base thumbnail can answer next time; a miss is looked up again on each call.
  if (!lookup) return std::nullopt;
  std::optional<Image> picture = lookup(integerValue(contentId()));
  if (picture) setThumbnail(picture);
  return picture;
}

sdk::content::ContentItemPtr BWContactItem::toCppContentItem() {
  sdk::content::ContentPropertiesPtr properties = toCppProperties();
  properties->put(sdk::content::KEY_TEL_TAG, integerValue(contentId()));
  properties->put(sdk::content::KEY_TEL_NUMBER, telephoneNumber().value_or(""));
  auto cppItem = std::make_shared<sdk::content::ContactItem>(properties);
  attachBackReference(cppItem);
  return cppItem;
}

int32_t BWContactItem::recordIdFromItemId(const std::optional<std::string>& itemId) {
  static const std::string kPrefix = "ios.contact-";
  // rfind with position 0 matches only at the start of the text. "ios.contact-42" gives 42.
  if (!itemId || itemId->rfind(kPrefix, 0) != 0) return 0;
  return integerValue(itemId->substr(kPrefix.size()));
}

int32_t BWContactItem::integerValue(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::size_t i = 0;
  while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
  bool negative = false;
  if (i < text->size() && ((*text)[i] == '+' || (*text)[i] == '-')) negative = (*text)[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
    // Capping after each digit keeps long input from overflowing. The cap is 2147483648, one above
    // the largest int32, so that the smallest value stays reachable: "-2147483649" gives
    // -2147483648, while "2147483648" is lowered to 2147483647 at the end.
    value = std::min<int64_t>(value * 10 + ((*text)[i] - '0'), kLimit);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, kLimit - 1));
}
