// The raw side of `twk status` in the command-line benchmark: a minimal program on SQLCipher
// alone, started fresh as `twk` is. Given the data folder, it does the reads that status does
// (bench/raw_status.h says which, and what it leaves out) and prints the same summary. It links
// nothing of ours, so its start-up is the floor a program on the same storage pays.
#include <cstdio>
#include <exception>
#include <string>

#include "bench/raw_status.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: twk_raw_status <data folder>\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  try {
    tw::bench::RawStatusDb db;
    tw::bench::open_raw_status(folder, db);
    const tw::bench::RawStatus status = tw::bench::read_raw_status(db);
    tw::bench::print_raw_status(status, folder, stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twk_raw_status: %s\n", e.what());
    return 1;
  }
  return 0;
}
