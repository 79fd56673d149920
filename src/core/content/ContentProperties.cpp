/*
 * Keeps shared std::any values under string keys and gives them back typed. The typed getters all
 * pass through the header's get template, which checks the key, looks it up and casts; getAny
 * returns the stored pointer without a cast. Nothing here locks, so callers must order writes
 * against reads from other threads.
 */
#include "core/content/ContentProperties.h"

#include "core/common/Log.h"

namespace sdk::content {

// A new key needs the count in the header raised too: too many entries do not compile, too few
// leave null pointers at the end.
const char* const kContentPropertyKeys[kContentPropertyKeyCount] = {
    KEY_ID,           KEY_VER,           KEY_NAME,          KEY_HAS_THUMBNAIL,
    KEY_FILE_PATH,    KEY_FILE_SIZE,     KEY_IS_EXIST,      KEY_THUMBNAIL_PATH,
    KEY_LAST_TIME,    KEY_PACKAGE_NAME,  KEY_VERSION_CODE,  KEY_VERSION_NAME,
    KEY_CONTACT_ID,   KEY_TEL_TAG,       KEY_TEL_NUMBER,    KEY_SORT_KEY,
    KEY_LOOKUP_KEY,   KEY_HAS_TEL_NUMBER, KEY_MEDIA_ID,     KEY_ALBUM_ID,
    KEY_ALBUM_NAME,   KEY_ARTIST_ID,     KEY_ARTIST_NAME,   KEY_DURATION,
    KEY_CATEGORY_ID,  KEY_CATEGORY_PATH, KEY_CATEGORY_LOCATION, KEY_CATEGORY_TYPE,
    KEY_IS_ROOT_FOLDER, KEY_IS_VOLUME,   KEY_IS_FIX_FILE,   KEY_FIX_FILE_LIST,
    KEY_FIX_FOLDER_LIST,
};

void ContentProperties::checkKey(const std::string& key) {
  BW_ASSERT(!key.empty(), "a property has a key");
}

void ContentProperties::set(const std::string& key, const ValuePtr& value) {
  checkKey(key);
  // Keeps null out of the map, so a null from find means the key is absent.
  if (!value) return;
  mValues[key] = value;
}

ContentProperties::ValuePtr ContentProperties::find(const std::string& key) const {
  auto it = mValues.find(key);
  return it == mValues.end() ? nullptr : it->second;
}

ContentProperties::ValuePtr ContentProperties::getAny(const std::string& key) const {
  checkKey(key);
  return find(key);
}

bool ContentProperties::getBool(const std::string& key, bool defaultValue) const {
  return get<bool>(key, defaultValue);
}

int ContentProperties::getInt(const std::string& key, int defaultValue) const {
  return get<int>(key, defaultValue);
}

// A plain int does not widen: put(key, 5) makes this throw, put(key, 5LL) works.
long long ContentProperties::getInt64(const std::string& key, long long defaultValue) const {
  return get<long long>(key, defaultValue);
}

std::string ContentProperties::getString(const std::string& key,
                                         const std::string& defaultValue) const {
  return get<std::string>(key, defaultValue);
}

std::wstring ContentProperties::getWString(const std::string& key) const {
  return get<std::wstring>(key, std::wstring());
}

}  // namespace sdk::content
