/*
 * Turns the names an automation document uses for properties and tags into ids, in place, and
 * removes the models from its agent steps. convert_steps walks down through cases and else
 * branches and hands conditions to convert_conditions, which hands their items to
 * convert_rule_item; references end in property_key_to_id or tag_ref_to_id. Nested members are
 * copied, changed and set back. The first reference that cannot be resolved stops the walk with an
 * error that carries its path, while members of an unexpected JSON type are passed over silently.
 */
#include "core/tools/automations/automation_names.h"

#include <fmt/format.h>

#include <utility>

#include "core/tools/resolve/near_names.h"

namespace tw::tools {
namespace {

// Puts the place in front of the message, as in "when.to: ...", and leaves the rest of the error
// as it was.
EngineError with_path(std::string_view path, EngineError error) {
  error.message = fmt::format("{}: {}", path, error.message);
  return error;
}

// The member's text, when it is one.
const std::string* part_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// The kind is empty for the title, and an empty optional equals no kind, so the title never counts
// as a tags property.
bool names_tags_property(const PropertyKeyId& property) { return property.kind == core::PropertyKind::Tags; }

// Converts the list under `key` of `object` in place with `convert`, when it holds a list.
template <class Convert>
Result<void> convert_member_list(json::Value& object, std::string_view key, Convert&& convert) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_array()) return {};
  // The work is done on a copy that is set back only on success, so after an error this member
  // still holds its old list.
  json::Value list = *member;
  if (auto r = convert(list.as_array()); !r) return r;
  object.set(std::string(key), std::move(list));
  return {};
}

// The same for a member of any kind that is present.
template <class Convert>
Result<void> convert_member(json::Value& object, std::string_view key, Convert&& convert) {
  const json::Value* member = object.find(key);
  if (member == nullptr) return {};
  json::Value value = *member;
  if (auto r = convert(value); !r) return r;
  object.set(std::string(key), std::move(value));
  return {};
}

Result<void> convert_values(const AutomationNames& names, json::Value& step, std::string_view path) {
  const json::Value* values = step.find("values");
  if (values == nullptr || !values->is_object()) return {};
  // Built as a new object because the member names themselves change; the step gets it only once
  // every reference has been resolved.
  json::Value converted = json::Object{};
  // In key order, so of two references to one property the later one's value stays.
  for (const auto& [reference, value] : values->as_object()) {
    auto id = property_key_to_id(names, reference, path);
    if (!id) return fail(std::move(id.error()));
    converted.set(std::move(id->id), value);
  }
  step.set("values", std::move(converted));
  return {};
}

// Strips the models of the steps of the list under `key`, when it holds one; whether any went.
bool strip_models_in(json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_array()) return false;
  json::Value list = *member;
  if (!strip_agent_step_models(list.as_array())) return false;
  object.set(std::string(key), std::move(list));
  return true;
}

}  // namespace

Result<PropertyKeyId> property_key_to_id(const AutomationNames& names, std::string_view reference,
                                         std::string_view path) {
  const std::string key = name_key(reference);
  // The title is not looked up in the catalogue: the reference is returned as it was written,
  // without a kind.
  if (key == "title" || key == "@title") return PropertyKeyId{std::string(reference), std::nullopt};
  auto property = resolve_property(names.catalogue, names.collection_id, reference);
  if (!property) return fail(with_path(path, std::move(property.error())));
  return PropertyKeyId{(*property)->id, (*property)->kind};
}

Result<std::string> tag_ref_to_id(const ToolCatalogue& catalogue, std::string_view reference, std::string_view path) {
  const core::TagRow* tag = find_tag(catalogue, reference);
  if (tag == nullptr) return fail(with_path(path, tag_not_found_error(catalogue, reference)));
  return tag->id;
}

Result<void> convert_when(const AutomationNames& names, json::Value& when) {
  if (!when.is_object()) return {};
  const std::string* changed = part_text(when, "changed");
  if (changed == nullptr) return {};
  auto property = property_key_to_id(names, *changed, "when.changed");
  if (!property) return fail(std::move(property.error()));
  // Set before the tags are converted, so when a tag below cannot be found, "changed" already
  // holds the id. After an error the caller should not treat the object as untouched.
  when.set("changed", property->id);
  if (!names_tags_property(*property)) return {};
  for (std::string_view key : {"to", "from", "toTag", "fromTag"}) {
    const std::string* tag = part_text(when, key);
    if (tag == nullptr) continue;
    auto id = tag_ref_to_id(names.catalogue, *tag, fmt::format("when.{}", key));
    if (!id) return fail(std::move(id.error()));
    when.set(std::string(key), std::move(*id));
  }
  return {};
}

Result<void> convert_conditions(const AutomationNames& names, json::Value& condition, std::string_view path) {
  if (!condition.is_object()) return {};
  for (std::string_view group : {"all", "any"}) {
    auto r = convert_member_list(condition, group, [&](json::Array& items) -> Result<void> {
      for (size_t i = 0; i < items.size(); ++i) {
        if (auto c = convert_rule_item(names, items[i], fmt::format("{}.{}[{}]", path, group, i)); !c) return c;
      }
      return {};
    });
    if (!r) return r;
  }
  return {};
}

