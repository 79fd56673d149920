if(BRINDLOW_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Position-dependent programs: every test is a process of its own, and a position-independent
  # test program spends about a second of each start relocating itself (the instrumentation
  # makes relocations of most of its data). AddressSanitizer does not need a PIE.
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
elseif(BRINDLOW_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT BRINDLOW_SANITIZE STREQUAL "")
  message(FATAL_ERROR "BRINDLOW_SANITIZE must be empty, address or thread")
endif()
