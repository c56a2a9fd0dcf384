// Reads arbitrary bytes as twk-update.json, which several processes replace and a person may
// edit: never a crash, and a state that was read writes a text that reads as the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/twk/update/update_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = parse_update_state(text);
  if (!state) return 0;
  const std::string written = update_state_text(*state);
  auto again = parse_update_state(written);
  if (!again || *again != *state || update_state_text(*again) != written) std::abort();
  return 0;
}
