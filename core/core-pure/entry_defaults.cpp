/*
 * Turns default settings and presets into the values a new entry starts with. A setting goes one
 * of two ways: text that default_expr_text accepts is evaluated in the time context and fitted to
 * the property's kind, while any other JSON goes to the reader for given values. Both ways end in
 * the same three outcomes: an error, no value, or a value. resolve_preset handles the "@" fields
 * and unknown keys first and then the properties, turning errors into problems so that one bad
 * setting does not stop the rest.
 */
#include "core/core-pure/entry_defaults.h"

#include <fmt/format.h>

#include <utility>

#include "core/core-pure/formula/default_expressions.h"
#include "core/json/write.h"

namespace tw::pure {
namespace {

// A dynamic default's result as the value to store.
ValueInputResult dynamic_input(const ReadProperty& property, const DynamicDefault& result) {
  const PropertyKind kind = property.row.kind;
  // Text returns early, so normalize_value_data below sees numbers, checkboxes and dates but not
  // computed text.
  if (const auto* text = std::get_if<DefaultText>(&result)) {
    if (kind == PropertyKind::Document || kind == PropertyKind::Grid) return DocumentInput{text->text};
    ValueData data;
    data.text = text->text;
    return data;
  }
  ValueData data;
  if (const auto* number = std::get_if<DefaultNumber>(&result)) {
    data.num = number->number;
  } else if (const auto* checkbox = std::get_if<DefaultCheckbox>(&result)) {
    data.boolean = checkbox->checked;
  } else {
    // The last alternative is taken without a test: another type added to DynamicDefault would
    // make std::get throw here.
    const DefaultDate& date = std::get<DefaultDate>(result);
    data.date_start = date.ms;
    data.all_day = date.all_day;
  }
  // A formula can compute what no command could store (an infinite number, a moment beyond the
  // supported years); the same checks as for given values keep it out.
  std::expected<ValueData, std::string> checked = normalize_value_data(kind, property, std::move(data));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(*checked);
}

bool is_computed(PropertyKind kind) { return kind == PropertyKind::Formula || kind == PropertyKind::Children; }

// "@title" of a preset's values: the title, or a problem.
void read_title(const tw::json::Value& value, const TimeContext& context, PresetValues& out) {
  if (std::optional<std::string> expression = default_expr_text(value)) {
    DefaultExprResult result = check_default_expr(*expression, DefaultTarget::Text, PropertyKind::Text, context);
    if (!result) {
      out.problems.push_back(fmt::format("Title: {}", result.error()));
    } else if (*result) {
      if (const auto* text = std::get_if<DefaultText>(&**result)) out.title = text->text;
    }
    return;
  }
  if (value.is_string()) {
    // An empty string still counts as a title, so out.title then holds "" and is not unset.
    out.title = value.as_string();
  } else if (!value.is_null()) {
    out.problems.push_back(fmt::format("Title: a title must be text, got {}", tw::json::to_text(value)));
  }
}

}  // namespace

ValueInputResult default_input(const ReadProperty& property, const tw::json::Value& value,
                               const TimeContext& context) {
  if (std::optional<std::string> expression = default_expr_text(value)) {
    const DefaultTarget target = date_without_time(property) ? DefaultTarget::DateOnly : DefaultTarget::DateTime;
    DefaultExprResult result = check_default_expr(*expression, target, property.row.kind, context);
    if (!result) return std::unexpected(std::move(result.error()));
    if (!*result) return std::nullopt;
    return dynamic_input(property, **result);
  }
  return value_input_from_json(property.row.kind, property, value);
}

ValueInputResult property_default_input(const ReadProperty& property, const TimeContext& context) {
  if (!property.row.config.default_value) return std::nullopt;
  return default_input(property, *property.row.config.default_value, context);
}

PresetValues resolve_preset(std::span<const ReadProperty* const> properties, const Preset* preset,
                            const std::set<std::string, std::less<>>& given, const TimeContext& context) {
  PresetValues out;
  if (preset != nullptr) {
    if (auto title = preset->values.find("@title"); title != preset->values.end()) {
      read_title(title->second, context, out);
    }
    // An "@icon" that is not a string gives no problem; the preset's own icon is used, as when the
    // key is absent.
    auto icon = preset->values.find("@icon");
    if (icon != preset->values.end() && icon->second.is_string()) {
      out.icon = icon->second.as_string();
    } else {
      out.icon = preset->icon;
    }
    for (const auto& [key, value] : preset->values) {
      if (key.starts_with('@')) {
        if (key != "@icon" && key != "@title") out.problems.push_back(fmt::format("{}: a preset cannot set this field", key));
        continue;
      }
      bool known = false;
      for (const ReadProperty* property : properties) known = known || property->row.id == key;
      if (!known) out.problems.push_back(fmt::format("{}: no such property in this collection", key));
    }
  }

  for (const ReadProperty* property : properties) {
    const PropertyRow& row = property->row;
    // Skipping comes before any evaluation, so a broken default of a given or computed property
    // reports no problem.
    if (given.contains(row.id) || is_computed(row.kind)) continue;
    const tw::json::Value* source = nullptr;
    if (preset != nullptr) {
      if (auto it = preset->values.find(row.id); it != preset->values.end()) source = &it->second;
    }
    // The default is used only when the preset lacks the key. A JSON null in the preset still sets
    // source, and so clears the default.
    if (source == nullptr && row.config.default_value) source = &*row.config.default_value;
    if (source == nullptr) continue;
    // An empty result adds neither a value nor a problem.
    ValueInputResult input = default_input(*property, *source, context);
    if (!input) {
      out.problems.push_back(fmt::format("{}: {}", row.name, input.error()));
    } else if (*input) {
      out.values.emplace_back(row.id, std::move(**input));
    }
  }
  return out;
}

}  // namespace tw::pure
