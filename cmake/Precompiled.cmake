# Precompiled headers: the standard library's headers that most files include, parsed once
# per target instead of once per file (about two fifths of the compile time of a layer).
# They only ever add declarations of the standard library, never of ours, so a file that
# forgets an include of ours still fails to compile; one that forgets a standard header may
# compile here and not elsewhere, which a build with BRINDLOW_PCH=OFF shows.
option(BRINDLOW_PCH "Precompile the standard headers of each target" ON)

set(BRINDLOW_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <list> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <system_error> <thread> <utility>
  <vector>)

# brindlow_precompile(target [header...]) precompiles the standard headers, and the
# headers given, for every file of target (all of them C++).
function(brindlow_precompile target)
  if(NOT BRINDLOW_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${BRINDLOW_PCH_HEADERS} ${ARGN})
endfunction()
