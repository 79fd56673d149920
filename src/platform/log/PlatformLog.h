// Warnings and log lines of the platform layer. The platform depends on nothing of ours, so
// it reports through replaceable sinks:
//   warnings: by default a line on standard error;
//   lines for the log only (debug lines, and what the libraries the platform runs say, such
//   as FFmpeg's own log): nowhere by default, never the terminal.
// The application routes both into its own logging.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Receives the tag ("UserDefaults", "Dispatch", ...) and the formatted message.
using LogSink = std::function<void(const char* tag, const std::string& message)>;

// Replaces the sink; an empty function restores the standard-error sink.
void setLogSink(LogSink sink);

// Formats printf-style and hands the text to the sink. Never throws.
void logWarning(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

enum class LogLevel { Trace, Debug, Info, Warning, Error };

using LevelLogSink =
    std::function<void(LogLevel level, const char* tag, const std::string& message)>;

// The sink of the lines for the log only, and the least level it keeps: lines below it are
// not even formatted. Without a sink (an empty function) they go nowhere.
void setLogOnlySink(LevelLogSink sink, LogLevel minimum);
// Whether a line of the level would be kept now.
bool logOnlyWants(LogLevel level);
// Formats and hands a line to the log-only sink, when it keeps the level. Never throws.
void logOnly(LogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// What is worth knowing when looking inside but is no fault (a folder a fresh account does not
// have yet): a log-only line at the debug level.
void logDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace platform
