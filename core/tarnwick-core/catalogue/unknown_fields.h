// The keys of the settings documents that this program does not know. Every settings record
// keeps such keys, with their values, and writes them back, so that a field a newer app stored
// survives; but a change must not add such a key or alter its value. The walks here list the
// kept keys of a document with their paths, and check_unknown_fields compares two lists.
//
// Paths: a kept key is named by itself at the top, else "{prefix}.{key}". A nested record is
// entered under its field name ("titleLayout", "show", "members", "display"); an item of a
// list under the list's name and a tag in brackets: a view, preset or global field by its id,
// a sort or column by its field, a preset child by "{index}:{collection}:{preset}", a filter by
// "{index}:{field}:{op}" and its nested filters as "rules". Example:
// views[v1].filters[0:status:and].rules[1:due:before].extra
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {

struct Banner;
struct CollectionSettings;
struct Filter;
struct GlobalCollectionSettings;
struct MessageMeta;
struct Preset;
struct PropertyConfig;
struct View;

struct UnknownField {
  std::string path;
  json::Value value;
  bool operator==(const UnknownField&) const = default;
};

using UnknownFields = std::vector<UnknownField>;

// The names of the documents in refusals.
inline constexpr std::string_view kCollectionSettingsLabel = "collection settings";
inline constexpr std::string_view kBannerLabel = "banner";
inline constexpr std::string_view kPropertyConfigLabel = "property config";
inline constexpr std::string_view kGlobalCollectionSettingsLabel = "global collection settings";
inline constexpr std::string_view kMessageMetaLabel = "message meta";

// Each appends the kept keys of its record (its own first, in key order, then those of its
// nested records in field order) to `out`. `prefix` is the record's path, empty at the top.
void unknown_fields_collection_settings(const CollectionSettings& settings, std::string_view prefix, UnknownFields& out);
void unknown_fields_view(const View& view, std::string_view prefix, UnknownFields& out);
void unknown_fields_preset(const Preset& preset, std::string_view prefix, UnknownFields& out);
void unknown_fields_global_collection_settings(const GlobalCollectionSettings& settings, std::string_view prefix,
                                               UnknownFields& out);
void unknown_fields_property_config(const PropertyConfig& config, std::string_view prefix, UnknownFields& out);
void unknown_fields_banner(const Banner& banner, std::string_view prefix, UnknownFields& out);
void unknown_fields_message_meta(const MessageMeta& meta, std::string_view prefix, UnknownFields& out);
// `list_path` is the path of the list itself ("views[v1].filters"); its items are
// "{list_path}[{tag}]", their nested filters "{item}.rules[{tag}]", to any depth.
void unknown_fields_filters(const std::vector<Filter>& filters, std::string_view list_path, UnknownFields& out);

// The paths of the kept keys that a change of a property config or a view brings in: every kept
// key of `fresh` (walked with the empty prefix, in walk order) unless `stored` held the same path
// with an equal value. `stored` is null when there was no document before (a new view). Values
// are equal as JSON: the integer 1, the float 1.0 and the text "1" all differ. Keys that the
// change removes are never listed. The write tools refuse a change whose list is not empty,
// naming its first path.
std::vector<std::string> new_unknown_config_keys(const PropertyConfig& fresh, const PropertyConfig* stored);
std::vector<std::string> new_unknown_view_keys(const View& fresh, const View* stored);

// Refuses `fresh` (the kept keys of a new document) when one of them is not in `stored` (those
// of the document it replaces) with the same path and an equal value, naming the first such
// path: invalid, "The {label} does not fit: unknown field `{path}`.". Values are equal as JSON
// (1 and 1.0 differ, objects compare as maps).
Result<void> check_unknown_fields(std::string_view label, const UnknownFields& fresh, const UnknownFields& stored);

}  // namespace tw::core
