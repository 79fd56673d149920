// The string-keyed map of typed values through which the application hands the facts
// of a photo, song, contact, file, album or folder to the content constructors.
#pragma once

#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace sdk::content {

// Property keys, in their fixed order.
inline constexpr const char* KEY_ID = "id";
inline constexpr const char* KEY_VER = "ver";
inline constexpr const char* KEY_NAME = "name";
inline constexpr const char* KEY_HAS_THUMBNAIL = "has_thumbnail";
inline constexpr const char* KEY_FILE_PATH = "file_path";
inline constexpr const char* KEY_FILE_SIZE = "file_size";
inline constexpr const char* KEY_IS_EXIST = "is_exist";
inline constexpr const char* KEY_THUMBNAIL_PATH = "thumbnail_path";
inline constexpr const char* KEY_LAST_TIME = "last_time";
inline constexpr const char* KEY_PACKAGE_NAME = "package_name";
inline constexpr const char* KEY_VERSION_CODE = "version_code";
inline constexpr const char* KEY_VERSION_NAME = "version_name";
inline constexpr const char* KEY_CONTACT_ID = "contact_id";
inline constexpr const char* KEY_TEL_TAG = "tel_tag";
inline constexpr const char* KEY_TEL_NUMBER = "tel_number";
inline constexpr const char* KEY_SORT_KEY = "sort_key";
inline constexpr const char* KEY_LOOKUP_KEY = "lookup_key";
inline constexpr const char* KEY_HAS_TEL_NUMBER = "has_tel_number";
inline constexpr const char* KEY_MEDIA_ID = "media_id";
inline constexpr const char* KEY_ALBUM_ID = "album_id";
inline constexpr const char* KEY_ALBUM_NAME = "album_name";
inline constexpr const char* KEY_ARTIST_ID = "artist_id";
inline constexpr const char* KEY_ARTIST_NAME = "artist_name";
inline constexpr const char* KEY_DURATION = "duration";
inline constexpr const char* KEY_CATEGORY_ID = "category_id";
inline constexpr const char* KEY_CATEGORY_PATH = "category_path";
inline constexpr const char* KEY_CATEGORY_LOCATION = "category_location";
inline constexpr const char* KEY_CATEGORY_TYPE = "category_type";
inline constexpr const char* KEY_IS_ROOT_FOLDER = "is_root_folder";
inline constexpr const char* KEY_IS_VOLUME = "is_volume";
inline constexpr const char* KEY_IS_FIX_FILE = "is_fix_file";
inline constexpr const char* KEY_FIX_FILE_LIST = "fix_file_list";
inline constexpr const char* KEY_FIX_FOLDER_LIST = "fix_folder_list";

inline constexpr std::size_t kContentPropertyKeyCount = 33;
// The keys above, in their order.
extern const char* const kContentPropertyKeys[kContentPropertyKeyCount];

// Not a key that anything reads; kept beside the keys for the application.
inline constexpr const char* KEY_LOCAL = "local";
// Two further keys that music items read (wide texts).
inline constexpr const char* KEY_ALBUM = "album";
inline constexpr const char* KEY_ARTIST = "artist";

// Values keep the exact type they were stored with, and typed readers ask for exactly
// that type: bool, int, long long, std::string, std::wstring, AppCategoryLocation or
// AppCategoryType. A reader whose key holds a value of another type throws
// std::bad_any_cast. A missing key gives the reader's default. An empty key is a
// caller error: it is reported as a failed precondition and then used as it is.
class ContentProperties {
 public:
  using ValuePtr = std::shared_ptr<std::any>;

  ContentProperties() = default;
  virtual ~ContentProperties() = default;

  // Stores the value, replacing an earlier one; a null value is ignored.
  void set(const std::string& key, const ValuePtr& value);
  // Convenience: stores a copy of the value with its exact type (a C string is
  // stored as std::string, a wide C string as std::wstring).
  template <typename T>
  void put(const std::string& key, T value) {
    set(key, std::make_shared<std::any>(std::move(value)));
  }
  void put(const std::string& key, const char* value) { put(key, std::string(value)); }
  void put(const std::string& key, const wchar_t* value) { put(key, std::wstring(value)); }

  // The stored value or null; find does not check the key.
  ValuePtr find(const std::string& key) const;
  ValuePtr getAny(const std::string& key) const;
  bool has(const std::string& key) const { return mValues.count(key) != 0; }
  std::size_t size() const { return mValues.size(); }

  bool getBool(const std::string& key, bool defaultValue) const;
  int getInt(const std::string& key, int defaultValue) const;
  long long getInt64(const std::string& key, long long defaultValue) const;
  std::string getString(const std::string& key, const std::string& defaultValue) const;
  // Empty when absent.
  std::wstring getWString(const std::string& key) const;

  // The value cast to exactly T, or the default when absent.
  template <typename T>
  T get(const std::string& key, T defaultValue) const {
    checkKey(key);
    ValuePtr value = find(key);
    if (!value) return defaultValue;
    return std::any_cast<T>(*value);
  }

 private:
  static void checkKey(const std::string& key);

  std::map<std::string, ValuePtr> mValues;
};

using ContentPropertiesPtr = std::shared_ptr<ContentProperties>;

}  // namespace sdk::content
