#include "core/platform/program_module.h"

#include <dlfcn.h>

namespace tw::platform {

std::expected<void*, std::string> module_entry(const std::filesystem::path& path, const char* entry) {
  // RTLD_LOCAL: the names of the module and of the libraries it brings in stay out of the
  // program's own scope.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return std::unexpected(std::string(why != nullptr ? why : "unknown error"));
  }
  void* address = dlsym(lib, entry);
  if (address == nullptr) {
    dlclose(lib);
    return std::unexpected("it has no entry point " + std::string(entry) + ": it is not this build's module");
  }
  return address;
}

}  // namespace tw::platform
