// Any JSON written under "Design/x" and "designOptions", by the person and by anyone else, over a
// stored design read from the same bytes. The check gives success or one error, never a crash or
// a hang; the same value always gives the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/design/design_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tw::json::from_text<tw::json::Value>(text);
  if (!value) return 0;
  // The stored options: none (also what a failed read gives), or the same bytes read as options.
  const std::function<std::optional<tw::json::Value>()> no_options = [] { return std::optional<tw::json::Value>{}; };
  const std::function<std::optional<tw::json::Value>()> same_options = [&] { return std::optional<tw::json::Value>(*value); };
  for (const auto* stored : {&no_options, &same_options}) {
    for (bool person : {true, false}) {
      for (std::string_view key : {"Design/x", "designOptions"}) {
        const auto first = design::check_design_setting(person, key, *value, nullptr, *stored);
        const auto twice = design::check_design_setting(person, key, *value, &*value, *stored);
        if (!twice.has_value() && twice.error().code == tw::ErrorCode::NotAllowed) std::abort();
        const auto again = design::check_design_setting(person, key, *value, nullptr, *stored);
        if (first.has_value() != again.has_value()) std::abort();
        if (!first && first.error().message != again.error().message) std::abort();
      }
    }
  }
  for (bool free_css : {false, true}) (void)design::check_design(*value, free_css);
  return 0;
}
