/*
 * Brings one property of an entry to a wanted state from a JSON value, choosing the route by the
 * property's kind. Values are first reduced to texts, and for tags those texts are resolved to tag
 * ids. Other settable kinds are converted to a value row by the core-pure converter. The caller's
 * write and counter are passed through to the step commands, whose yes-or-no answer comes back as
 * the result.
 */
#include "core/tarnwick-core/automations/actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "core/core-pure/value_input.h"
#include "core/json/value.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {
namespace {

constexpr std::string_view kWrongKindFix = "Give the step a value of the property's kind.";

// A kind counts when member_kind_of gives it a member kind; add_or_remove_member uses this as its
// guard before any write.
bool holds_members(PropertyKind kind) { return member_kind_of(kind).has_value(); }

}  // namespace

std::vector<std::string> value_texts(const json::Value& value) {
  std::vector<std::string> out;
  if (value.is_null()) return out;
  if (value.is_string()) {
    out.push_back(value.as_string());
    return out;
  }
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      // A null element gives no text at all, while a nested list stays one text: [1, null, [2, 3]]
      // becomes "1" and "2,3".
      if (element.is_null()) continue;
      out.push_back(element.is_string() ? element.as_string() : value_text(element));
    }
    return out;
  }
  out.push_back(value_text(value));
  return out;
}

Result<bool> set_property_value(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                                const PropertyRow& property, const json::Value& value) {
  switch (property.kind) {
    case PropertyKind::Document:
    case PropertyKind::Grid:
      // Null is turned into the empty text here, before value_text can give it a text of its own.
      return put_document(write, counter, entry_id, property.id, value.is_null() ? std::string() : value_text(value));
    case PropertyKind::Tags: {
      // Every text is resolved (and a missing tag made) before the list is cut to what the
      // property holds, so a single-valued property still gets the later tags created.
      std::vector<std::string> ids;
      for (const std::string& text : value_texts(value)) {
        // The last argument allows creation. A text that resolves to no tag is left out, while an
        // error ends the action with the tags made so far still in the write.
        auto tag = find_or_create_tag(write, counter, property.id, text, true);
        if (!tag) return fail(std::move(tag.error()));
        if (*tag) ids.push_back(std::move(**tag));
      }
      return set_members(write, counter, entry_id, property, std::move(ids));
    }
    case PropertyKind::Relation:
    case PropertyKind::Media:
      // The texts are taken as ids without a lookup. Null gives an empty list, so it takes every
      // member away.
      return set_members(write, counter, entry_id, property, value_texts(value));
    case PropertyKind::Formula:
    case PropertyKind::Children:
      return fail(EngineError::make(ErrorCode::Invalid,
                                    fmt::format("Property \"{}\" is computed; an automation cannot set it.", property.name),
                                    "Point the step at a property that holds a value."));
    default:
      break;
  }
  // The outcome has two layers: an error when the value does not fit the kind, and inside a
  // success either a value or nothing. Nothing leaves `data` as constructed, which clears the
  // property.
  auto converted = pure::value_input_from_json(property.kind, pure_property_of(property), value);
  if (!converted) return fail(EngineError::make(ErrorCode::Invalid, std::move(converted.error()), std::string(kWrongKindFix)));
  ValueData data;
  if (*converted) {
    auto* row = std::get_if<pure::ValueData>(&**converted);
    if (row == nullptr) {
      // The kinds that reach here all store a value row.
      return fail(EngineError::make(ErrorCode::Internal, "Not a value property.",
                                    "This is a bug in the engine. Try again; if it repeats, report it with this message."));
    }
    data = value_data_from_pure(std::move(*row));
  }
  return put_value(write, counter, entry_id, property.id, data);
}

Result<bool> add_or_remove_member(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                                  const PropertyRow& property, const json::Value& value, bool add) {
  if (!holds_members(property.kind)) {
    return fail(EngineError::make(ErrorCode::Invalid, fmt::format("Property \"{}\" holds no tags.", property.name),
                                  "Point the step at a tags property."));
  }
  // The whole value becomes one text, unlike in set_property_value: the list [1, 2] names the
  // single member "1,2", not two members.
  const std::string text = value_text(value);
  std::string member;
  if (property.kind == PropertyKind::Tags) {
    // `add` doubles as the permission to create, so removing an unknown tag finds none and ends as
    // no change.
    auto tag = find_or_create_tag(write, counter, property.id, text, add);
    if (!tag) return fail(std::move(tag.error()));
    if (!*tag) return false;
    member = std::move(**tag);
  } else {
    member = text;
  }
  auto stored = member_ids(write.conn(), entry_id, property.id);
  if (!stored) return fail(std::move(stored.error()));
  const bool there = std::find(stored->begin(), stored->end(), member) != stored->end();
  // Equal flags mean the wanted state holds already: present and adding, or absent and removing.
  // Past this line the command has something to change.
  if (there == add) return false;
  return add ? add_member(write, counter, entry_id, property, member)
             : remove_member(write, counter, entry_id, property, member);
}

}  // namespace tw::core::automations
