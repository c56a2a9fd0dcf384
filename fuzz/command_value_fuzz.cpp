// Commands as a setup pack holds them: any JSON text parsed to a value and read as a command
// never crashes the reader, and a command it accepts, written as a value and read again, is the
// same command and writes the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/commands/command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tw::json::from_text<tw::json::Value>(text);
  if (!value) return 0;
  auto first = tw::core::command_from_value(*value);
  if (!first) return 0;
  const tw::json::Value written = tw::core::command_to_value(*first);
  auto again = tw::core::command_from_value(written);
  if (!again || !(*again == *first) || !(tw::core::command_to_value(*again) == written)) std::abort();
  return 0;
}
