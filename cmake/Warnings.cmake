# Warnings applied to every target of ours. Both compilers get the same set but for the flags
# below that one of them leaves out, where that compiler's version of the check is wrong far
# more often than right (HACKING.md, "Warnings, hardening and the package", lists them).
#
# -Wnull-dereference, clang only: clang warns where it sees a null pointer dereferenced. GCC
# warns along the paths its optimiser makes, and an inlined std::shared_ptr copy, std::vector
# insert or std::weak_ptr::lock() has a null path of its own: some 400 warnings in a release
# build with the tests, none on a path that runs (its manual says the warning's precision
# depends on the optimisation).
add_library(brindlow_warnings INTERFACE)
target_compile_options(brindlow_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual $<$<CXX_COMPILER_ID:Clang>:-Wnull-dereference> -Wformat=2
  -Wimplicit-fallthrough
  $<$<BOOL:${BRINDLOW_WERROR}>:-Werror>)
# GCC 12's checks of what std::string and std::vector copy, once inlined in an optimised build,
# see bounds no run can take: -Wrestrict says that the copy inside `"." + name` or
# `text.replace(at, 2, "\n")` may overlap itself (GCC bug 105651, mended in GCC 13),
# -Wstringop-overflow that the same copies may write 2^63 bytes or more, -Warray-bounds that
# they write past a std::string's own 32 bytes, -Wstringop-overread that moving a string built
# from a literal longer than 15 characters reads past its 16-byte inline buffer. Each lies inside the standard library's inlines
# (some 80 in a release build with the tests); what they would rightly catch, a copy out of
# bounds or onto itself, the tests' AddressSanitizer build catches as it happens. Later GCCs,
# which mended several of them, keep them on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(brindlow_warnings INTERFACE -Wno-restrict -Wno-stringop-overflow
    -Wno-array-bounds -Wno-stringop-overread)
endif()
