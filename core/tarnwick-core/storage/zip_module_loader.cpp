/*
 * Turns the bytes of a shared object into a table of libzip calls by looking up one named entry
 * point, and words every failure as the same kind of refusal. zip_module keeps the first answer, a
 * failure included.
 */
#include "core/tarnwick-core/storage/zip_module_loader.h"

#include <fmt/format.h>

#include "core/platform/program_module.h"

namespace tw::core {

Result<const TwkZipModule*> load_zip_module(std::span<const unsigned char> bytes) {
  const auto refused = [](std::string_view why) {
    return fail(EngineError::make(ErrorCode::Internal, fmt::format("Could not load the archive writer: {}.", why),
                                  "twk is damaged: reinstall it."));
  };
  // data() is null-terminated here because the name views a whole string literal.
  auto entry = platform::module_entry(bytes, kZipModuleName.data(), "twk_zip_module_v1");
  if (!entry) return refused(entry.error());
  using Entry = const TwkZipModule* (*)();
  const TwkZipModule* module = reinterpret_cast<Entry>(*entry)();
  if (module == nullptr) return refused("its calls are missing");
  return module;
}

Result<const TwkZipModule*> zip_module() {
  // A function-local static: loaded once, on the first export of the process, thread-safely.
  static const Result<const TwkZipModule*> loaded = load_zip_module(zip_module_bytes());
  // Copies the kept Result; on success that is just the pointer.
  return loaded;
}

}  // namespace tw::core
