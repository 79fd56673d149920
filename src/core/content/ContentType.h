// The numbering that types every shareable thing, its names on the wire, and the
// typing of a file by its extension.
#pragma once

#include <cstdint>
#include <string>

namespace sdk::content {

// Travels as a name in JSON and as a number in the history. Any other number counts
// as a plain file.
enum ContentType : int32_t {
  CONTENT_TYPE_MUSIC = 0,
  CONTENT_TYPE_VIDEO = 1,
  CONTENT_TYPE_PHOTO = 2,
  CONTENT_TYPE_APP = 3,
  CONTENT_TYPE_CONTACT = 4,
  CONTENT_TYPE_FILE = 5,
};

// Where an application package is installed and what kind of package it is. Only
// the defaults are given meaning; other values pass through unchanged.
enum AppCategoryLocation : int32_t { APP_CATEGORY_LOCATION_DEFAULT = 2 };
enum AppCategoryType : int32_t { APP_CATEGORY_TYPE_DEFAULT = 1 };

// Extension lists, comma-framed and lower case; only whole entries match.
extern const char* const kExtensionsApp;
extern const char* const kExtensionsContact;
extern const char* const kExtensionsAudio;
extern const char* const kExtensionsVideo;
extern const char* const kExtensionsImage;

// "music", "video", "photo", "app", "contact"; every other value gives "file".
std::string contentTypeToName(ContentType type);
// Case-free match of the names above; anything else (the empty text included) is a file.
ContentType contentTypeFromName(const std::string& name);
// By extension without its dot, case-free: images, then audio, then video, then
// packages, then contact cards; unknown and empty extensions are files. mp4 is in both
// the audio and the video list and is typed music.
ContentType contentTypeFromExtension(const std::string& extension);

}  // namespace sdk::content
