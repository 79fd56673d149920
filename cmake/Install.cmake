# Installing as a desktop program (GNUInstallDirs), laid out as Debian wants it: the binary in
# bin/, its architecture-independent data (strings, images, the web page, database scripts, the
# user manuals) in share/brindlow/ (the program finds it there from its own path, and in the
# build tree beside itself: src/platform/paths/Resources.h), the desktop entry and the icons
# where the XDG conventions look, the manual page, the copyright and the changelog. CPack makes
# the .deb (and the -dbgsym package of the debug symbols); its dependencies are Debian's
# runtime packages, read from the binary by dpkg-shlibdeps.
include(GNUInstallDirs)

set(BRINDLOW_DATA_DIR ${CMAKE_INSTALL_DATADIR}/brindlow)
file(RELATIVE_PATH data_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/brindlow)
target_compile_definitions(brindlow_platform PRIVATE BRINDLOW_DATA_FROM_BIN="${data_from_bin}")

# The package's maintainer: one address, also the changelog's and the copyright's contact.
set(BRINDLOW_MAINTAINER "Brindlow developers <noreply@brindlow.dev>")

# --- Files made at build time ---------------------------------------------------------------
set(package_dir ${PROJECT_BINARY_DIR}/package)

# The icon at the fixed sizes desktops still look for, rendered from the scalable one.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(BRINDLOW_ICON_SIZES 16 24 32 48 64 128 256)
set(icons)
foreach(size ${BRINDLOW_ICON_SIZES})
  set(png ${package_dir}/icons/${size}x${size}/brindlow.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${PROJECT_SOURCE_DIR}/resources/desktop/brindlow.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/desktop/brindlow.svg VERBATIM)
  list(APPEND icons ${png})
endforeach()

# The changelog of a native package, compressed as Debian's tools do (-9, no name or time
# stamp, so that the same input gives the same bytes). Its newest entry names this version:
# a new version needs its entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^brindlow \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${package_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${package_dir}/changelog
  COMMAND ${GZIP} -9 -n -f ${package_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)

add_custom_target(brindlow_package_files ALL DEPENDS ${icons} ${package_dir}/changelog.gz)

# --- What is installed ----------------------------------------------------------------------
install(TARGETS brindlow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${BRINDLOW_DATA_DIR}
        PATTERN "desktop" EXCLUDE PATTERN "manual" EXCLUDE PATTERN "README.md" EXCLUDE)
install(FILES ${BRINDLOW_MANUALS} DESTINATION ${BRINDLOW_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/brindlow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/brindlow.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${BRINDLOW_ICON_SIZES})
  install(FILES ${package_dir}/icons/${size}x${size}/brindlow.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${BRINDLOW_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${package_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brindlow)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME brindlow)

# --- The Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${BRINDLOW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share photos, music and files with nearby devices")
set(CPACK_PACKAGE_DESCRIPTION [[
Brindlow shares photos, videos, music, contacts and files directly between
nearby devices on the same network, and with a computer's browser. Devices
find each other by presence datagrams, agree on what is sent over a control
connection, and download it from each other over HTTP, resuming a transfer
where it was cut. Nothing is sent to the internet unless its host is set.

The package holds the desktop application, which a file manager's "Open with"
hands files to, and the brindlow command: receive, send, list the devices
nearby and past transfers, serve the Documents folder to browsers over HTTP
or WebDAV, list the photo, music and contact libraries, and play media.]])
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The binary is stripped in the package and its debug symbols go to brindlow-dbgsym, found
# through the build id as Debian's own debug packages are (PackageDebugSymbols.cmake; the
# symbols come from a build with -g: the default RelWithDebInfo).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageDebugSymbols.cmake)
set(CPACK_BRINDLOW_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_BRINDLOW_STRIP ${CMAKE_STRIP})
set(CPACK_BRINDLOW_READELF ${CMAKE_READELF})
# Folders as Debian has them whatever the umask of the machine that built the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The text engine's fonts: Latin and CJK.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-wqy-microhei, xdg-utils")
# The media families are opened on first use (src/platform/dynload), so the scan of linked
# libraries does not see them: they are named here, at the major versions the build used.
foreach(module libavformat libavcodec libavutil libswscale libswresample)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_${module}_VERSION}")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${module}${major}")
endforeach()
string(REGEX MATCH "^[0-9]+" major "${AVFILTER_VERSION}")
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
  ", libavfilter${major}, libsdl2-2.0-0, libgles2, libmp3lame0, librsvg2-2")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
