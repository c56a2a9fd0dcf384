// Reads arbitrary bytes as twk-health.json, which several processes and threads replace and a
// person may edit, and checks every report in it against the allow-list: never a crash, a state
// that was read writes a text that reads as the same state, and the check changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/tree.h"
#include "core/twk/health/allow_list.h"
#include "core/twk/health/health_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::health;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr int64_t kNow = 1'800'000'000'000;
  // Any JSON value as a report, and any text as a code place.
  if (auto tree = tw::json::Tree::parse(text)) {
    const tw::json::Value report = tree->to_value(tree->root());
    const tw::json::Value copy = report;
    (void)validate_report(report, kNow);
    if (!(report == copy)) std::abort();
  }
  (void)is_own_code_place(text);
  auto state = parse_health_state(text);
  if (!state) return 0;
  for (const tw::json::Value& r : state->queue) (void)validate_report(r, kNow);
  const std::string written = health_state_text(*state);
  auto again = parse_health_state(written);
  if (!again || *again != *state || health_state_text(*again) != written) std::abort();
  return 0;
}
