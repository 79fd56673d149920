// What the files of BWShareService share. Private to BWShareService*.cpp; nothing else
// includes it.
#pragma once

namespace bw_share_service_internal {

inline constexpr const char* kTag = "BWShareService";

}  // namespace bw_share_service_internal
