/*
 * Turns an entry spec into a created entry with its properties filled. create_entry runs the
 * createEntry command, then goes through the values, the blocks, the category name and the timer
 * in that order. The set of property ids in given is carried from one source to the next and
 * decides which properties are still free. Keys beginning with "@" are skipped there, so a title
 * or icon from a value map has to reach the spec through entry_title and entry_icon first.
 */
#include "core/tarnwick-core/automations/create_entry.h"

#include <set>
#include <utility>
#include <variant>

#include "core/core-pure/entry_defaults.h"
#include "core/core-pure/formula/default_expressions.h"
#include "core/core-pure/value_input.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/actions.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {
namespace {

constexpr std::string_view kPresetValueFix = "Fix the preset's value.";

// Folds A to Z alone, so the bytes of non-ASCII letters must match exactly.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The pointer leads into the given vector and lasts as long as that vector is unchanged.
const PropertyRow* property_with_id(const std::vector<PropertyRow>& properties, std::string_view id) {
  for (const PropertyRow& p : properties) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// A value of a property that stores a value row: a default expression evaluated at the entry's
// time, anything else converted as the set action converts it.
Result<bool> put_converted_value(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                                 const PropertyRow& property, const json::Value& value, const pure::TimeContext& env) {
  // Three outcomes: a failed conversion becomes an Invalid error with the preset hint, an empty or
  // non-row result returns false with nothing written, and a value row is stored.
  auto converted = pure::default_input(pure_property_of(property), value, env);
  if (!converted) return fail(EngineError::make(ErrorCode::Invalid, std::move(converted.error()), std::string(kPresetValueFix)));
  if (!*converted) return false;
  auto* row = std::get_if<pure::ValueData>(&**converted);
  if (row == nullptr) return false;
  return put_value(write, counter, entry_id, property.id, value_data_from_pure(std::move(*row)));
}

// The stopwatch value that is running since `start`.
json::Value running_stopwatch(int64_t start) {
  // A null end marks the interval as still running.
  json::Object interval{{"end", json::Value()}, {"start", json::Value(start)}};
  return json::Value(json::Object{{"intervals", json::Value(json::Array{json::Value(std::move(interval))})}});
}

}  // namespace

Result<CreatedEntry> create_entry(OpenWrite& write, CommandCounter& counter, const EntrySpec& spec,
                                  const EntryDate& date, const pure::TimeContext& env) {
  CreatedEntry out;
  // The id is chosen before the command is built, because the later writes and the returned result
  // all need it.
  out.entry_id = spec.id ? *spec.id : new_row_id_text();

  CreateEntry create;
  create.id = out.entry_id;
  create.collection_id = spec.collection_id;
  create.date = date;
  create.parent_id = spec.parent_id;
  create.order_key = spec.order_key;
  create.title = spec.title;
  create.icon = spec.icon;
  // Set just when wanted, so that the command of a bare spec carries no such key.
  if (spec.skip_default_children) create.skip_default_children = true;
  if (auto r = run_step_command(write, counter, Command(std::move(create))); !r) return fail(std::move(r.error()));

  // Keep this vector alive and unchanged to the end: the property pointers below lead into it.
  auto properties = list_collection_properties(write.conn(), spec.collection_id);
  if (!properties) return fail(std::move(properties.error()));
  const std::string& id = out.entry_id;
  std::set<std::string, std::less<>> given;

  for (const auto& [key, value] : spec.values) {
    // Keys that match no property id are skipped too, without an error; a property's name is not
    // accepted in place of its id.
    if (key.starts_with('@')) continue;
    const PropertyRow* property = property_with_id(*properties, key);
    if (property == nullptr) continue;
    // Starts as a success with nothing written, so the cases that write nothing pass the error
    // check below.
    Result<bool> wrote = false;
    switch (property->kind) {
      // These kinds take the raw value through the set action, so an expression object is not
      // evaluated for them.
      case PropertyKind::Tags:
      case PropertyKind::Relation:
      case PropertyKind::Media:
        wrote = set_property_value(write, counter, id, *property, value);
        break;
      case PropertyKind::Document:
      case PropertyKind::Grid:
        if (value.is_string()) wrote = put_document(write, counter, id, property->id, value.as_string());
        break;
      case PropertyKind::Formula:
      case PropertyKind::Children:
        break;
      default:
        wrote = put_converted_value(write, counter, id, *property, value, env);
        break;
    }
    if (!wrote) return fail(std::move(wrote.error()));
    // Recorded even when nothing was written: a document given the number 7 stays unwritten, yet
    // its block is kept out as well.
    given.insert(property->id);
  }

  for (const auto& [key, value] : spec.blocks) {
    const PropertyRow* property = property_with_id(*properties, key);
    // Only documents are filled from blocks; a block for a grid is dropped.
    if (property == nullptr || property->kind != PropertyKind::Document || given.contains(key) || !value.is_string()) {
      continue;
    }
    if (auto r = put_document(write, counter, id, property->id, value.as_string()); !r) return fail(std::move(r.error()));
    given.insert(property->id);
  }

  if (spec.category_name) {
    const PropertyRow* category = find_category_property(*properties);
    if (category != nullptr && !given.contains(category->id)) {
      auto tag = find_or_create_tag(write, counter, category->id, *spec.category_name, true);
      if (!tag) return fail(std::move(tag.error()));
      // Without a tag the entry is still a success, and category_tag stays empty.
      if (*tag) {
        if (auto r = set_members(write, counter, id, *category, {**tag}); !r) return fail(std::move(r.error()));
        given.insert(category->id);
        // The id is moved out last, after set_members has used it.
        out.category_tag = std::move(**tag);
      }
    }
  }

  if (spec.start_timer) {
    for (const PropertyRow& property : *properties) {
      if (property.kind != PropertyKind::Stopwatch || given.contains(property.id)) continue;
      ValueData running;
      // The stopwatch counts from the entry's own start, not from the time in env.
      running.json = running_stopwatch(date.start);
      if (auto r = put_value(write, counter, id, property.id, running); !r) return fail(std::move(r.error()));
      // Stops after one stopwatch. If none is left, no timer starts and no error is raised.
      break;
    }
  }
  return out;
}

std::optional<std::string> entry_title(const ValueMap& values, std::optional<std::string> fallback,
                                       const pure::TimeContext& env) {
  const auto it = values.find(kTitleFactKey);
  if (it == values.end()) return fallback;
  const json::Value& value = it->second;
  if (auto expression = pure::default_expr_text(value)) {
    auto result = pure::check_default_expr(*expression, pure::DefaultTarget::Text, PropertyKind::Text, env);
    // The check can fail or give no result; both lead to the fallback, so a broken expression such
    // as "1 +" never fails the creation.
    if (result && *result) {
      if (auto* text = std::get_if<pure::DefaultText>(&**result)) return text->text;
    }
    return fallback;
  }
  if (value.is_string()) return value.as_string();
  return fallback;
}

std::optional<std::string> entry_icon(const ValueMap& values, std::optional<std::string> fallback) {
  const auto it = values.find("@icon");
  // An empty text is still a text and wins over the fallback.
  if (it != values.end() && it->second.is_string()) return it->second.as_string();
  return fallback;
}

const PropertyRow* find_category_property(const std::vector<PropertyRow>& properties) {
  for (const PropertyRow& p : properties) {
    // " CATEGORY " matches after trimming, while "Categories" already fails on its length, 10
    // bytes against 8.
    if (p.kind == PropertyKind::Tags && equals_ascii_ignoring_case(schema::trim_unicode_space(p.name), "category")) {
      return &p;
    }
  }
  return nullptr;
}

}  // namespace tw::core::automations
