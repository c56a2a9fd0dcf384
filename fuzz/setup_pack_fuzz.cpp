// Reads arbitrary bytes as the pack argument of install_setup, both as the text of a pack file
// and (when it reads as JSON) as the object itself, through the pack checks, the unknown-field
// check and the install planner over an empty account, then reads every planned command back.
// None may crash or hang; a pack that passes must plan commands that each carry an "op", and a
// checked pack must read back the same as a text and as an object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/tools/setup/account_index.h"
#include "core/tools/setup/install_checks.h"
#include "core/tools/setup/install_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::tools;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto as_text = read_checked_pack(tw::json::Value(text));
  // A text over the limit is refused before it is read; its object may still be small enough.
  if (auto parsed = tw::json::from_text<tw::json::Value>(text); parsed && text.size() <= kSetupMaxBytes) {
    auto as_object = read_checked_pack(*parsed);
    if (as_text.has_value() != as_object.has_value()) std::abort();
    if (as_text && !(*as_text == *as_object)) std::abort();
  }
  if (!as_text) return 0;
  if (!check_unknown_fields(as_text->collections)) return 0;
  const AccountIndex empty;
  for (bool merge : {false, true}) {
    SetupInstallPlan plan = plan_setup_install(*as_text, empty, merge, "UTC", 1'700'000'000'000);
    for (const auto& command : plan.commands) {
      const auto* op = command.find("op");
      if (op == nullptr || !op->is_string()) std::abort();
    }
    (void)read_planned_commands(plan.commands);
  }
  return 0;
}
