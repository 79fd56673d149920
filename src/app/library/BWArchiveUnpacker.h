// Unpacking a received zip, rar or 7z archive beside itself (platform/archive): entry names
// must be clean names (no control or bidi characters, never "." or ".."), and the output is
// bounded by the settings below (the defaults of platform::archive::Limits when unset). A
// failure is logged with the archive's and the entry's names escaped for display.
#pragma once

#include <optional>
#include <string>

#include "app/foundation/system/BWSettings.h"
#include "platform/archive/ArchiveExtractor.h"

class BWArchiveUnpacker {
 public:
  static constexpr const char* kMaxRatioKey = kBWSettingArchiveMaxRatio;
  static constexpr const char* kMaxEntriesKey = kBWSettingArchiveMaxEntries;
  static constexpr const char* kReserveBytesKey = kBWSettingArchiveReserveBytes;

  // The limits the settings give.
  static platform::archive::Limits limits();
  // Unpacks into the destination (the archive's path without extension when none); true on
  // success, with the folder it landed in when asked for.
  static bool unpack(const std::string& archive, const std::optional<std::string>& destination,
                     std::string* landedIn = nullptr);
};
