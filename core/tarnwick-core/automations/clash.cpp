#include "core/tarnwick-core/automations/clash.h"

namespace tw::core::automations {

std::vector<std::string> weekday_plurals(DaySet days) {
  static constexpr std::string_view kPlurals[] = {"Mondays", "Tuesdays", "Wednesdays", "Thursdays",
                                                  "Fridays", "Saturdays", "Sundays"};
  std::vector<std::string> out;
  for (int d = 0; d < 7; ++d) {
    if (days & (1u << d)) out.emplace_back(kPlurals[d]);
  }
  return out;
}

json::Value automation_clash_value(const AutomationClash& clash) {
  return json::Object{{"key", clash.key}, {"message", clash.message}, {"name", clash.name}};
}

}  // namespace tw::core::automations
