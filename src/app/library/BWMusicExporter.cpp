/*
 * Writes a library song to the file behind its stored path and answers that path, or nothing on
 * failure. exportMediaItem runs the static export, whose completion is called before it returns,
 * and then records the path in a map that the look-ups read. exportSongTo does the disk work.
 * exportedSize foretells the length from the same exportTagsOf result that the write uses, so a
 * change to the tags must stay inside that function. Both maps are shared state under mLock, which
 * is not held during file work.
 */
#include "app/library/BWMusicExporter.h"

#include <filesystem>

#include "app/content/BWMediaQueryLoader.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/log/PlatformLog.h"
#include "platform/music/MusicLibrary.h"
#include "platform/music/SongExport.h"

namespace {
constexpr const char* kLogTag = "export";
}

BWMusicExporter& BWMusicExporter::defaultInstance() {
  static BWMusicExporter instance;
  return instance;
}

void BWMusicExporter::exportMediaItemFilePathOnCompletion(const BWMediaItem& song,
                                                          const Completion& completion,
                                                          const Stop& stop) {
  // Captures by reference, which holds because it is called only within this function; an empty
  // completion is skipped.
  auto finish = [&](const std::optional<std::string>& path) {
    if (completion) completion(path);
  };
  const platform::music::Song* source = BWMediaQueryLoader::mpMediaItem(song.persistentID());
  const std::optional<std::string> target = song.filePath();
  if (!source || !target || target->empty()) {
    finish(std::nullopt);
    return;
  }
  // The library file is only read; the export goes to the exported-music folder.
  if (!exportSongTo(*source, BWUtils::absolutePath(*target), stop)) {
    finish(std::nullopt);
    return;
  }
  // Answers the stored path as the item gives it, not the absolute path the file was written to.
  finish(*target);
}

namespace {

// The tags an export puts around an MP3's frames: its ID3v2 frames rebuilt, or, without them,
// an ID3v1 block of the library's texts. Nothing for other formats.
struct ExportTags {
  std::vector<uint8_t> id3v2;
  std::vector<uint8_t> id3v1;
};

// At most one of the two blocks is filled. For another extension both stay empty, so they add 0
// bytes to the measured size.
ExportTags exportTagsOf(const platform::music::Song& source) {
  ExportTags tags;
  if (source.extension() != "mp3") return tags;
  if (source.hasId3v2) {
    tags.id3v2 = platform::music::buildId3v2(platform::music::readId3Source(source.path));
  } else {
    platform::music::Id3v1Fields fields;
    fields.title = source.title;
    fields.artist = source.artist;
    fields.album = source.album;
    fields.comment = source.comment;
    fields.track = source.track;
    tags.id3v1 = platform::music::buildId3v1(fields);
  }
  return tags;
}

}  // namespace

bool BWMusicExporter::exportSongTo(const platform::music::Song& source,
                                   const std::filesystem::path& absolute, const Stop& stop) {
  // The error-code overloads keep these calls from throwing. The code is not examined: writeExport
  // alone decides the result.
  std::error_code ec;
  std::filesystem::create_directories(absolute.parent_path(), ec);
  // A folder standing at the target path is removed with its contents, since a file cannot be
  // written under that name.
  if (std::filesystem::is_directory(absolute, ec)) std::filesystem::remove_all(absolute, ec);
  const ExportTags tags = exportTagsOf(source);
  std::string error;
  if (!platform::music::writeExport(source.path, absolute, tags.id3v2, tags.id3v1, &error, stop)) {
    platform::logWarning(kLogTag, "a song could not be exported: %s", error.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> BWMusicExporter::exportMediaItem(const BWMediaItem& song,
                                                            const Stop& stop) {
  std::optional<std::string> result;
  // Capturing the local result is valid because each path of the export calls completion before
  // returning.
  exportMediaItemFilePathOnCompletion(
      song, [&](const std::optional<std::string>& path) { result = path; }, stop);
  if (result) {
    // Locked only after the copy has finished, so readers of the map do not wait for a long
    // export. A repeated export of the same id replaces the path.
    std::lock_guard<std::mutex> guard(mLock);
    mExportedMusics[song.contentId().value_or("")] = *result;
  }
  return result;
}

std::map<std::string, std::string> BWMusicExporter::exportedMusics() const {
  std::lock_guard<std::mutex> guard(mLock);
  // The copy is made under the lock, so the caller can walk it while other exports go on.
  return mExportedMusics;
}

std::optional<std::string> BWMusicExporter::exportedPath(const std::string& contentId) const {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mExportedMusics.find(contentId);
  if (it == mExportedMusics.end()) return std::nullopt;
  return it->second;
}

std::optional<uint64_t> BWMusicExporter::exportedSize(const BWMediaItem& song) {
  const platform::music::Song* source = BWMediaQueryLoader::mpMediaItem(song.persistentID());
  if (!source) return std::nullopt;
  std::error_code ec;
  // Read before the measuring: if the file changes meanwhile, the size is stored with the older
  // time, and the next call finds a mismatch and measures again.
  const auto modified = std::filesystem::last_write_time(source->path, ec);
  if (ec) return std::nullopt;
  const std::string key = source->path.string();
  {
    // This lock ends before the tags are read. Two threads may therefore measure the same file at
    // once, and the later one simply overwrites the entry.
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mExportSizes.find(key);
    if (it != mExportSizes.end() && it->second.first == modified) return it->second.second;
  }
  const ExportTags tags = exportTagsOf(*source);
  const std::optional<uint64_t> size =
      platform::music::exportLength(source->path, tags.id3v2.size(), tags.id3v1.size());
  // A failed measurement is not kept, so the next call tries again.
  if (size) {
    std::lock_guard<std::mutex> guard(mLock);
    mExportSizes[key] = {modified, *size};
  }
  return size;
}
