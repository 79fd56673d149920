/*
 * Tells photos from videos by looking up a file name's extension in a fixed table, which also
 * gives the type identifier. Nothing is opened, so a text file named a.jpg counts as a photo.
 */
#include "platform/photos/PhotoKinds.h"

#include <array>
#include <cctype>

namespace platform::photos {

namespace {

struct KindRow {
  const char* extension;
  AssetKind kind;
  const char* uti;
};

// Extensions are lower case, because the look-up lowers the name's extension before comparing; a
// row with capitals would match nothing.
constexpr std::array<KindRow, 14> kKinds{{
    {"jpg", AssetKind::Photo, "public.jpeg"},
    {"jpeg", AssetKind::Photo, "public.jpeg"},
    {"png", AssetKind::Photo, "public.png"},
    {"gif", AssetKind::Photo, "com.compuserve.gif"},
    {"heic", AssetKind::Photo, "public.heic"},
    {"heif", AssetKind::Photo, "public.heif"},
    {"tif", AssetKind::Photo, "public.tiff"},
    {"tiff", AssetKind::Photo, "public.tiff"},
    {"bmp", AssetKind::Photo, "com.microsoft.bmp"},
    {"webp", AssetKind::Photo, "org.webmproject.webp"},
    {"mov", AssetKind::Video, "com.apple.quicktime-movie"},
    {"mp4", AssetKind::Video, "public.mpeg-4"},
    {"m4v", AssetKind::Video, "com.apple.m4v-video"},
    {"3gp", AssetKind::Video, "public.3gpp"},
}};

}  // namespace

std::optional<AssetFileKind> assetFileKind(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  // A name that is only an extension (".jpg") is hidden, not a photo.
  if (dot == std::string::npos || dot == 0 || dot + 1 == fileName.size()) return std::nullopt;
  std::string ext = fileName.substr(dot + 1);
  // Four is the length of the longest extension in the table ("jpeg", "heic"); a longer one added
  // there needs this limit raised.
  if (ext.size() > 4) return std::nullopt;
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& row : kKinds) {
    if (ext == row.extension) return AssetFileKind{row.kind, row.uti};
  }
  return std::nullopt;
}

}  // namespace platform::photos
