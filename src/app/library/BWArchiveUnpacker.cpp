#include "app/library/BWArchiveUnpacker.h"

#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/defaults/UserDefaults.h"

platform::archive::Limits BWArchiveUnpacker::limits() {
  platform::archive::Limits limits;
  auto& defaults = platform::UserDefaults::standard();
  if (auto ratio = defaults.getDouble(kMaxRatioKey); ratio && *ratio > 0) limits.maxRatio = *ratio;
  if (auto entries = defaults.getUInt64(kMaxEntriesKey); entries && *entries > 0)
    limits.maxEntries = *entries;
  if (auto reserve = defaults.getUInt64(kReserveBytesKey)) limits.reserveBytes = *reserve;
  return limits;
}

bool BWArchiveUnpacker::unpack(const std::string& archive,
                               const std::optional<std::string>& destination,
                               std::string* landedIn) {
  platform::archive::ArchiveExtractor extractor(archive);
  if (destination) extractor.setDestinationPath(*destination);
  extractor.setLimits(limits());
  extractor.setNameCheck([](std::string_view name) { return sdk::common::isCleanName(name); });
  const bool ok = extractor.extract();
  if (ok) {
    if (landedIn) *landedIn = extractor.extractedTo().string();
    return true;
  }
  std::string line =
      "unpacking " + sdk::common::escapeForDisplay(archive) + " failed: " + extractor.error();
  if (!extractor.failedEntry().empty())
    line += " (entry " + sdk::common::escapeForDisplay(extractor.failedEntry()) + ")";
  LogMgr::warn("BWArchiveUnpacker", "%s", line.c_str());
  return false;
}
