// The twk program: everything but blanking the key in the process's own argument memory is in
// the library (core/twk/cli/program_entry.h).
#include <cstring>
#include <string>
#include <vector>

#include "core/twk/cli/program_entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Process listings read this memory; the key has been copied out and is not shown there.
  for (const auto& [index, offset] : tw::cli::token_value_places(argc, argv)) {
    char* value = argv[index] + offset;
    std::memset(value, 'x', std::strlen(value));
  }
  return tw::cli::run_twk(args);
}
