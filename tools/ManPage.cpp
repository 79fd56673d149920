// Writes the manual page brindlow(1) made from the program's help (src/cli/ManPage.h):
//   man_page VERSION DATE OUTPUT
#include <cstdio>
#include <fstream>

#include "cli/ManPage.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: man_page VERSION YYYY-MM-DD OUTPUT\n");
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << brindlow::cli::manPage(argv[1], argv[2]);
  out.close();
  if (!out) {
    std::fprintf(stderr, "man_page: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
