/*
 * Turns a type name and a content id back into an item by handing each kind to a lookup function
 * installed at run time, and converts between the two spellings of a song id. The lookups live in
 * one process-wide Sources behind a mutex; a request copies it first, so a lookup runs without
 * that lock held. A song's network id is rewritten as a content id, reduced to its number, and
 * then sought in the library or in the local list. Names outside music, video, photo, contact and
 * app end up as file items whose path is the id.
 */
#include "app/content/BWContentItemUtils.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <mutex>

#include "app/content/BWFileItem.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/content/ContentType.h"

namespace {

// A function-local static is built on first use, and by one thread, so the lock is ready even for
// a call made while other globals are still being initialised.
std::mutex& sourcesLock() {
  static std::mutex lock;
  return lock;
}

BWContentItemUtils::Sources& installedSources() {
  static BWContentItemUtils::Sources sources;
  return sources;
}

// The leading decimal number of the text: blanks skipped, an optional sign, then digits;
// saturated at the 64-bit limits; 0 without digits.
int64_t leadingInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr uint64_t kPositiveLimit = std::numeric_limits<int64_t>::max();
  // The negative range reaches one further than the positive: 9223372036854775808 is a valid
  // magnitude only after a minus sign.
  const uint64_t limit = negative ? kPositiveLimit + 1 : kPositiveLimit;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before the multiplication so that value * 10 + digit cannot pass the limit. With the
    // positive limit and value 922337203685477580, digit 7 still fits, while digit 8 lowers the
    // bound to 922337203685477579 and saturates.
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (negative) {
    // This magnitude does not fit in int64_t, so it cannot be cast and then negated like the
    // others.
    return value == kPositiveLimit + 1 ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(value);
  }
  return static_cast<int64_t>(value);
}

}  // namespace

void BWContentItemUtils::setSources(Sources sources) {
  std::lock_guard<std::mutex> guard(sourcesLock());
  installedSources() = std::move(sources);
}

BWContentItemUtils::Sources BWContentItemUtils::sources() {
  std::lock_guard<std::mutex> guard(sourcesLock());
  return installedSources();
}

bool BWContentItemUtils::isSystemMusic(const std::string& contentId) {
  return contentId.rfind(kSystemMusicPrefix, 0) == 0;
}

int64_t BWContentItemUtils::fetchMusicId(const std::string& contentId) {
  const size_t prefix =
      std::strlen(isSystemMusic(contentId) ? kSystemMusicPrefix : kLocalMusicPrefix);
  // substr throws when its start lies past the end, so shorter ids leave here. An id that is
  // exactly the prefix passes and gives 0 through the empty remainder.
  if (contentId.size() < prefix) return 0;
  return leadingInt64(std::string_view(contentId).substr(prefix));
}

std::string BWContentItemUtils::networkMetadataId(const std::string& contentId) {
  // "i.music.sys.42" becomes "421" and "i.music.loc.42" becomes "422".
  return std::to_string(fetchMusicId(contentId)) + (isSystemMusic(contentId) ? "1" : "2");
}

std::string BWContentItemUtils::musicContentIdWithNetworkMetadataId(const std::string& networkId) {
  // "421" gives "i.music.sys.42". An empty id counts as local with number 0, giving
  // "i.music.loc.0"; every last character other than "1" also means local.
  const bool library = !networkId.empty() && networkId.back() == '1';
  const std::string_view number =
      networkId.empty() ? std::string_view() : std::string_view(networkId).substr(0, networkId.size() - 1);
  const int64_t id = leadingInt64(number);
  return library ? itemIdWithPersistentID(id) : itemIdWithMediaId(id);
}

std::string BWContentItemUtils::itemIdWithPersistentID(int64_t persistentId) {
  return kSystemMusicPrefix + std::to_string(persistentId);
}

std::string BWContentItemUtils::itemIdWithMediaId(int64_t mediaId) {
  return kLocalMusicPrefix + std::to_string(mediaId);
}

