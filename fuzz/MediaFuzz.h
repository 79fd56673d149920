// What the fuzz targets over media files share beside FuzzSupport.h: the media library's own
// log, quiet like the program's.
#pragma once

#include "FuzzSupport.h"
#include "platform/dynload/FFmpegLibrary.h"

namespace fuzz {

// Once per process, before the first input, in place of quietLogs: the demuxers' and decoders'
// complaints about a broken file would fill the log (hundreds of lines a second) without
// telling anything the checks do not.
inline void quietMediaLogs() {
  quietLogs();
  platform::dynload::ffmpeg().av_log_set_level(AV_LOG_QUIET);
}

}  // namespace fuzz
