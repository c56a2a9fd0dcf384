#include "core/sync-client/https_module_loader.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include "core/platform/file_lock.h"

namespace tw::sync_client {

std::expected<const TwkHttpsModule*, std::string> load_https_module(const std::filesystem::path& path) {
  const auto refused = [&](const char* why) {
    return std::unexpected(fmt::format("the HTTPS module {} could not be loaded ({}); reinstall twk: {} must stay "
                                       "beside the program",
                                       path.string(), why != nullptr ? why : "unknown error", kHttpsModuleFile));
  };
  // RTLD_LOCAL keeps the HTTP client's libraries (and their copy of OpenSSL) to the module.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return refused(dlerror());
  void* entry = dlsym(lib, "twk_https_module_v1");
  if (entry == nullptr) {
    dlclose(lib);
    return refused("it has no entry point twk_https_module_v1: it is not this build's module");
  }
  using Entry = const TwkHttpsModule* (*)();
  const TwkHttpsModule* module = reinterpret_cast<Entry>(entry)();
  if (module == nullptr || module->open_connection == nullptr || module->close_connection == nullptr ||
      module->perform == nullptr) {
    dlclose(lib);
    return refused("its calls are missing");
  }
  return module;
}

const std::expected<const TwkHttpsModule*, std::string>& https_module() {
  // A function-local static: loaded once, on the first request of the process, thread-safely.
  static const std::expected<const TwkHttpsModule*, std::string> loaded =
      load_https_module(platform::executable_dir() / kHttpsModuleFile);
  return loaded;
}

}  // namespace tw::sync_client
