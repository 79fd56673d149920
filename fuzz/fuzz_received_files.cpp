// Received files as the program opens them: archives through the unpacker (zip, rar, 7z),
// photos decoded whole and as thumbnails, the EXIF date of a photo, a song's tags down to the
// 128-byte ID3v1 block at its end, and the texts of a video's styled subtitle stream. The first
// byte of the input picks the kind; the rest is the file, in a scratch folder (or, for the
// subtitles, the stream's header and event lines as the decoder hands them out). Every tag
// text also goes through the cleaning that makes it safe to show.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "MediaFuzz.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/library/BWArchiveUnpacker.h"
#include "core/common/DisplayText.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/image/Image.h"
#include "platform/media/mvMovieSubtitleASSParser.h"
#include "platform/paths/AppHome.h"
#include "platform/photos/ExifDate.h"

namespace fs = std::filesystem;
using fuzz::check;

namespace {

enum Kind { Zip, Rar, SevenZip, Photo, Exif, Song, Subtitles, kKinds };

void checkPicture(const std::optional<platform::Image>& picture, int maxWidth, int maxHeight) {
  if (!picture || picture->empty()) return;
  check(picture->width() > 0 && picture->height() > 0, "a decoded picture has a size");
  check(static_cast<uint64_t>(picture->width()) * static_cast<uint64_t>(picture->height()) <=
            platform::Image::kMaxDecodedPixels,
        "a decoded picture is bounded");
  check(picture->width() <= maxWidth && picture->height() <= maxHeight, "a thumbnail fits its box");
}

void checkTag(const BWMediaUtils::OptString& text) {
  if (!text) return;
  check(!text->empty() && text->size() <= BWMediaUtils::kMaxTagTextBytes, "a tag text is bounded",
        *text);
  check(sdk::common::isCleanText(*text), "a tag text is clean", *text);
}

void unpackArchive(const fs::path& folder, const std::string& name, std::string_view bytes) {
  const fs::path path = folder / name;
  std::ofstream(path, std::ios::binary) << bytes;
  std::string landed;
  if (!BWArchiveUnpacker::unpack(path.string(), std::nullopt, &landed)) return;
  const fs::path into = fs::path(landed).lexically_normal();
  check(into.parent_path() == folder.lexically_normal(), "an archive unpacks beside itself",
        landed);
  std::error_code error;
  for (fs::recursive_directory_iterator it(into, error), end; !error && it != end;
       it.increment(error)) {
    check(!it->is_symlink(), "an unpacked entry is no link", it->path().native());
    check(sdk::common::isCleanName(it->path().filename().native()), "an unpacked name is clean",
          it->path().native());
  }
  // Nothing was written beside the archive but the folder it landed in.
  for (const auto& entry : fs::directory_iterator(folder)) {
    check(entry.path() == path || entry.path().lexically_normal() == into,
          "an archive writes only into its folder", entry.path().native());
  }
}

void subtitles(std::string_view bytes) {
  // The header and the event lines are apart by a NUL, as the stream keeps them apart.
  const std::size_t apart = bytes.find('\0');
  const std::string header(bytes.substr(0, apart));
  const std::string events =
      apart == std::string_view::npos ? "" : std::string(bytes.substr(apart + 1));
  const auto fields = mvMovieSubtitleASSParser::parseEvents(header);
  const int count = fields ? static_cast<int>(fields->size()) : 10;
  std::size_t at = 0;
  while (at <= events.size()) {
    const std::size_t end = std::min(events.find('\n', at), events.size());
    const std::string line = events.substr(at, end - at);
    at = end + 1;
    if (auto dialogue = mvMovieSubtitleASSParser::parseDialogueNumFields(line, count)) {
      check(static_cast<int>(dialogue->size()) <= std::max(count, 1), "a dialogue has its fields");
      if (!dialogue->empty())
        (void)mvMovieSubtitleASSParser::removeCommandsFromEventText(dialogue->back());
    }
    const auto parts = mvMovieSubtitleASSParser::parseFields(line, count);
    check(static_cast<int>(parts.size()) <= std::max(count, 1), "an event line has its fields");
    if (!parts.empty()) {
      const std::string text = mvMovieSubtitleASSParser::removeCommandsFromEventText(parts.back());
      check(text.size() <= parts.back().size(), "removing commands never adds text");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietMediaLogs();
  // The program's home in the scratch folder; small archive bounds keep each input quick.
  platform::AppHome::setRoot(fuzz::Scratch::root() / "home");
  check(platform::AppHome::ensureFolders(), "a home can be made");
  auto& defaults = platform::UserDefaults::standard();
  defaults.setUInt64(BWArchiveUnpacker::kMaxEntriesKey, 64);
  defaults.setUInt64(BWArchiveUnpacker::kReserveBytesKey, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<Kind>(data[0] % kKinds);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  checkTag(BWMediaUtils::cleanTagText(std::string(bytes.substr(0, 512))));

  const fs::path folder = fuzz::Scratch::fresh("received");
  switch (kind) {
    case Zip:
      unpackArchive(folder, "received.zip", bytes);
      break;
    case Rar:
      unpackArchive(folder, "received.rar", bytes);
      break;
    case SevenZip:
      unpackArchive(folder, "received.7z", bytes);
      break;
    case Photo: {
      const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
      checkPicture(platform::Image::decode(raw, bytes.size()), 1 << 30, 1 << 30);
      const fs::path path = folder / "photo.jpg";
      std::ofstream(path, std::ios::binary) << bytes;
      checkPicture(platform::Image::decodeFileAtSize(path, 320, 320), 320, 320);
      break;
    }
    case Exif: {
      const fs::path path = folder / "photo.jpg";
      std::ofstream(path, std::ios::binary) << bytes;
      if (auto when = platform::photos::exifDateTimeOriginal(path)) {
        check(std::isfinite(*when), "an EXIF date is a time", bytes.substr(0, 64));
      }
      (void)platform::photos::parseExifDate(std::string(bytes).c_str());
      break;
    }
    case Song: {
      const fs::path path = folder / "song.mp3";
      std::ofstream(path, std::ios::binary) << bytes;
      const BWMediaUtils tags(path.string());
      checkTag(tags.title());
      checkTag(tags.artist());
      checkTag(tags.album());
      checkTag(tags.genre());
      check(std::isfinite(tags.duration()) && tags.duration() >= 0, "a duration is a length");
      checkPicture(tags.thumbnail(), 1 << 30, 1 << 30);
      break;
    }
    case Subtitles:
      subtitles(bytes);
      break;
    case kKinds:
      break;
  }
  // What the readers handed to the main loop (the unpacker's notices of the folders it
  // made) runs here, as the program's loop would run it: left queued, it would pile up
  // from input to input.
  platform::dispatch::Dispatcher::shared()->main().runUntilIdle();
  return 0;
}
