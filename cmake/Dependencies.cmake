# Every library of the project, found once; the layers link what they use.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system filesystem date_time program_options)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(LibArchive REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# logind's sleep and wake signals on the system bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Files handed to the desktop: applications by type, the portal's file descriptors.
pkg_check_modules(GIOUNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# The screens: text by Pango on Cairo, the window and input by SDL2 (which also gives the
# players their sound output).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The music player's media controls on the desktop session bus.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
# Deinterlacing of the video decoder.
pkg_check_modules(AVFILTER REQUIRED IMPORTED_TARGET libavfilter)
# Pictures of the video player: OpenGL ES 2.0 in an SDL2 window.
pkg_check_modules(GLESV2 REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(LIBNL REQUIRED IMPORTED_TARGET libnl-3.0 libnl-genl-3.0 libnl-route-3.0)
# The screens' artwork drawn from its vector sources, crisp at every scale.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
find_library(MP3LAME_LIBRARY mp3lame REQUIRED)

# The media families (FFmpeg, libavfilter, SDL2, OpenGL ES, LAME, librsvg) are opened on first use
# (src/platform/dynload), not linked: the program compiles against their headers only.
# Code that calls them directly instead (tests and benchmarks that make or check media)
# links brindlow_media_libraries.
add_library(brindlow_media_headers INTERFACE)
foreach(family PkgConfig::FFMPEG PkgConfig::AVFILTER PkgConfig::SDL2 PkgConfig::GLESV2
    PkgConfig::RSVG)
  target_include_directories(brindlow_media_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:${family},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(brindlow_media_headers INTERFACE
    $<TARGET_PROPERTY:${family},INTERFACE_COMPILE_OPTIONS>)
endforeach()
add_library(brindlow_media_libraries INTERFACE)
target_link_libraries(brindlow_media_libraries INTERFACE PkgConfig::FFMPEG PkgConfig::AVFILTER
  PkgConfig::SDL2 PkgConfig::GLESV2 PkgConfig::RSVG ${MP3LAME_LIBRARY})
