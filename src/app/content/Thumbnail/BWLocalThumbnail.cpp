/*
 * Makes thumbnails for file and photo-library URLs and translates between paths and file URLs.
 * makeLocalThumbnail goes by the scheme: library URLs are passed to the installed provider, file
 * URLs are decoded to a path whose media type picks the source of the picture. Pictures and video
 * frames are then cut to the square size. The provider is the only shared state and is guarded by
 * its own lock.
 */
#include "app/content/Thumbnail/BWLocalThumbnail.h"

#include <mutex>

#include "app/foundation/utils/BWMediaUtils.h"
#include "core/common/StringUtils.h"
#include "platform/http/HttpUtil.h"
#include "platform/media/ImageFill.h"
#include "platform/media/MediaProbe.h"

namespace {

std::mutex gProviderLock;
BWAssetThumbnailProvider gAssetProvider;

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return sdk::common::toLowerAscii(url.substr(0, colon));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string BWFileURL(const std::string& absolutePath) {
  return "file://" + platform::http::encodePath(absolutePath);
}

std::optional<std::string> BWPathOfFileURL(const std::string& url) {
  if (schemeOf(url) != "file") return std::nullopt;
  // Drops "file:", five characters in whatever case they were written.
  std::string rest = url.substr(5);
  if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string host = sdk::common::toLowerAscii(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  // The query and fragment are not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Decoding follows the cut at "?" and "#", so an encoded "%3F" becomes a question mark within
  // the path instead of ending it.
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands: "/a%20b" gives "/a b",
    // "/50%" stays "/50%".
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int high = hexValue(rest[i + 1]);
      int low = hexValue(rest[i + 2]);
      if (high >= 0 && low >= 0) {
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    path.push_back(rest[i]);
  }
  // A decoded %00 would end the path early in C file calls and so name a different file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

bool isLocalThumbnailURL(const std::string& url) {
  const std::string scheme = schemeOf(url);
  return scheme == "file" || scheme == "assets-library";
}

platform::Image scaleImageToFill(const platform::Image& image, int width, int height) {
  return platform::media::scaleImageToFill(image, width, height);
}

void BWSetAssetThumbnailProvider(BWAssetThumbnailProvider provider) {
  std::lock_guard<std::mutex> lock(gProviderLock);
  gAssetProvider = std::move(provider);
}

std::optional<platform::Image> makeLocalThumbnail(const std::string& url) {
  const std::string scheme = schemeOf(url);
  if (scheme == "assets-library") {
    BWAssetThumbnailProvider provider;
    {
      std::lock_guard<std::mutex> lock(gProviderLock);
      // Copied under the lock but called after its release, so a slow provider holds nobody up and
      // may itself install another one.
      provider = gAssetProvider;
    }
    if (!provider) return std::nullopt;
    auto image = provider(url);
    if (!image || image->empty()) return std::nullopt;
    return image;
  }
  if (scheme != "file") return std::nullopt;
  auto path = BWPathOfFileURL(url);
  if (!path) return std::nullopt;
  std::optional<platform::Image> picture;
  switch (BWMediaUtils::getMediaType(*path)) {
    case BWMediaType::Music:
      // Returns before the fill step below, which is why a cover keeps its own size.
      return BWMediaUtils(*path).thumbnail();
    case BWMediaType::Image:
      picture = platform::media::decodeImageFileCovering(*path, kLocalThumbnailSide,
                                                         kLocalThumbnailSide);
      break;
    case BWMediaType::Video:
    case BWMediaType::LibraryVideo:
      picture = platform::media::videoFirstFrame(*path);
      break;
    default:
      return std::nullopt;
  }
  if (!picture || picture->empty()) return std::nullopt;
  platform::Image filled = scaleImageToFill(*picture, kLocalThumbnailSide, kLocalThumbnailSide);
  if (filled.empty()) return std::nullopt;
  return filled;
}
