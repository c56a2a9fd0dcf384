/*
 * Reads stored JSON documents into automations and gives other code a common way to look into
 * their steps. read_automation is lenient: apart from a document that is not an object or is
 * deleted, wrong or missing fields fall back to defaults instead of failing. The step helpers
 * accept several spellings of keys and op names, and visit_steps relies on them to recognise
 * choose steps and walk the lists nested inside. The path functions build the text that locates
 * such a nested step.
 */
#include "core/tarnwick-core/automations/document.h"

#include <fmt/format.h>

#include <limits>

#include "core/schema/unicode_text.h"

namespace tw::core::automations {
namespace {

// Null for a missing key, another type or an empty text alike. The pointer leads into the
// document.
const json::Value* non_empty_text(const json::Value& document, std::string_view key) {
  const json::Value* v = document.find(key);
  return v && v->is_string() && !v->as_string().empty() ? v : nullptr;
}

// A JSON integer that fits a signed 64-bit value.
std::optional<int64_t> document_integer(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  // The limit is tested before the cast, since a larger value would turn negative.
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->as_uint());
  }
  return std::nullopt;
}

// Each field is read on its own, so a bad one does not spoil the others: an unusable count or
// error text keeps its default, and an unusable time becomes 0.
SwitchedOff read_switched_off(const json::Value& object) {
  SwitchedOff out;
  const json::Value* failures = object.find("failures");
  if (failures && failures->kind() == json::Value::Kind::UInt && failures->as_uint() <= std::numeric_limits<uint32_t>::max()) {
    out.failures = static_cast<uint32_t>(failures->as_uint());
  }
  const json::Value* last_error = object.find("lastError");
  if (last_error && last_error->is_string()) out.last_error = last_error->as_string();
  out.at = document_integer(object.find("at")).value_or(0);
  return out;
}

struct OldStepName {
  std::string_view written;
  std::string_view op;
};
// Matched exactly, including case.
constexpr OldStepName kOldStepNames[] = {
    {"set", "setValue"},         {"set_now", "setValueNow"},   {"clear", "clearValue"},
    {"toggle", "toggleValue"},   {"increment", "incrementValue"}, {"add_tag", "addTag"},
    {"remove_tag", "removeTag"}, {"create_entry", "createEntry"}, {"run_agent", "runAgent"},
    {"channel_ingest", "channelIngest"},
};

// Visits a step before the steps inside it, then its cases in order, then its else list.
void visit_steps_at(const json::Array& steps, const std::function<void(const json::Value&)>& visit, int depth) {
  // The outer list has depth 0, so lists down to kMaxStepDepth itself are walked and deeper ones
  // are silently passed over. This also bounds the recursion.
  if (depth > kMaxStepDepth) return;
  for (const json::Value& step : steps) {
    if (!step.is_object()) continue;
    visit(step);
    if (!is_choose_step(step)) continue;
    if (const json::Value* cases = step.find("cases"); cases && cases->is_array()) {
      for (const json::Value& c : cases->as_array()) {
        const json::Value* then = c.find("then");
        if (then && then->is_array()) visit_steps_at(then->as_array(), visit, depth + 1);
      }
    }
    if (const json::Value* otherwise = step.find("else"); otherwise && otherwise->is_array()) {
      visit_steps_at(otherwise->as_array(), visit, depth + 1);
    }
  }
}

}  // namespace