// Serves both condition items and whole steps, since both name a property in "key" and may carry
// "tag" or "value". A tags property with "value":"Done" ends up with the ids in "key" and "tag"
// and no "value".
Result<void> convert_rule_item(const AutomationNames& names, json::Value& item, std::string_view path) {
  if (!item.is_object()) return {};
  const std::string* key = part_text(item, "key");
  if (key == nullptr) return {};
  auto property = property_key_to_id(names, *key, fmt::format("{}.key", path));
  if (!property) return fail(std::move(property.error()));
  item.set("key", property->id);
  // A text in "tag" is resolved whatever the kind of the property, and "value" is then left alone.
  if (const std::string* tag = part_text(item, "tag")) {
    auto id = tag_ref_to_id(names.catalogue, *tag, fmt::format("{}.tag", path));
    if (!id) return fail(std::move(id.error()));
    item.set("tag", std::move(*id));
    return {};
  }
  if (!names_tags_property(*property)) return {};
  if (const std::string* value = part_text(item, "value")) {
    // A tag named in "value" is stored as "tag", the form the runner reads for tags.
    auto id = tag_ref_to_id(names.catalogue, *value, fmt::format("{}.value", path));
    if (!id) return fail(std::move(id.error()));
    // The tag is resolved before this line because erasing the member ends the life of the text
    // that value points to.
    item.erase("value");
    item.set("tag", std::move(*id));
  }
  return {};
}

// Calls itself for the steps inside cases and else, adding to the path on the way down: the first
// step in the third case of the second step is "[1].cases[2].then[0]" after the path given.
Result<void> convert_steps(const AutomationNames& names, json::Array& steps, std::string_view path) {
  for (size_t i = 0; i < steps.size(); ++i) {
    json::Value& step = steps[i];
    if (!step.is_object()) continue;
    const std::string at = fmt::format("{}[{}]", path, i);
    auto r = convert_member(step, "if", [&](json::Value& condition) {
      return convert_conditions(names, condition, fmt::format("{}.if", at));
    });
    if (!r) return r;
    r = convert_member_list(step, "cases", [&](json::Array& cases) -> Result<void> {
      for (size_t j = 0; j < cases.size(); ++j) {
        json::Value& one = cases[j];
        if (!one.is_object()) continue;
        auto c = convert_member(one, "if", [&](json::Value& condition) {
          return convert_conditions(names, condition, fmt::format("{}.cases[{}].if", at, j));
        });
        if (!c) return c;
        c = convert_member_list(one, "then", [&](json::Array& inner) {
          return convert_steps(names, inner, fmt::format("{}.cases[{}].then", at, j));
        });
        if (!c) return c;
      }
      return {};
    });
    if (!r) return r;
    r = convert_member_list(step, "else",
                            [&](json::Array& inner) { return convert_steps(names, inner, fmt::format("{}.else", at)); });
    if (!r) return r;
    r = convert_values(names, step, fmt::format("{}.values", at));
    if (!r) return r;
    // The step's own "key" comes last, so an error in its nested parts is reported before one in
    // the step itself.
    r = convert_rule_item(names, step, at);
    if (!r) return r;
  }
  return {};
}

// The order decides when several members are present: "schedule" wins over "changed", and both
// count by presence alone. "created" must be true, so {"created":false} has no trigger.
std::optional<std::string> trigger_of_when(const json::Value& when) {
  if (!when.is_object()) return std::nullopt;
  if (when.find("schedule") != nullptr) return "schedule";
  if (when.find("changed") != nullptr) return "changed";
  const json::Value* created = when.find("created");
  if (created != nullptr && created->is_bool() && created->as_bool()) return "created";
  return std::nullopt;
}

// Returns whether any model was removed, which strip_models_in uses to write a list back only when
// it changed. The two call each other to reach nested steps.
bool strip_agent_step_models(json::Array& steps) {
  bool removed = false;
  for (json::Value& step : steps) {
    if (!step.is_object()) continue;
    const std::string* op = part_text(step, "op");
    // Only runAgent steps lose "model"; a member of that name in another step stays.
    if (op != nullptr && *op == "runAgent" && step.erase("model")) removed = true;
    if (const json::Value* cases = step.find("cases"); cases != nullptr && cases->is_array()) {
      json::Value list = *cases;
      bool in_cases = false;
      for (json::Value& one : list.as_array()) {
        // The strip runs for each case even after one has reported a removal, so no later case is
        // skipped.
        if (one.is_object() && strip_models_in(one, "then")) in_cases = true;
      }
      if (in_cases) {
        step.set("cases", std::move(list));
        removed = true;
      }
    }
    if (strip_models_in(step, "else")) removed = true;
  }
  return removed;
}

}  // namespace tw::tools
