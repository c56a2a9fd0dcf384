// Reads arbitrary bytes as updates.json, which the desktop app also writes: never a crash, and a
// choice that was read comes back unchanged through our own file form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync-client/update_choice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sync_client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto choice = parse_update_choice(text);
  if (!choice) return 0;
  if (parse_update_choice(update_choice_text(*choice)) != choice) std::abort();
  return 0;
}
