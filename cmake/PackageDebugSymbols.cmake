# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the package's files are staged: splits the
# program's debug symbols off as Debian's dh_strip does. The staged binary is stripped (no
# symbol table, no .comment or .note section) and keeps a link to its debug file by name and
# checksum; the debug file (sections compressed) goes into brindlow-dbgsym_<version>_<arch>.ddeb
# beside the .deb, below /usr/lib/debug/.build-id/ where debuggers look it up by the binary's
# build id.
#
# CPack's own debug packages (CPACK_DEBIAN_DEBUGINFO_PACKAGE) are not used: CMake 3.25 writes
# their md5sums with the build machine's paths and leaves out the documentation link.
set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(program ${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/brindlow)
if(NOT EXISTS ${program})
  message(FATAL_ERROR "no staged program at ${program}")
endif()

execute_process(COMMAND ${CPACK_BRINDLOW_READELF} -n ${program}
  OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${program} has no build id (linked without --build-id?)")
endif()
set(build_id ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
set(debug_name usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)

set(root ${CPACK_TOPLEVEL_DIRECTORY}/brindlow-dbgsym)
file(REMOVE_RECURSE ${root})
get_filename_component(debug_folder ${root}/${debug_name} DIRECTORY)
file(MAKE_DIRECTORY ${debug_folder} ${root}/DEBIAN ${root}/usr/share/doc)
file(CHMOD_RECURSE ${root} DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

execute_process(
  COMMAND ${CPACK_BRINDLOW_OBJCOPY} --only-keep-debug --compress-debug-sections ${program}
          ${root}/${debug_name}
  COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${root}/${debug_name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(
  COMMAND ${CPACK_BRINDLOW_STRIP} --remove-section=.comment --remove-section=.note ${program}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CPACK_BRINDLOW_OBJCOPY} --add-gnu-debuglink=${root}/${debug_name} ${program}
  COMMAND_ERROR_IS_FATAL ANY)

# The debug package's documentation is its program's, as dh_strip links it.
file(CREATE_LINK brindlow ${root}/usr/share/doc/brindlow-dbgsym SYMBOLIC)

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${root}/${debug_name} bytes)
math(EXPR kib "(${bytes} + 1023) / 1024")
file(MD5 ${root}/${debug_name} md5)
file(WRITE ${root}/DEBIAN/md5sums "${md5}  ${debug_name}\n")
set(version ${CPACK_PACKAGE_VERSION})
file(WRITE ${root}/DEBIAN/control
"Package: brindlow-dbgsym
Source: brindlow
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${arch}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${kib}
Depends: brindlow (= ${version})
Section: debug
Priority: optional
Description: debug symbols for brindlow
Build-Ids: ${build_id}
")
set(ddeb ${CPACK_PACKAGE_DIRECTORY}/brindlow-dbgsym_${version}_${arch}.ddeb)
# The debug sections are compressed already: a fast compression of the archive is enough.
execute_process(
  COMMAND dpkg-deb --root-owner-group -Zgzip -z1 --build ${root} ${ddeb}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "debug symbols: ${ddeb}")
