// Warnings and debug lines of the platform layer. The platform depends on nothing of ours,
// so it reports through replaceable sinks: warnings by default as a line on standard error,
// debug lines by default nowhere; the application routes both into its own logging.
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

// Debug lines: what is worth knowing when looking inside but is no fault (a folder a fresh
// account does not have yet). They go to the debug sink, and nowhere without one.
void setDebugLogSink(LogSink sink);
void logDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace platform
