// The twk program: everything but blanking the key in the process's own argument memory is in
// the library (core/twk/cli/program_entry.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "core/twk/cli/program_entry.h"
#include "core/twk/health/sender.h"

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
  // Set before anything else reaches OpenSSL, since each choice is taken at its first start. Its
  // error texts are never shown (every failure twk reports is worded by twk, and the HTTPS module
  // hands back only codes), yet the first error record a thread makes would load all of them. And
  // what its exit handler frees the system takes back with the process. Together they were about
  // a fifteenth of the instructions of a fresh page of 50 entries.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Process listings read this memory; the key has been copied out and is not shown there.
  for (const auto& [index, offset] : tw::cli::token_value_places(argc, argv)) {
    char* value = argv[index] + offset;
    std::memset(value, 'x', std::strlen(value));
  }
  const int code = tw::cli::run_twk(args);
  if (tw::health::health_send_unfinished()) {
    // The problem-report sender is still inside its request after the exit wait: leave without
    // running the destructors of static objects it may be using. Its state file is only ever
    // replaced whole, so nothing is left half-written.
    std::fflush(nullptr);
    std::quick_exit(code);
  }
  return code;
}
