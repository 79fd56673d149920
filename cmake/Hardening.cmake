# Builds that are not sanitizer or fuzzer builds are hardened as Debian hardens its packages
# (dpkg-buildflags, hardening=+all): stack protector, fortified libc calls (they need an
# optimised build), format strings checked, a read-only relocation table bound at start-up,
# and a position-independent executable. The sanitizer and fuzzer builds replace these checks
# with their own, and _FORTIFY_SOURCE hides calls from AddressSanitizer.
option(BRINDLOW_HARDEN "Build with the Debian hardening flags (not with sanitizers or fuzzers)" ON)
if(BRINDLOW_HARDEN AND BRINDLOW_SANITIZE STREQUAL "" AND NOT BRINDLOW_FUZZ)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
