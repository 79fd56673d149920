# Installing as a desktop program (GNUInstallDirs): the binary and its resources live together
# in libexec/brindlow (the program finds its resources beside its real path), bin/brindlow links
# to it, and the desktop entry and the icon go where the XDG conventions look. CPack makes a .deb
# whose dependencies dpkg-shlibdeps reads from the binary: Debian's runtime packages.
include(GNUInstallDirs)

set(BRINDLOW_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/brindlow)
install(TARGETS brindlow RUNTIME DESTINATION ${BRINDLOW_PROGRAM_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${BRINDLOW_PROGRAM_DIR}/resources
        PATTERN "desktop" EXCLUDE PATTERN "manual" EXCLUDE PATTERN "README.md" EXCLUDE)
install(FILES ${BRINDLOW_MANUALS} DESTINATION ${BRINDLOW_PROGRAM_DIR}/resources)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${BRINDLOW_PROGRAM_DIR}/brindlow
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brindlow\" SYMBOLIC)")
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/brindlow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/brindlow.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Share photos, music and files with nearby devices")
set(CPACK_PACKAGE_CONTACT "Brindlow developers <brindlow@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
