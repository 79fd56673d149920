// `brindlow library KIND`: one function per kind of library listed.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/foundation/text/BWString.h"
#include "app/library/BWAssetsLoader.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "cli/LibraryMusic.h"
#include "cli/PhotoLibraryItems.h"

namespace brindlow::cli {

namespace {

// Seconds since the Unix epoch as UTC, so 0 gives "1970-01-01T00:00:00Z". Those 20 characters and
// the terminator fit the 32-byte buffer.
std::string utcText(uint64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The photo or video groups as the pickers show them: groups by weight, items newest first.
int listPhotoLibrary(CliRuntime& runtime, uint32_t kind) {
  auto loader = photoLibraryLoader();
  const auto groups = loader->loadGroupsType(kind);
  for (const auto& group : groups) {
    const std::string title = group->title().value_or("");
    for (const auto& child : group->children()) {
      // The cast is unchecked: it relies on the photo library's groups holding only BWAssetItem
      // children.
      auto item = std::static_pointer_cast<BWAssetItem>(child);
      auto asset = item->asset();
      // The id comes from the asset, so an item without one is left out of both the fields and the
      // text.
      if (!asset) continue;
      Json::Value fields(Json::objectValue);
      fields["group"] = title;
      fields["id"] = asset->asset.id;
      fields["name"] = item->name().value_or("");
      fields["size"] = Json::UInt64(item->fileSize());
      fields["date"] = utcText(item->lastModifiled());
      std::string text = title + "  " + asset->asset.id + "  " + item->name().value_or("") + "  " +
                         BWString::stringOfFileSize(item->fileSize()) + "  " +
                         utcText(item->lastModifiled());
      // The cast succeeds for videos only, so a photo's event has no "duration" field at all
      // rather than a zero.
      if (auto video = std::dynamic_pointer_cast<BWVideoItem>(item)) {
        // Rounded to milliseconds once, so that the field and the text agree: 12.34567 becomes
        // 12346, then 12.346.
        const double seconds = std::round(video->duration() * 1000.0) / 1000.0;
        fields["duration"] = seconds;
        char shown[32];
        std::snprintf(shown, sizeof shown, "  %.3fs", seconds);
        text += shown;
      }
      runtime.out().event("asset", fields, text);
    }
  }
  // An empty library prints nothing and still counts as success.
  return 0;
}

}  // namespace

// The kind is matched exactly, case included. An empty or unknown kind ends in the usage error and
// its exit code, before any library is loaded.
int runLibrary(CliRuntime& runtime, const CommandLine& line) {
  if (line.libraryKind == "photos") return listPhotoLibrary(runtime, BWAssetsLoader::kKindPhotos);
  if (line.libraryKind == "videos") return listPhotoLibrary(runtime, BWAssetsLoader::kKindVideos);
  if (line.libraryKind == "contacts") return runLibraryContacts(runtime, line);
  if (line.libraryKind == "music") return runLibraryMusic(runtime, line);
  runtime.out().error("library lists photos, videos, music or contacts");
  return kExitUsage;
}

}  // namespace brindlow::cli
