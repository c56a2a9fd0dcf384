// Small operations several tools share: a readable name for an id, a dashboard's stored period
// standing in for missing arguments, a JSON value described for a message, and the problem list
// of the dashboard checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"

namespace tw::tools {

// The name of the first record whose id equals `id`; the id itself when none has it, so the
// caller always has something to show; none without an id.
template <class Record>
std::optional<std::string> name_for_id(std::span<const Record> records, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const Record& r : records) {
    if (r.id == *id) return r.name;
  }
  return *id;
}

// The step argument, else the period's "step" text, else none (the caller then uses day).
std::optional<std::string> period_step_arg(const std::optional<std::string>& step, const json::Value* period);
// The days argument unchanged, else the period's non-negative whole "days" capped at 366.
std::optional<uint32_t> period_days_arg(std::optional<uint32_t> days, const json::Value* period);
// A text in double quotes, "a list", "an object", anything else as compact JSON; `fallback`
// without a value.
std::string describe_value_or(const json::Value* value, std::string_view fallback);

using Problems = std::vector<std::pair<std::string, std::string>>;  // (path, message), in check order
void add_problem(Problems& problems, std::string path, std::string message);

}  // namespace tw::tools
