#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/cli.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Blocks of a mebibyte or more get mappings of their own, given back when freed. By default
  // the allocator raises that bar each time such a block is freed, and a large scan's grown and
  // outgrown buffers then stay in the process and count in its peak memory.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return korvo::cli::Run(args);
}
