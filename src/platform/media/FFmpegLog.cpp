#include "platform/media/FFmpegLog.h"

#include <cstring>

#include "platform/dynload/FFmpegLibrary.h"
#include "platform/log/PlatformLog.h"

namespace platform::media {

namespace {

thread_local int tQuietScopes = 0;

LogLevel levelOf(int ffmpegLevel) {
  if (ffmpegLevel <= AV_LOG_ERROR) return LogLevel::Error;
  if (ffmpegLevel <= AV_LOG_WARNING) return LogLevel::Warning;
  if (ffmpegLevel <= AV_LOG_INFO) return LogLevel::Info;
  if (ffmpegLevel <= AV_LOG_DEBUG) return LogLevel::Debug;
  return LogLevel::Trace;
}

}  // namespace

void ffmpegLogLine(void* context, int level, const char* format, va_list args) {
  if (level < 0) return;  // AV_LOG_QUIET
  const LogLevel ours = tQuietScopes > 0 ? LogLevel::Debug : levelOf(level);
  // Most lines are below the log's level: they are not even formatted.
  if (!logOnlyWants(ours)) return;
  char line[1024];
  // A line may come in pieces; each piece is kept as it comes, with the context's prefix
  // ("[mp3 @ 0x...]") where FFmpeg gives one.
  thread_local int printPrefix = 1;
  if (dynload::ffmpeg().av_log_format_line2(context, level, format, args, line, sizeof line,
                                            &printPrefix) < 0) {
    return;
  }
  std::size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
  if (length == 0) return;
  logOnly(ours, "ffmpeg", "%s", line);
}

FFmpegQuietScope::FFmpegQuietScope() { ++tQuietScopes; }

FFmpegQuietScope::~FFmpegQuietScope() { --tQuietScopes; }

}  // namespace platform::media