BWContentItemPtr BWContentItemUtils::generateMediaItemByConentId(const std::string& networkId) {
  const std::string contentId = musicContentIdWithNetworkMetadataId(networkId);
  const int64_t number = fetchMusicId(contentId);
  const Sources lookups = sources();
  if (isSystemMusic(contentId)) {
    if (!lookups.librarySong) return nullptr;
    BWContentItemPtr item = lookups.librarySong(number);
    if (!item) return nullptr;
    std::optional<std::string> exported;
    // The export is looked up by the item's own content id. Without an export or a lookup the
    // optional stays empty, and setting it below clears whatever path the item came with.
    if (lookups.exportedMusicPath) exported = lookups.exportedMusicPath(item->contentId().value_or(""));
    item->setFilePath(exported);
    return item;
  }
  if (!lookups.localMedias) return nullptr;
  // The id is rebuilt from the parsed number, so leading zeros do not matter: "0072" looks for
  // "i.music.loc.7".
  const std::string wanted = itemIdWithMediaId(number);
  for (const BWContentItemPtr& item : lookups.localMedias()) {
    if (item && item->contentId() == wanted) return item;
  }
  return nullptr;
}

BWContentItemPtr BWContentItemUtils::generateContactItemByBatchVcardFileAndContentId(
    const std::string& filePath, const std::string& contentId) {
  auto item = std::make_shared<BWContentItem>(sdk::content::CONTENT_TYPE_CONTACT);
  item->setContentId(contentId);
  item->setFilePath(filePath);
  item->setName(BWUtils::getFileName(filePath));
  item->setFileSize(BWUtils::getFileSize(filePath));
  item->setRawExt(std::string("vcf"));
  item->setHasThumbnail(true);
  item->setLastModifiled(0);
  return item;
}

BWContentItemPtr BWContentItemUtils::generateItemByTypeByContentId(const std::string& typeName,
                                                                   const std::string& contentId) {
  const int type = BWUtils::contentTypeFromNSString(typeName);
  const Sources lookups = sources();
  switch (type) {
    case sdk::content::CONTENT_TYPE_MUSIC:
      // For music the contentId argument is the network form, such as "421", not the "i.music."
      // form.
      return generateMediaItemByConentId(contentId);
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO:
      return lookups.asset ? lookups.asset(type, contentId) : nullptr;
    case sdk::content::CONTENT_TYPE_CONTACT:
      // Contact ids come in two kinds: a merged vCard file made for sending, and a single
      // address-book contact.
      if (contentId.rfind("vcardfile", 0) == 0) {
        if (!lookups.batchVcardFile) return nullptr;
        std::optional<std::string> path = lookups.batchVcardFile(contentId);
        if (!path) return nullptr;
        return generateContactItemByBatchVcardFileAndContentId(*path, contentId);
      }
      return lookups.contact ? lookups.contact(contentId) : nullptr;
    case sdk::content::CONTENT_TYPE_APP:
      return nullptr;
    default:
      return BWFileItem::initWithFilePath(contentId);
  }
}

BWContentItemPtr BWContentItemUtils::generateItemToReadByTypeByContentId(
    const std::string& typeName, const std::string& contentId) {
  switch (BWUtils::contentTypeFromNSString(typeName)) {
    case sdk::content::CONTENT_TYPE_MUSIC:
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO:
    case sdk::content::CONTENT_TYPE_CONTACT:
    case sdk::content::CONTENT_TYPE_APP:
      return generateItemByTypeByContentId(typeName, contentId);
    default:
      return BWFileItem::initWithFilePathToRead(contentId);
  }
}

std::optional<platform::Image> BWContentItemUtils::loadThumbnail(const BWContentItemPtr& item) {
  if (!item) return std::nullopt;
  switch (item->contentType()) {
    case sdk::content::CONTENT_TYPE_MUSIC:
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO:
    case sdk::content::CONTENT_TYPE_CONTACT:
    case sdk::content::CONTENT_TYPE_FILE:
      return item->thumbnail();
    default:
      return std::nullopt;
  }
}
