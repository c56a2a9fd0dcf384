#include "core/tarnwick-core/storage/zip_module_loader.h"

#include <fmt/format.h>

#include "core/platform/file_lock.h"
#include "core/platform/program_module.h"

namespace tw::core {
namespace {

Result<const TwkZipModule*> load_zip_module() {
  const auto path = platform::executable_dir() / kZipModuleFile;
  const auto refused = [&](std::string_view why) {
    return fail(EngineError::make(ErrorCode::Internal,
                                  fmt::format("Could not load the archive writer {}: {}.", path.string(), why),
                                  fmt::format("Reinstall twk: {} must stay beside the program.", kZipModuleFile)));
  };
  auto entry = platform::module_entry(path, "twk_zip_module_v1");
  if (!entry) return refused(entry.error());
  using Entry = const TwkZipModule* (*)();
  const TwkZipModule* module = reinterpret_cast<Entry>(*entry)();
  if (module == nullptr) return refused("its calls are missing");
  return module;
}

}  // namespace

Result<const TwkZipModule*> zip_module() {
  // A function-local static: loaded once, on the first export of the process, thread-safely.
  static const Result<const TwkZipModule*> loaded = load_zip_module();
  return loaded;
}

}  // namespace tw::core
