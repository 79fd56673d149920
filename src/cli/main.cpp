#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: brindlow [--version]\n");
      return 0;
    }
  }
  std::printf("brindlow %s\n", BRINDLOW_VERSION);
  return 0;
}