std::optional<Automation> read_automation(std::string_view key, const json::Value& document, int64_t row_updated_at) {
  if (!document.is_object()) return std::nullopt;
  // A null deletedAt counts as not deleted; any other value, even false, hides the automation.
  if (const json::Value* deleted = document.find("deletedAt"); deleted && !deleted->is_null()) return std::nullopt;

  Automation a;
  a.key = std::string(key);
  // A name of nothing but spaces counts as missing and is replaced by the key without its prefix.
  // A usable name is stored untrimmed.
  if (const json::Value* name = document.find("name");
      name && name->is_string() && !schema::trim_unicode_space(name->as_string()).empty()) {
    a.name = name->as_string();
  } else {
    a.name = std::string(key.starts_with(kAutomationKeyPrefix) ? key.substr(kAutomationKeyPrefix.size()) : key);
  }
  const json::Value* id = non_empty_text(document, "id");
  // Falls back to the whole key, prefix included, unlike the name.
  a.id = id ? id->as_string() : std::string(key);
  // Has to be read before the trigger, because parse_trigger also receives the steps.
  if (const json::Value* then = document.find("then"); then && then->is_array()) a.then = then->as_array();

  const json::Value* trigger_text = document.find("trigger");
  a.trigger = parse_trigger(document.find("when"),
                            trigger_text && trigger_text->is_string()
                                ? std::optional<std::string_view>(trigger_text->as_string())
                                : std::nullopt,
                            a.then);

  const json::Value* enabled = document.find("enabled");
  // Only a JSON true switches it on; a missing key or the text "true" leaves it off.
  a.enabled = enabled && enabled->is_bool() && enabled->as_bool();
  const json::Value* enabled_in_v1 = document.find("enabledInV1");
  a.enabled_in_v1 = enabled_in_v1 && enabled_in_v1->is_bool() && enabled_in_v1->as_bool();

  const json::Value* collection = non_empty_text(document, "collectionId");
  // The older-style key is also tried when collectionId is present but empty.
  if (!collection) collection = non_empty_text(document, "collection_id");
  if (collection) a.collection_id = collection->as_string();
  if (const json::Value* zone = non_empty_text(document, "timezone")) a.timezone = zone->as_string();
  if (const json::Value* rule = document.find("if"); rule && !rule->is_null()) a.rule = *rule;
  a.updated_at = document_integer(document.find("updatedAt"));
  // Needs a.enabled from above: an enabled automation ignores a switchedOff record left in its
  // document.
  if (const json::Value* off = document.find("switchedOff"); !a.enabled && off && off->is_object()) {
    a.switched_off = read_switched_off(*off);
  }
  a.row_updated_at = row_updated_at;
  return a;
}

// The first key present wins, even if its value is null. The last attempt derives a camel-case key
// from the snake one, for callers whose two names differ by more than case.
const json::Value* get_either_key(const json::Value& object, std::string_view camel, std::string_view snake) {
  if (const json::Value* v = object.find(camel)) return v;
  if (const json::Value* v = object.find(snake)) return v;
  std::string joined;
  joined.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only the character right after an underscore is raised: "tag_id" becomes "tagId", and "a_1b"
    // becomes "a1b" because the digit uses up the flag.
    joined.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return object.find(joined);
}

// "command" is tried only when "op" is absent; an op that is not a text gives no name at all.
// Unlisted names are returned as written, so "add_tag" becomes "addTag" while "choose" stays.
std::optional<std::string> step_op(const json::Value& step) {
  const json::Value* op = step.find("op");
  if (!op) op = step.find("command");
  if (!op || !op->is_string()) return std::nullopt;
  for (const OldStepName& old : kOldStepNames) {
    if (op->as_string() == old.written) return std::string(old.op);
  }
  return op->as_string();
}

bool is_choose_step(const json::Value& step) {
  const std::optional<std::string> op = step_op(step);
  return op && *op == "choose";
}

const json::Value* step_value(const json::Value& step) {
  // The order is the precedence: a step with both a tag and a value yields the tag.
  for (std::string_view key : {"tag", "tag_id", "tagId", "value"}) {
    if (const json::Value* v = step.find(key)) return v;
  }
  return nullptr;
}

// The results nest: index 2 of "then" is "then[2]", its first case is "then[2].cases[0].then", and
// a step in there is "then[2].cases[0].then[1]".
std::string step_path(std::string_view list_path, size_t index) { return fmt::format("{}[{}]", list_path, index); }
std::string case_steps_path(std::string_view step_path, size_t case_index) {
  return fmt::format("{}.cases[{}].then", step_path, case_index);
}
std::string else_steps_path(std::string_view step_path) { return fmt::format("{}.else", step_path); }

void visit_steps(const json::Array& steps, const std::function<void(const json::Value&)>& visit) {
  visit_steps_at(steps, visit, 0);
}

}  // namespace tw::core::automations
