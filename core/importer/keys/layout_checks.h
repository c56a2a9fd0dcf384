// Three passes over a card layout that has already been through the key rewriting, for the
// repair of layouts an earlier import stored: the ids of the layout's elements, the entries of
// the rules' "elements" objects moved to the ids of the elements they stand for, and the keys
// that are still neither a known property id nor an @-name, each with a note for the person.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/importer/keys/key_rewriter.h"
#include "core/json/value.h"

namespace tw::importer {

using OrderedTexts = std::set<std::string, std::less<>>;

// One key left behind in a layout.
struct KeyNote {
  std::string key;
  std::string note;
  bool operator==(const KeyNote&) const = default;
};

inline constexpr std::string_view kGonePropertyNote = "a property that is gone: the card draws without it";
inline constexpr std::string_view kUnmatchedV1KeyNote = "a v1 key with no match: left as it is";

// Adds the "id" text of every object that also has a "type" (the layout's elements); the values
// under "rules" are not searched.
void collect_element_ids(const json::Value& value, OrderedTexts& ids);

// Moves each entry of a rule's "elements" object whose key is not an element id to the element
// it stands for ("@title" -> "title", else `key_map`), when that element exists and the object
// has no entry for it yet; one "rule element" record per move is appended to `log`.
void repair_rule_elements(json::Value& value, const OrderedTexts& ids,
                          const std::unordered_map<std::string, std::string>& key_map, std::vector<KeyRewrite>& log);

// Notes every key at the layout's property places ("fields" keys, "property", and the strings
// of "empty", "presets", "wrapColumns" and "subEntryColumns") that note_key does not pass.
// Keys under the "fields" of "systemProperties" and "relationFaces" are built-in and never noted.
void note_layout_keys(const json::Value& value, const OrderedTexts& known, std::vector<KeyNote>& notes,
                      std::optional<std::string_view> parent_key = std::nullopt);

// Notes the key unless it is known or an @-name: a UUID-shaped key names a property that is
// gone, any other is a v1 key without a match.
void note_key(const OrderedTexts& known, std::vector<KeyNote>& notes, std::string_view key);

}  // namespace tw::importer
