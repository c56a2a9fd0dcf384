// The automation document: one JSON object per automation, kept in a `setting` row whose key is
// "Automations/" and the automation's id, read into the `Automation` record every other part of
// the automations works from. Also the step grammar of its `then` list: how a step names its kind
// (with the older snake_case names), its value, and the walk over steps at every depth.
//
// Reading never fails: missing or malformed keys take their defaults, and a document that is no
// object, or carries a `deletedAt`, is no automation. The rule and the steps stay raw JSON and are
// interpreted where they run or are checked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/tarnwick-core/automations/trigger.h"

namespace tw::core::automations {

inline constexpr std::string_view kAutomationKeyPrefix = "Automations/";
// The loaders read keys from the prefix up to, not including, this one.
inline constexpr std::string_view kAutomationKeyEnd = "Automations0";

// Why a disabled automation was switched off.
struct SwitchedOff {
  uint32_t failures = 0;
  std::string last_error;
  int64_t at = 0;
  bool operator==(const SwitchedOff&) const = default;
};

struct Automation {
  std::string key;        // the setting key as stored
  std::string id;         // `id`, else the whole key
  std::string name;       // `name`, else the key without "Automations/"
  std::string timezone = "UTC";
  json::Array then;       // the steps, untouched
  std::optional<std::string> collection_id;
  std::optional<SwitchedOff> switched_off;  // only for a disabled automation
  Trigger trigger;
  std::optional<json::Value> rule;  // `if`; a stored null is no rule
  std::optional<int64_t> updated_at;
  int64_t row_updated_at = 0;
  bool enabled = false;
  bool enabled_in_v1 = false;
  bool made_by_you = false;  // set by the loaders from the authorship check
  bool operator==(const Automation&) const = default;
};

// The record of one stored document; none when it is not an object or carries a non-null
// `deletedAt`.
std::optional<Automation> read_automation(std::string_view key, const json::Value& document, int64_t row_updated_at);

// The member under `camel`; else under `snake`; else under `snake` with each underscore dropped
// and the character after it upper-cased. Null when none is there (or `object` is no object).
const json::Value* get_either_key(const json::Value& object, std::string_view camel, std::string_view snake);

// ---- Step grammar

// A step's kind: the text under "op", else under "command", with the old names mapped ("set" is
// "setValue", "add_tag" is "addTag", ...); other texts kept exactly as written. None when neither
// key holds a text.
std::optional<std::string> step_op(const json::Value& step);
// Whether the op is exactly "choose".
bool is_choose_step(const json::Value& step);
// The first present of "tag", "tag_id", "tagId", "value" (a present null is a value); null
// pointer when none is present.
const json::Value* step_value(const json::Value& step);

// Path texts of steps: "{path}[{index}]", "{step}.cases[{n}].then", "{step}.else".
std::string step_path(std::string_view list_path, size_t index);
std::string case_steps_path(std::string_view step_path, size_t case_index);
std::string else_steps_path(std::string_view step_path);

// Calls `visit` on every object of `steps`, in order; after a choose step itself, on the steps of
// each of its cases and then of its `else`, recursively. Elements that are no objects are passed
// over. Nesting deeper than kMaxStepDepth is not walked.
inline constexpr int kMaxStepDepth = 64;
void visit_steps(const json::Array& steps, const std::function<void(const json::Value&)>& visit);

}  // namespace tw::core::automations
