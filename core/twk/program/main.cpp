// The twk program: everything but blanking the key in the process's own argument memory is in
// the library (core/twk/cli/program_entry.h).
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "core/twk/cli/program_entry.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A command reads whole tables into growing vectors. By default glibc serves every block above
  // its sliding threshold with a fresh mapping and unmaps the old one, so each doubling faults in
  // new pages; a whole-account read of 10,000 entries spent a fifth of `twk status` there. Blocks
  // up to 32 MiB come from the heap instead, and up to 64 MiB of freed heap is kept for reuse: a
  // bound that also suits the long-running `twk mcp`.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  // Process listings read this memory; the key has been copied out and is not shown there.
  for (const auto& [index, offset] : tw::cli::token_value_places(argc, argv)) {
    char* value = argv[index] + offset;
    std::memset(value, 'x', std::strlen(value));
  }
  return tw::cli::run_twk(args);
}
