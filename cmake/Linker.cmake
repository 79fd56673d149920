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
