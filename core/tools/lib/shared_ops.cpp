/*
 * Supplies fallbacks for tools: a given step or day count wins over the one in a stored period,
 * and values and problems are put into a form messages can use.
 */
#include "core/tools/lib/shared_ops.h"

#include <algorithm>
#include <cmath>

#include "core/json/message_text.h"
#include "core/json/write.h"

namespace tw::tools {

std::optional<std::string> period_step_arg(const std::optional<std::string>& step, const json::Value* period) {
  if (step) return step;
  const json::Value* stored = period != nullptr ? period->find("step") : nullptr;
  if (stored != nullptr && stored->is_string()) return stored->as_string();
  return std::nullopt;
}

std::optional<uint32_t> period_days_arg(std::optional<uint32_t> days, const json::Value* period) {
  if (days) return days;
  const json::Value* stored = period != nullptr ? period->find("days") : nullptr;
  if (stored == nullptr) return std::nullopt;
  constexpr uint32_t kMaxDays = 366;
  // The cap applies only to a stored count: 500 stored gives 366, while 500 passed in has already
  // returned above as 500.
  if (stored->kind() == json::Value::Kind::UInt) return static_cast<uint32_t>(std::min<uint64_t>(stored->as_uint(), kMaxDays));
  if (stored->kind() == json::Value::Kind::Float) {
    double d = stored->as_float();
    if (std::isfinite(d) && d >= 0 && std::floor(d) == d) return static_cast<uint32_t>(std::min<double>(d, kMaxDays));
  }
  // Stored counts such as -3, 1.5 or the text "7" end up here, treated as if no period were
  // stored.
  return std::nullopt;
}

std::string describe_value_or(const json::Value* value, std::string_view fallback) {
  if (value == nullptr) return std::string(fallback);
  if (value->is_array()) return "a list";
  if (value->is_object()) return "an object";
  return json::shown_json_in_message(*value);
}

void add_problem(Problems& problems, std::string path, std::string message) {
  problems.emplace_back(std::move(path), std::move(message));
}

}  // namespace tw::tools
