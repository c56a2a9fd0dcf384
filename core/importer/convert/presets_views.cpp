// Per-item conversions of presets, views, favourites, theme rows and names. They return v2
// values; binding keys inside presets are resolved within the collection whose entries they
// fill, unknown ones kept and counted under "preset value".
#include "core/importer/convert/presets_views.h"

#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/keys/view_refs.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/v1_time.h"
#include "core/importer/theme/theme_layer.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

namespace {

// A missing or non-object `values` gives an empty map, not a failure. Keys go through rewrite_key
// under `collection_id`, so the same key text can name different properties in different
// collections.
std::map<std::string, json::Value, std::less<>> preset_values(ConversionStep step, const json::Value* values,
                                                              const std::optional<std::string>& collection_id) {
  std::map<std::string, json::Value, std::less<>> out;
  if (values == nullptr || !values->is_object()) return out;
  for (const auto& [key, value] : values->as_object()) {
    // Two v1 keys may resolve to one property; the later one in the object's order then replaces
    // the earlier. With "state" and "status" both bound to p-status, {"state":1,"status":2} ends
    // as p-status = 2.
    out.insert_or_assign(rewrite_key(step.keys, collection_id, key, "preset value"), value);
  }
  return out;
}

// The member under the first key present, or null.
const json::Value* first_present(const json::Value& v, std::string_view a, std::string_view b) {
  // Presence decides, not type: a member under `a` that holds the wrong kind of value still hides
  // the one under `b`.
  const json::Value* found = v.find(a);
  return found != nullptr ? found : v.find(b);
}

// The members convert_presets reads by name. All other members of a v1 preset are moved into its
// behavior, so a field that gets its own handling there must be listed here too.
bool is_preset_field(std::string_view key) {
  return key == "id" || key == "name" || key == "icon" || key == "values" || key == "children" || key == "behavior";
}

// Every character of `text` for which `replace` holds becomes "-".
template <class Pred>
std::string replace_chars(std::string_view text, Pred replace) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::string_view before = text;
    // A successful decode moves `text` past the character, so `before` minus `text` is exactly the
    // bytes it took up.
    auto c = schema::decode_utf8(text);
    if (!c) {
      // A malformed byte is copied unchanged and decoding restarts one byte further on, which
      // keeps the loop advancing and loses no input.
      out.push_back(before.front());
      text = before.substr(1);
      continue;
    }
    if (replace(*c)) {
      out.push_back('-');
    } else {
      out.append(before.substr(0, before.size() - text.size()));
    }
  }
  return out;
}

}  // namespace

// Each element yields one preset, even one that is no object: the number 5 at index 4 becomes
// "preset-4" named "Preset" with no values. Positions in the result therefore match those in the
// input.
std::vector<core::Preset> convert_presets(ConversionStep step, std::string_view collection_id,
                                          std::span<const json::Value> presets) {
  const std::optional<std::string> scope{std::string(collection_id)};
  std::vector<core::Preset> out;
  out.reserve(presets.size());
  for (size_t i = 0; i < presets.size(); ++i) {
    const json::Value& p = presets[i];
    core::Preset preset;
    const std::string* id = text_member(p, "id");
    // Only a missing or non-text id takes the index; an empty text id is kept as it is. The name
    // follows the same rule, while an empty icon counts as none.
    preset.id = id != nullptr ? *id : "preset-" + std::to_string(i);
    const std::string* name = text_member(p, "name");
    preset.name = name != nullptr ? *name : std::string("Preset");
    if (const std::string* icon = non_empty_text_member(p, "icon")) preset.icon = *icon;
    preset.values = preset_values(step, p.find("values"), scope);
    if (const json::Value* children = p.find("children"); children != nullptr && children->is_array()) {
      // A child's value keys are resolved in the child's own collection, so `scope` is not handed
      // on.
      for (const auto& child : children->as_array()) preset.children.push_back(convert_preset_child(step, child));
    }
    // A null behavior counts as absent, which lets the loop below start a fresh object for loose
    // members.
    if (const json::Value* behavior = p.find("behavior"); behavior != nullptr && !behavior->is_null()) {
      preset.behavior = *behavior;
    }
    if (p.is_object()) {
      for (const auto& [key, value] : p.as_object()) {
        // Nulls are skipped before the behavior object is created, so a preset whose extra members
        // are all null gets no behavior. {"open_on_create":true,"skip":null} gives
        // {"openOnCreate":true}.
        if (is_preset_field(key) || value.is_null()) continue;
        if (!preset.behavior) preset.behavior = json::Value(json::Object{});
        if (!preset.behavior->is_object()) break;  // a behavior of another kind takes no members
        preset.behavior->set(camel_case_key(key), value);
      }
    }
    out.push_back(std::move(preset));
  }
  return out;
}

