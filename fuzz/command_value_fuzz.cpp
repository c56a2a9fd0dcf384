// Commands as a setup pack holds them: any JSON text parsed to a value and read as a command, on
// the tools' road and on the engine's, never crashes the reader. A command the tools accept the
// engine accepts too, as the same command; written as a value and read again it is the same
// command and writes the same value, and that value is exactly what its compact text reads
// back as.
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
  auto engine = tw::core::command_from_value(*value);
  auto first = tw::core::command_from_value(*value, tw::json::Road::Tools);
  if (!first) return 0;
  if (!engine || !(*engine == *first)) std::abort();
  const tw::json::Value written = tw::core::command_to_value(*first);
  if (!(written == tw::json::detail::value_of_written(tw::core::command_to_json(*first)))) std::abort();
  auto again = tw::core::command_from_value(written, tw::json::Road::Tools);
  if (!again || !(*again == *first) || !(tw::core::command_to_value(*again) == written)) std::abort();
  return 0;
}
