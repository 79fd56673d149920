/*
 * Compares the bytes still needed plus a fixed reserve with the free space of the target's file
 * system.
 */
#include "core/tasks/ReceiveRoom.h"

#include <optional>

#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::tasks {

namespace {
const char* const kTag = "ReceiveRoom";
}  // namespace

bool ReceiveRoom::fits(const std::wstring& target, int64_t needed) {
  if (target.empty() || needed <= 0) return true;
  const std::optional<uint64_t> available = sdk::common::FileUtils::availableBytes(target);
  if (!available) return true;
  // The cast is sound because needed is positive here, and the unsigned sum cannot wrap. Needing
  // 1000000 bytes takes 5194304 free.
  if (static_cast<uint64_t>(needed) + kSpareBytes <= *available) return true;
  LogMgr::warn(kTag, "%lld bytes do not fit beside %llu free for %s",
               static_cast<long long>(needed), static_cast<unsigned long long>(*available),
               sdk::common::WStringToString(target).c_str());
  return false;
}

}  // namespace sdk::tasks
