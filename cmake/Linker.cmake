# The test programs link the whole application with the sanitizers' runtimes; GNU ld takes
# tens of seconds for each of them where lld takes about one. The linker changes nothing in
# the program, so lld is used wherever it is installed (scripts/setup installs it).
option(BRINDLOW_LLD "Link with lld when it is installed" ON)
if(BRINDLOW_LLD)
  find_program(BRINDLOW_LLD_PATH NAMES ld.lld)
  if(BRINDLOW_LLD_PATH)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# A program records only the shared libraries it calls into. The layers link every library
# any of their files uses, and a test program takes only the objects it needs from them:
# core_tests, say, would otherwise load and relocate 96 libraries (video, fonts, sound) at
# each of its tests' starts where it uses 9, about a third of the start of a process under
# the sanitizers. The package's program likewise depends only on what it calls.
add_link_options(-Wl,--as-needed)
