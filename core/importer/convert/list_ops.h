// Small per-element operations the converters apply to lists and texts inside v1 documents:
// parents of the entries to create, letters-and-digits keys, rewrites of binding-key lists,
// default children of a property's default value, a catalogue property's bindings by
// collection, marker comment members and hex text. Pure, except where a key is resolved through
// the rewriter (which counts unknown keys) or a rewrite is logged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_columns.h"
#include "core/json/value.h"
#include "core/tarnwick-core/commands/entry_commands.h"

namespace tw::importer {

struct KeyRewriter;

// Entry id -> its parent id (none for a top-level record); a later record of the same id wins.
std::unordered_map<std::string, std::optional<std::string>> entry_parent_index(
    const std::vector<core::CreateEntry>& entries);
// The letters and digits of the text, Unicode lower case ("Dark-Blue 2" -> "darkblue2").
std::string alphanumeric_key(std::string_view text);
// One element of the "children" of a v1 default value -> {"collectionId", "icon"?, "values"}.
json::Value convert_default_child(KeyRewriter& keys, const json::Value& child);
// Collection id -> property id for the properties made from one catalogue property; for equal
// collections the later property wins. Every id must be known to the rewriter.
std::map<std::string, std::string, std::less<>> bindings_by_collection(const KeyTables& keys,
                                                                       std::span<const std::string> property_ids);
// Each pair as its key in JSON quotes, ":" and the value's compact text.
std::vector<std::string> json_member_texts(std::span<const std::pair<std::string, json::Value>> members);

}  // namespace tw::importer
