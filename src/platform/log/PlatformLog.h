// Warnings of the platform layer. The platform depends on nothing of ours, so it reports
// through one replaceable sink: by default a line on standard error; the application may
// route the lines into its own logging.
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

}  // namespace platform
