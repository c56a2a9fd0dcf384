// The last passes before any command: the options each tag property offers, the relations that
// link one entry to several, and the media properties that hold several files on one entry.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/importer/convert/references.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/v1_time.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {

namespace {

// Turns an absent text into "", so it can serve as a map key or a lookup that finds nothing.
std::string text_or_empty(const json::Value& doc, std::string_view key) {
  const std::string* s = text_member(doc, key);
  return s != nullptr ? *s : std::string();
}

}  // namespace

// Relies on survey_entry_values having filled tag_values. Listed tags come first and tags known
// only from values are appended, so a value never moves a listed option.
void gather_tag_options(ConversionInputs& in, ConversionOutputs& out) {
  // The views point into the v1 rows, which must stay unchanged until the options are copied out
  // below.
  std::map<std::string_view, std::vector<std::pair<int64_t, std::string_view>>> listed;
  for (const V1Row& row : v1_table(in, "tags")) {
    const std::string* setting = non_empty_text_member(row.doc, "property_setting_id");
    if (setting == nullptr) continue;
    // The number only ranks the tag among its property's options; the rank is what is kept.
    if (const json::Value* order = row.doc.find("sort_order"); order != nullptr && !order->is_null()) {
      out.replaced_fields.emplace("tags", row.id, "sort_order");
    }
    // A missing or unreadable order ranks as 0, ahead of 1 and behind -1.
    listed[*setting].emplace_back(v1_whole_number(row.doc.find("sort_order")).value_or(0), row.id);
  }
  for (auto& [setting, tags] : listed) {
    // Pairs compare by order, then id: (1, "b"), (0, "z"), (1, "a") becomes z, a, b.
    std::stable_sort(tags.begin(), tags.end());
    auto& options = in.tag_options_by_setting[std::string(setting)];
    options.clear();
    for (const auto& [order, id] : tags) options.emplace_back(id);
  }
  for (const auto& [property_id, values] : in.tag_values) {
    // This also creates the list for a property that has values but no listed tags.
    auto& options = in.tag_options_by_setting[property_id];
    // The set holds copies because push_back below may move the strings in options.
    std::unordered_set<std::string> present(options.begin(), options.end());
    for (const std::string& tag : values) {
      // Listed a, b with values b, c, c gives a, b, c and a single note, since the second c is
      // already present.
      if (!present.insert(tag).second) continue;
      options.push_back(tag);
      count_note(out, "tagValueNotAmongItsPropertyOptions");
    }
  }
}

// Counts rows, not distinct targets: two live links from one entry to the same target through one
// property already make a pair.
void find_relation_pairs(ConversionInputs& in) {
  std::map<std::pair<std::string, std::string>, uint64_t> live;
  for (const V1Row& row : v1_table(in, "entry_relations")) {
    // Only a deletion time that parses removes the row; other text leaves it live.
    if (time_column_ms(row.doc, "deleted_at")) continue;
    ++live[{text_or_empty(row.doc, "from_entry_id"), text_or_empty(row.doc, "property_settings_id")}];
  }
  for (const auto& [pair, count] : live) {
    if (count < 2) continue;
    in.multi_relation_pairs.insert(pair);
    in.several_link_relation_settings.insert(pair.second);
  }
}

// Adds to the counts that survey_entry_values began from image values, so it must run after it:
// one image value and one primary file on the same entry and property make 2.
void count_primary_files(ConversionInputs& in, ConversionOutputs& out) {
  for (const V1Row& row : v1_table(in, "entry_attachments")) {
    if (const std::string* deleted = non_empty_text_member(row.doc, "deleted_at");
        deleted != nullptr && parse_v1_time_ms(*deleted)) {
      continue;
    }
    const std::string* role = text_member(row.doc, "role");
    if (role == nullptr || *role != "primary") continue;
    const std::string entry_id = text_or_empty(row.doc, "entry_id");
    auto collection = in.entry_collections.find(entry_id);
    if (collection == in.entry_collections.end()) continue;
    std::string property_id;
    if (const std::string* setting = non_empty_text_member(row.doc, "property_settings_id");
        setting != nullptr && in.settings_by_id.contains(*setting)) {
      property_id = *setting;
    } else {
      // A row naming no known property counts towards the photo property of its entry's
      // collection.
      property_id = photo_property_id(in, out, collection->second);
    }
    ++in.file_value_counts[{entry_id, std::move(property_id)}];
  }
  for (const auto& [pair, count] : in.file_value_counts) {
    // The count is per entry, so two entries with one file each do not mark the property.
    if (count >= 2) in.multi_file_image_settings.insert(pair.second);
  }
}

// Unlike the count above, a row without a role takes part here.
void reserve_photo_properties(const ConversionInputs& in, ConversionOutputs& out) {
  for (const V1Row& row : v1_table(in, "entry_attachments")) {
    if (time_column_ms(row.doc, "deleted_at")) continue;
    const std::string* role = text_member(row.doc, "role");
    if (role != nullptr && *role == "body_embed") continue;
    auto collection = in.entry_collections.find(text_or_empty(row.doc, "entry_id"));
    if (collection == in.entry_collections.end()) continue;
    if (const std::string* setting = non_empty_text_member(row.doc, "property_settings_id")) {
      auto record = in.settings_by_id.find(*setting);
      // Naming a property is not enough: it must be an image property whose collection has a row,
      // or the file still needs the photo property.
      if (record != in.settings_by_id.end() && record->second.kind == "image" &&
          in.collection_docs.contains(record->second.collection_id)) {
        continue;
      }
    }
    // Called for the id it leaves in out; the returned value is not needed here.
    photo_property_id(in, out, collection->second);
  }
}

}  // namespace tw::importer
