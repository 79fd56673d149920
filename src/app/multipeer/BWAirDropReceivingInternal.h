// What the files of the multipeer service share: the receiving side's log tag and the small
// readings of a record and a name they make. Private to the service's BWAirDrop*.cpp files.
#pragma once

#include <string>

#include "core/channel/share/ShareRecord.h"
#include "core/common/StringUtils.h"

namespace airdrop_receiving {

inline constexpr const char* kTag = "PeerDeviceDiscovery";

// Completed or failed: the record has its one final status.
inline bool isFinal(const sdk::channel::ShareRecordPtr& record) {
  const auto status = record->getStatus();
  return status == sdk::channel::STATUS_COMPLETED || status == sdk::channel::STATUS_FAILED;
}

inline std::string narrow(const std::wstring& text) { return sdk::common::WStringToString(text); }

}  // namespace airdrop_receiving
