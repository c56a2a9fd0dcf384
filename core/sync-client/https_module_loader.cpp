/*
 * Turns the module's bytes into a checked table of calls, or into a failure that carries the
 * reason. The process-wide result is kept either way, so a failed first load is not tried again.
 */
#include "core/sync-client/https_module_loader.h"

#include "core/platform/program_module.h"

namespace tw::sync_client {

HttpsModuleLoad load_https_module(std::span<const unsigned char> bytes) {
  const auto refused = [](std::string why) { return std::unexpected(TransferFailure::module_missing(std::move(why))); };
  auto entry = platform::module_entry(bytes, kHttpsModuleName.data(), "twk_https_module_v3");
  if (!entry) return refused(entry.error());
  using Entry = const TwkHttpsModule* (*)();
  const TwkHttpsModule* module = reinterpret_cast<Entry>(*entry)();
  // Checking the whole table here lets callers use its three calls without testing each for null.
  if (module == nullptr || module->open_connection == nullptr || module->close_connection == nullptr ||
      module->perform == nullptr) {
    return refused("its calls are missing");
  }
  return module;
}

const HttpsModuleLoad& https_module() {
  // A function-local static: loaded once, on the first request of the process, thread-safely.
  static const HttpsModuleLoad loaded = load_https_module(https_module_bytes());
  return loaded;
}

}  // namespace tw::sync_client
