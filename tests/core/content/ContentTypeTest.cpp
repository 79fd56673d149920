/*
 * Pins down the mapping between content types, their names and file extensions, and the behaviour
 * of the typed property map. The mapping tests run tables of inputs, including near misses that
 * must fall back to a file. The map tests show that a value comes back only as the type it was
 * stored with, and that an empty key is logged but still works.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/content/ContentProperties.h"
#include "core/content/ContentType.h"
#include "fixtures/LogCapture.h"

using namespace sdk::content;
using testing_support::LogCapture;

TEST(ContentType, Names) {
  // The numbers fix the enum's values as well as the names; 7 and -1 lie outside the named types
  // and give "file".
  const std::pair<int, const char*> names[] = {{0, "music"}, {1, "video"},   {2, "photo"},
                                               {3, "app"},   {4, "contact"}, {5, "file"},
                                               {7, "file"},  {-1, "file"}};
  for (const auto& [value, name] : names) {
    EXPECT_EQ(contentTypeToName(static_cast<ContentType>(value)), name) << value;
  }
}

// Case is ignored, but the whole name must match: a plural, a trailing space or a digit gives a
// file.
TEST(ContentType, FromNames) {
  const std::pair<const char*, ContentType> cases[] = {
      {"music", CONTENT_TYPE_MUSIC}, {"Music", CONTENT_TYPE_MUSIC},
      {"VIDEO", CONTENT_TYPE_VIDEO}, {"Photo", CONTENT_TYPE_PHOTO},
      {"app", CONTENT_TYPE_APP},     {"contact", CONTENT_TYPE_CONTACT},
      {"file", CONTENT_TYPE_FILE},   {"", CONTENT_TYPE_FILE},
      {"musics", CONTENT_TYPE_FILE}, {"photo ", CONTENT_TYPE_FILE},
      {"7", CONTENT_TYPE_FILE}};
  for (const auto& [name, type] : cases) EXPECT_EQ(contentTypeFromName(name), type) << name;
}

TEST(ContentType, FromExtensions) {
  // The extensions are std::string so that one can carry a zero byte, which a C string would end
  // at. Only a whole entry matches: parts such as "mp" and "pg", a leading dot, or a comma between
  // two entries do not.
  const std::pair<std::string, ContentType> cases[] = {
      {"mp4", CONTENT_TYPE_MUSIC},   // the audio list is searched before the video list
      {"MOV", CONTENT_TYPE_VIDEO},    {"3gp", CONTENT_TYPE_VIDEO},
      {"Jpeg", CONTENT_TYPE_PHOTO},   {"gif", CONTENT_TYPE_PHOTO},
      {"mp3", CONTENT_TYPE_MUSIC},    {"mp2", CONTENT_TYPE_MUSIC},
      {"apk", CONTENT_TYPE_APP},      {"VCF", CONTENT_TYPE_CONTACT},
      {"", CONTENT_TYPE_FILE},        {"txt", CONTENT_TYPE_FILE},
      {"mp", CONTENT_TYPE_FILE},      {"pg", CONTENT_TYPE_FILE},
      {".jpg", CONTENT_TYPE_FILE},    {"jpg,png", CONTENT_TYPE_FILE},
      {",", CONTENT_TYPE_FILE},       {std::string("jpg\0", 4), CONTENT_TYPE_FILE},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(contentTypeFromExtension(ext), type) << ext;
}

TEST(ContentProperties, KeysInTheirOrder) {
  const char* const expected[] = {
      "id",          "ver",           "name",           "has_thumbnail",  "file_path",
      "file_size",   "is_exist",      "thumbnail_path", "last_time",      "package_name",
      "version_code", "version_name", "contact_id",     "tel_tag",        "tel_number",
      "sort_key",    "lookup_key",    "has_tel_number", "media_id",       "album_id",
      "album_name",  "artist_id",     "artist_name",    "duration",       "category_id",
      "category_path", "category_location", "category_type", "is_root_folder", "is_volume",
      "is_fix_file", "fix_file_list", "fix_folder_list"};
  // The order test indexes both arrays with one counter, so their lengths must agree. A key added
  // to only one of them stops the build here.
  static_assert(sizeof(expected) / sizeof(expected[0]) == kContentPropertyKeyCount);
  for (std::size_t i = 0; i < kContentPropertyKeyCount; ++i) {
    EXPECT_STREQ(kContentPropertyKeys[i], expected[i]) << i;
  }
  EXPECT_STREQ(KEY_LOCAL, "local");
}

TEST(ContentProperties, TypedValues) {
  ContentProperties map;
  EXPECT_EQ(map.getInt64(KEY_FILE_SIZE, -1), -1);
  EXPECT_EQ(map.getWString(KEY_NAME), L"");
  EXPECT_EQ(map.getString(KEY_ID, "d"), "d");
  // find takes no default and reports a missing key with an empty result.
  EXPECT_FALSE(map.find(KEY_ID));

  map.put(KEY_FILE_SIZE, 5);  // an int, not a long long
  EXPECT_EQ(map.getInt(KEY_FILE_SIZE, 0), 5);
  // An int is not widened to a long long; the failed read leaves the map usable.
  EXPECT_THROW(map.getInt64(KEY_FILE_SIZE, -1), std::bad_any_cast);

  // Putting a key again replaces both the value and its type, so the read that threw now succeeds.
  map.put(KEY_FILE_SIZE, 7LL);
  EXPECT_EQ(map.getInt64(KEY_FILE_SIZE, -1), 7);
  map.put(KEY_NAME, L"wide");
  map.put(KEY_ID, "narrow");
  map.put(KEY_HAS_THUMBNAIL, true);
  map.put(KEY_CATEGORY_LOCATION, static_cast<AppCategoryLocation>(5));
  EXPECT_EQ(map.getWString(KEY_NAME), L"wide");
  EXPECT_EQ(map.getString(KEY_ID, ""), "narrow");
  EXPECT_TRUE(map.getBool(KEY_HAS_THUMBNAIL, false));
  EXPECT_EQ(map.get<AppCategoryLocation>(KEY_CATEGORY_LOCATION, APP_CATEGORY_LOCATION_DEFAULT),
            5);
  // Wide and narrow strings are distinct types too, and neither is converted to the other.
  EXPECT_THROW(map.getString(KEY_NAME, ""), std::bad_any_cast);

  // A null value leaves the stored one in place.
  map.set(KEY_ID, nullptr);
  EXPECT_EQ(map.getString(KEY_ID, ""), "narrow");
  EXPECT_EQ(map.getAny(KEY_ID), map.find(KEY_ID));
}

// Both put and getInt report the empty key, which takes the count from 1 to 2, yet the 3 is stored
// and returned.
TEST(ContentProperties, EmptyKeyIsReportedAndUsed) {
  LogCapture log;
  ContentProperties map;
  map.put("", 3);
  EXPECT_EQ(log.count("AssertionFailed"), 1);
  EXPECT_EQ(map.getInt("", 0), 3);
  EXPECT_EQ(log.count("AssertionFailed"), 2);
  // find does not check its key.
  EXPECT_TRUE(map.find(""));
  EXPECT_EQ(log.count("AssertionFailed"), 2);
}
