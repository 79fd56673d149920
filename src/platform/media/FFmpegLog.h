// FFmpeg's own log: its demuxers' and decoders' remarks about a file (which often comes from a
// peer) go to the application's log at the matching level (PlatformLog.h, log only), never to
// the terminal. The media libraries' table installs it as they load (MediaLibraries.cpp).
#pragma once

#include <cstdarg>

namespace platform::media {

// FFmpeg's log callback (av_log_set_callback).
void ffmpegLogLine(void* context, int level, const char* format, va_list args);

// While one lives on a thread, what FFmpeg says on that thread goes to the log as debug
// lines: telling whether a file is media at all meets every kind of file, and FFmpeg's
// remarks about the ones that are not ("misdetection possible") are no fault.
class FFmpegQuietScope {
 public:
  FFmpegQuietScope();
  ~FFmpegQuietScope();
  FFmpegQuietScope(const FFmpegQuietScope&) = delete;
  FFmpegQuietScope& operator=(const FFmpegQuietScope&) = delete;
};

}  // namespace platform::media
