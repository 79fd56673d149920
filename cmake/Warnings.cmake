# Warnings applied to every target of ours.
add_library(brindlow_warnings INTERFACE)
target_compile_options(brindlow_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
  -Wimplicit-fallthrough
  $<$<BOOL:${BRINDLOW_WERROR}>:-Werror>)
