# Warnings applied to every target of ours.
add_library(brindlow_warnings INTERFACE)
target_compile_options(brindlow_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
  -Wimplicit-fallthrough
  $<$<BOOL:${BRINDLOW_WERROR}>:-Werror>)
# GCC 12's -Wrestrict is wrong about std::string in optimised builds: it warns that the copy
# inside `"." + name` or `text.replace(at, 2, "\n")` may overlap itself (GCC bug 105651, mended
# in GCC 13). What it rightly catches, overlapping arguments of memcpy and the like, the tests'
# AddressSanitizer build catches as it happens.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(brindlow_warnings INTERFACE -Wno-restrict)
endif()
