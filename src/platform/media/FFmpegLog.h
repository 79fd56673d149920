// FFmpeg's own log: its demuxers' and decoders' remarks about a file (which often comes from a
// peer) go to the application's log at the matching level (PlatformLog.h, log only), never to
// the terminal. The media libraries' table installs it as they load (MediaLibraries.cpp).
#pragma once

#include <cstdarg>

namespace platform::media {

// FFmpeg's log callback (av_log_set_callback).
void ffmpegLogLine(void* context, int level, const char* format, va_list args);

}  // namespace platform::media
