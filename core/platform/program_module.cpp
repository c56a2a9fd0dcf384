#include "core/platform/program_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/platform/atomic_file.h"
#include "core/platform/bytes.h"

namespace tw::platform {

namespace {

// The system loader knows a loaded module by the path it was opened from, and gives back that
// module for any later open of the same path, whatever file is behind it now. Each memory file is
// therefore opened under a descriptor number above every one a module of this process was loaded
// from, so no two modules share a path (a number is taken again as soon as its descriptor is
// closed, which each load does once the module is mapped). Loads are few; one at a time.
std::mutex module_load_mutex;
int next_module_descriptor = 3;

}  // namespace

std::expected<void*, std::string> module_entry(std::span<const unsigned char> bytes, const char* name,
                                               const char* entry) {
  if (bytes.empty()) return std::unexpected(std::string("the program holds no bytes of it"));
  // MFD_CLOEXEC: a program this process starts never inherits the module's file.
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return std::unexpected("memfd_create failed: " + std::string(std::strerror(errno)));
  auto written = write_all(fd, platform::as_chars(bytes));
  if (!written) {
    ::close(fd);
    return std::unexpected("writing it into memory failed: " + written.error().message());
  }
  std::lock_guard lock(module_load_mutex);
  const int unique = fcntl(fd, F_DUPFD_CLOEXEC, next_module_descriptor);
  ::close(fd);
  if (unique < 0) return std::unexpected("fcntl failed: " + std::string(std::strerror(errno)));
  next_module_descriptor = unique + 1;
  const std::string path = "/proc/self/fd/" + std::to_string(unique);
  // RTLD_LOCAL: the names of the module and of the libraries it brings in stay out of the
  // program's own scope.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The descriptor is closed once the loader has mapped the module: the mappings hold the memory
  // file for as long as the module is loaded, and an open descriptor would only take a slot that
  // a caller counting its descriptors (or closing all above some number) does not expect.
  ::close(unique);
  if (lib == nullptr) {
    const char* why = dlerror();
    return std::unexpected(std::string(why != nullptr ? why : "unknown error"));
  }
  void* address = dlsym(lib, entry);
  if (address == nullptr) {
    dlclose(lib);
    return std::unexpected("it has no entry point " + std::string(entry));
  }
  return address;
}

}  // namespace tw::platform
