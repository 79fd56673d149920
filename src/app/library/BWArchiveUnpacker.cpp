#include "app/library/BWArchiveUnpacker.h"

#include <filesystem>

#include "app/content/BWFileManager.h"
#include "app/foundation/system/BWSettings.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "core/tasks/ReceivedFile.h"

namespace {

// What an archive unpacked is announced as, like files that arrive: the folder it made, then
// every folder and file inside it, so the lists and libraries that follow arrivals (the
// browsers, the songs) take them in without reading the disk again.
void announceUnpacked(const std::filesystem::path& folder) {
  auto& manager = BWFileManager::defaultManager();
  manager.onCreateDir(BWFileManager::relativePath(folder.string()));
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statusError;
    const std::string stored = BWFileManager::relativePath(it->path().string());
    if (it->is_symlink(statusError)) continue;  // never written by the unpacker; not followed
    if (it->is_directory(statusError)) {
      manager.onCreateDir(stored);
    } else if (it->is_regular_file(statusError)) {
      manager.onReceivedFile(stored);
    }
  }
}

}  // namespace

platform::archive::Limits BWArchiveUnpacker::limits() {
  platform::archive::Limits limits;
  if (BWSettings::stored(kMaxRatioKey)) limits.maxRatio = BWSettings::real(kMaxRatioKey);
  if (BWSettings::stored(kMaxEntriesKey)) limits.maxEntries = BWSettings::number(kMaxEntriesKey);
  if (BWSettings::stored(kReserveBytesKey)) {
    limits.reserveBytes = BWSettings::number(kReserveBytesKey);
  }
  return limits;
}

bool BWArchiveUnpacker::unpack(const std::string& archive,
                               const std::optional<std::string>& destination,
                               std::string* landedIn) {
  platform::archive::ArchiveExtractor extractor(archive);
  if (destination) extractor.setDestinationPath(*destination);
  extractor.setLimits(limits());
  extractor.setNameCheck([](std::string_view name) { return sdk::common::isCleanName(name); });
  // Its folders are received folders: one mode for every folder that arrives.
  extractor.setFolderMode(sdk::tasks::ReceivedFile::kFolderMode);
  const bool ok = extractor.extract();
  if (ok) {
    if (landedIn) *landedIn = extractor.extractedTo().string();
    announceUnpacked(extractor.extractedTo());
    return true;
  }
  std::string line =
      "unpacking " + sdk::common::escapeForDisplay(archive) + " failed: " + extractor.error();
  if (!extractor.failedEntry().empty())
    line += " (entry " + sdk::common::escapeForDisplay(extractor.failedEntry()) + ")";
  LogMgr::warn("BWArchiveUnpacker", "%s", line.c_str());
  return false;
}
