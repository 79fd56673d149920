// Which files of the photo library are photos and which are videos, told by the name's
// extension alone (listing opens no file), with the type identifier each kind carries.
#pragma once

#include <optional>
#include <string>

namespace platform::photos {

enum class AssetKind { Photo, Video };

struct AssetFileKind {
  AssetKind kind;
  // The type identifier of the file's representation ("public.jpeg", "public.mpeg-4").
  std::string uti;
};

// The kind of a file name by its extension, case-free; nullopt for anything else
// (no extension, an extension of no photo or video kind).
std::optional<AssetFileKind> assetFileKind(const std::string& fileName);

}  // namespace platform::photos
