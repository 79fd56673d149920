#include "platform/audio/AlsaLog.h"

#include <dlfcn.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/log/PlatformLog.h"

namespace platform::audio {

namespace {

// The library's handler type and setter (alsa/error.h), declared here: the library is opened
// at run time, only by a command that plays, and its headers are not needed for two names.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err,
                                  const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);

__attribute__((format(printf, 5, 6))) void alsaLine(const char* file, int line,
                                                    const char* function, int err,
                                                    const char* format, ...) {
  if (!logOnlyWants(LogLevel::Debug)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logDebug("alsa", "%s:%d:(%s) %s (error %d)", file ? file : "", line, function ? function : "",
           text, err);
}

}  // namespace

void routeAlsaMessagesToLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: the handler stays installed for as long as the library is loaded.
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;  // no ALSA: SDL uses another driver, or none
    dlerror();
    void* setter = dlsym(library, "snd_lib_error_set_handler");
    if (setter != nullptr) std::bit_cast<AlsaSetErrorHandler>(setter)(&alsaLine);
  });
}

}  // namespace platform::audio
