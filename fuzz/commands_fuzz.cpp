// Batches of commands as callers send them: the reader never crashes, and a batch it accepts,
// written again, reads back to the same JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/commands/command.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, tw::core::commands_from_text, tw::core::commands_to_json);
  return 0;
}
