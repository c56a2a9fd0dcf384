// A v1 theme (one "user_themes" document, keys already camelCase) as a theme layer of the
// current vocabulary, and the layer mapped back to prove the conversion. Both directions are
// pure functions of JSON values, total, and leave their input unchanged. The way back is
// narrower than the way forth: it knows only the v1 vocabulary and drops the rest, so that a
// v1 feature the layer cannot carry makes the round trip differ.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.h"

namespace tw::importer {

// The other side's theme ("otherSide" when an object, else an empty object) and which side
// this theme and its other side are: ("dark", "light") for a "type" of "dark", else the reverse.
struct SideContext {
  json::Value other;
  std::string_view side;
  std::string_view other_side;
};
SideContext side_context(const json::Value& theme);

// {this side: value, other side: the other side's value} when the other side has an object
// under `group` holding `key`; else a copy of value.
json::Value pair_with_other_side(const SideContext& context, std::string_view group, std::string_view key,
                                 const json::Value& value);
// A "checkbox" object with its field names translated (v1 to layer when forward); any other
// part or value copied unchanged.
json::Value map_control_part(std::string_view name, const json::Value& value, bool forward);
// Sets `member` = `value` inside the object under `key` of `object`, first storing an empty
// object there when `key` is missing or holds anything but an object.
void object_entry_set(json::Value& object, std::string_view key, std::string member, json::Value value);
// Makes sure `object` holds an object under `key` (replacing anything else).
void object_entry(json::Value& object, std::string_view key);

json::Value v1_theme_to_layer(const json::Value& theme);

// True for a non-empty object whose keys are all "dark" or "light".
bool is_side_pair(const json::Value& value);
// For a side pair, its value under this side (else the other side) and true; for anything
// else a copy and false. `mode` is the layer's "type" (null pointer when it has none).
std::pair<json::Value, bool> pick_side(const json::Value& value, const json::Value* mode);

json::Value layer_to_v1_theme(const json::Value& layer);

// What the import stores for one v1 theme: the layer when mapping it back gives the theme
// again, else the theme wrapped whole ({"id", "name", "type", "v1": every other field}); for
// an input that is not an object, a copy of it.
json::Value theme_layers_from_v1(const json::Value& theme);
// The theme without a "checkbox.tick" moment that a false "celebration" overrides, and without
// top-level members that are empty objects.
json::Value normalize_tick_moment(const json::Value& theme);

}  // namespace tw::importer
