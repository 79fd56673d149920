// Thumbnails of local things: the maker used by file items and by the picture cache of
// the picker cells for file URLs and photo-library ("assets-library") URLs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/image/Image.h"

// Side of the square thumbnails made for pictures and videos, in pixels.
inline constexpr int kLocalThumbnailSide = 80;

// "file://" and the absolute path, percent-encoded (bytes other than letters, digits,
// "/" and -._~ are written as %XX).
std::string BWFileURL(const std::string& absolutePath);
// The path of a file URL ("file://" or "file:" followed by an absolute path), decoded;
// absent for any other text, a URL naming another host, or a path holding a NUL byte.
std::optional<std::string> BWPathOfFileURL(const std::string& url);

// True for a file URL and for a URL whose scheme is "assets-library" (case-free);
// false for anything else.
bool isLocalThumbnailURL(const std::string& url);

// The thumbnail of a local URL. A file URL by the file's media type: a song's cover
// picture (unscaled), an 80 x 80 picture of an image file or of a video's first frame
// (upright, by the file's orientation or the video's rotation); nothing for other files.
// An assets-library URL: the photo library's square thumbnail of the asset, through
// the provider installed below (nothing without one or when the asset is gone). Any
// other URL: nothing. May block while the photo library answers: never call it on the
// thread that delivers the library's callbacks.
std::optional<platform::Image> makeLocalThumbnail(const std::string& url);

// A new picture of width x height that the image fills: scaled by the larger of the two
// ratios and centred, the overflow cut equally on both sides.
platform::Image scaleImageToFill(const platform::Image& image, int width, int height);

// Where assets-library thumbnails come from: the photo library installs its lookup here
// (URL -> the asset's square thumbnail, or nothing when no asset is found). An empty
// function removes it.
using BWAssetThumbnailProvider = std::function<std::optional<platform::Image>(const std::string&)>;
void BWSetAssetThumbnailProvider(BWAssetThumbnailProvider provider);