core::PresetChild convert_preset_child(ConversionStep step, const json::Value& child) {
  core::PresetChild out;
  const json::Value* collection = first_present(child, "collection_id", "collectionId");
  // Must be settled before the values are converted, since it is the scope their keys are looked
  // up in. A collection that is not text leaves an empty scope.
  out.collection_id = collection != nullptr && collection->is_string() ? collection->as_string() : std::string();
  const json::Value* preset = first_present(child, "preset_id", "presetId");
  if (preset != nullptr && preset->is_string()) out.preset_id = preset->as_string();
  // Only numbers parsed as unsigned integers count: 3 is taken, while 2.0 and -1 leave the count
  // unset.
  if (const json::Value* count = child.find("count"); count != nullptr && count->kind() == json::Value::Kind::UInt) {
    uint64_t clamped = 0;
    out.count = clamp_v1_number<uint32_t>(count->as_uint(), clamped);
    add_to_note(step.out, kV1NumberClampedNote, clamped);
  }
  out.values = preset_values(step, child.find("values"), std::optional<std::string>(out.collection_id));
  return out;
}

std::vector<core::View> convert_view_list(ConversionStep step, const std::optional<std::string>& collection_id,
                                          std::span<const json::Value> views) {
  std::vector<core::View> out;
  out.reserve(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    // The index runs over all views, including those with an id of their own, so a second view
    // without one is "view-1" even when the first needed no default.
    out.push_back(rewrite_view_refs(step.keys, collection_id, views[i], "view-" + std::to_string(i)));
  }
  return out;
}

json::Value favorite_item(const json::Value& document) {
  // The kind for a missing, non-text or empty type, and for "entry" and "dashboard".
  std::string kind = "entry";
  if (const std::string* type = text_member(document, "item_type")) {
    if (*type == "collection") {
      kind = "collection";
    } else if (*type == "global_view" || *type == "globalCollection") {
      kind = "globalCollection";
    } else if (!type->empty() && *type != "entry" && *type != "dashboard") {
      // An unrecognised type passes through unchanged, so "weird" stays "weird".
      kind = *type;
    }
  }
  const std::string* id = non_empty_text_member(document, "item_id");
  return json::Value(json::Object{{"id", id != nullptr ? json::Value(*id) : json::Value()}, {"kind", json::Value(kind)}});
}

json::Value theme_input_object(const json::Value& document) {
  json::Value out(json::Object{});
  if (!document.is_object()) return out;
  for (const auto& [key, value] : document.as_object()) {
    if (value.is_null() || key == "user_id") continue;
    // A time that parses becomes milliseconds, as "2024-05-01T10:20:30.123Z" becomes
    // 1714558830123. One that does not, such as "soon", falls through and is kept as text.
    if ((key == "created_at" || key == "updated_at") && value.is_string()) {
      if (auto ms = parse_v1_time_ms(value.as_string())) {
        out.set(camel_case_key(key), json::Value(*ms));
        continue;
      }
    }
    out.set(camel_case_key(key), value);
  }
  return out;
}

std::vector<json::Value> theme_inputs(std::span<const V1Row> rows) {
  std::vector<json::Value> out;
  out.reserve(rows.size());
  // A row whose document is no object still gives one result, made from an empty object, so
  // results and rows line up by index.
  for (const V1Row& row : rows) out.push_back(theme_layers_from_v1(theme_input_object(row.doc)));
  return out;
}

std::string clean_file_name(std::string_view name) {
  return replace_chars(name, [](char32_t c) {
    return c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' || c == U'>' ||
           c == U'|';
  });
}

std::string clean_setting_name(std::string_view name) {
  return replace_chars(name, [](char32_t c) {
    // The test sees decoded characters, not bytes, so U+0085, two bytes in UTF-8, becomes a single
    // "-". Unlike in file names, * ? " < > | are left alone.
    return c == U'/' || c == U'\\' || c == U':' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  });
}

}  // namespace tw::importer
