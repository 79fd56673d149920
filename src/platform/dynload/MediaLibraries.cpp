// The tables of the media families (SharedLibrary.h), each filled by its first call.
//
// A function-local static is made exactly once, even when first reached from several threads
// at the same time, and every later call only reads it: the tables need no lock of their own.

#include "platform/dynload/AvFilterLibrary.h"
#include "platform/dynload/FFmpegLibrary.h"
#include "platform/dynload/GlesLibrary.h"
#include "platform/dynload/LameLibrary.h"
#include "platform/dynload/RsvgLibrary.h"
#include "platform/dynload/SdlLibrary.h"
#include "platform/media/FFmpegLog.h"

#define BW_DYNLOAD_TEXT(x) #x
#define BW_DYNLOAD_MAJOR(x) BW_DYNLOAD_TEXT(x)
// A library's soname carries the major version of the header the program was built with:
// the library opened is the one the build would have linked.
#define BW_DYNLOAD_SONAME(name, major) "lib" name ".so." BW_DYNLOAD_MAJOR(major)

namespace platform::dynload {

#define BW_DYNLOAD_RESOLVE(name) table.name = functionOrExit<decltype(table.name)>(handles, #name);

const FFmpegFunctions& ffmpeg() {
  static const FFmpegFunctions functions = [] {
    FFmpegFunctions table;
    const auto handles = {openOrExit(BW_DYNLOAD_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR)),
                          openOrExit(BW_DYNLOAD_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR)),
                          openOrExit(BW_DYNLOAD_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)),
                          openOrExit(BW_DYNLOAD_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR)),
                          openOrExit(BW_DYNLOAD_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR))};
    BW_FFMPEG_FUNCTIONS(BW_DYNLOAD_RESOLVE)
    // Before any of them can say anything: what they say goes to the log, never the terminal.
    table.av_log_set_callback(platform::media::ffmpegLogLine);
    return table;
  }();
  return functions;
}

const AvFilterFunctions& avfilter() {
  static const AvFilterFunctions functions = [] {
    AvFilterFunctions table;
    const auto handles = {openOrExit(BW_DYNLOAD_SONAME("avfilter", LIBAVFILTER_VERSION_MAJOR))};
    BW_AVFILTER_FUNCTIONS(BW_DYNLOAD_RESOLVE)
    return table;
  }();
  return functions;
}

const SdlFunctions& sdl() {
  static const SdlFunctions functions = [] {
    SdlFunctions table;
    const auto handles = {openOrExit("libSDL2-2.0.so.0")};
    BW_SDL_FUNCTIONS(BW_DYNLOAD_RESOLVE)
    return table;
  }();
  return functions;
}

const GlesFunctions& gles() {
  static const GlesFunctions functions = [] {
    GlesFunctions table;
    const auto handles = {openOrExit("libGLESv2.so.2")};
    BW_GLES_FUNCTIONS(BW_DYNLOAD_RESOLVE)
    return table;
  }();
  return functions;
}

const LameFunctions& lame() {
  static const LameFunctions functions = [] {
    LameFunctions table;
    const auto handles = {openOrExit("libmp3lame.so.0")};
    BW_LAME_FUNCTIONS(BW_DYNLOAD_RESOLVE)
    return table;
  }();
  return functions;
}

const RsvgFunctions& rsvg() {
  static const RsvgFunctions functions = [] {
    RsvgFunctions table;
    const auto handles = {openOrExit("librsvg-2.so.2")};
    BW_RSVG_FUNCTIONS(BW_DYNLOAD_RESOLVE)
    return table;
  }();
  return functions;
}

}  // namespace platform::dynload
