#include "platform/dynload/SharedLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform::dynload {

void* openOrExit(const char* soname) {
  // RTLD_NOW: every function the library needs is bound here, once, rather than on a first call
  // from some decoding thread. RTLD_LOCAL keeps its symbols out of the way of other libraries.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "brindlow: cannot load %s, which this needs: %s\n", soname,
                 why != nullptr ? why : "unknown error");
    std::fflush(stderr);
    std::_Exit(127);
  }
  return handle;
}

void* symbolOrExit(std::initializer_list<void*> handles, const char* name) {
  for (void* handle : handles) {
    dlerror();
    if (void* address = dlsym(handle, name); address != nullptr) return address;
  }
  std::fprintf(stderr,
               "brindlow: the installed libraries lack %s: they are older than the ones this was "
               "built with\n",
               name);
  std::fflush(stderr);
  std::_Exit(127);
}

}  // namespace platform::dynload
