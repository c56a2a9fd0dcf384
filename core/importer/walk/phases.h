// The walk's phases that turn v1 rows into commands, in walk order. Each appends to its command
// lists, records the fates of the rows it handles and counts its decisions; none fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/json/value.h"

namespace tw::importer {

// The created, updated and deleted times of a v1 row: non-empty texts that read as v1 times. A
// present deletion takes the options' deletion_time when one is set.
struct V1RowTimes {
  std::optional<int64_t> created_at;
  std::optional<int64_t> updated_at;
  std::optional<int64_t> deleted_at;
};
V1RowTimes v1_row_times(const ConversionState& state, const json::Value& doc);

// "Missing tag " and the first eight characters of the id.
std::string placeholder_tag_name(std::string_view tag_id);

// v1 collection id -> its tag ids in assignment order.
using CollectionTags = std::map<std::string, std::vector<std::string>, std::less<>>;

// "tags" become createTag commands keeping their ids; tag ids the values name but no tag row
// has get placeholder tags (counted "placeholderTagForMissingTagId"); the
// "collection_tag_assignments" of v1 collections give each collection's tags (their unknown tags
// get uncounted placeholders), the others are dropped as "collection missing".
CollectionTags convert_tags(ConversionState& state);

// "collections" become createCollection commands keeping their ids, with their tags taken out of
// `tags`. The Pages collection that becomes Notes is renamed from "Page"/"Pages" (counted
// "pagesCollectionRenamedNotes", its name listed among the replaced fields); without it, v1
// folders that are not the root make the import create Notes with its "Page" property. Notes
// gets a "Children" property unless a property of its own holds child entries.
void convert_collections(ConversionState& state, CollectionTags& tags);

// After the properties exist: each collection's views, card layout, presets and child columns
// with their v1 keys rewritten, as one updateCollection for every collection that gained any
// of them (the Notes collection's settings also show its page tab).
void convert_collection_views(ConversionState& state);

}  // namespace tw::importer
