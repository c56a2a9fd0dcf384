// Tags keep their v1 ids, so values and collection tag lists can name them without a mapping;
// an id that v1 names but never defined still needs a tag, or the member would point nowhere.
#include <set>
#include <string>

#include "core/importer/convert/command_builders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"
#include "core/platform/utf8.h"

namespace tw::importer {

V1RowTimes v1_row_times(const ConversionInputs& in, const json::Value& doc) {
  V1RowTimes times{time_column_ms(doc, "created_at"), time_column_ms(doc, "updated_at"),
                   time_column_ms(doc, "deleted_at")};
  // Only a deletion that was read is replaced, so a live row stays live even when the option is
  // set.
  if (times.deleted_at && in.options.deletion_time) times.deleted_at = in.options.deletion_time;
  return times;
}

// Ids that share their first eight characters get the same name; the tags still differ by id.
std::string placeholder_tag_name(std::string_view tag_id) {
  return "Missing tag " + std::string(platform::first_chars(tag_id, 8));
}

// `in` must already hold the tag ids, the tag values and the collection documents, since every
// check for a missing id reads them.
CollectionTags convert_tags(const ConversionInputs& in, ConversionOutputs& out) {
  for (const V1Row& row : v1_table(in, "tags")) {
    const std::string* name = text_member(row.doc, "name");
    const std::string* color = non_empty_text_member(row.doc, "color");
    const V1RowTimes times = v1_row_times(in, row.doc);
    // The times are passed as created, deleted, updated, unlike the field order of V1RowTimes. All
    // three have the same type, so a swap would still compile.
    create_tag_once(out, row.id, name != nullptr ? *name : std::string(),
                    color != nullptr ? std::optional(*color) : std::nullopt, times.created_at, times.deleted_at,
                    times.updated_at);
    record_row_fate(out, "tags", row.id, RowFate::imported());
  }

  // The set makes an id used by many values count once. Its views point into `in.tag_values`,
  // which must not change before the loop below ends.
  std::set<std::string_view> missing;
  for (const auto& [property, ids] : in.tag_values) {
    for (const std::string& id : ids) {
      if (!in.tag_ids.contains(id)) missing.insert(id);
    }
  }
  for (std::string_view id : missing) {
    create_tag_once(out, id, placeholder_tag_name(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    count_note(out, "placeholderTagForMissingTagId");
  }

  CollectionTags tags;
  for (const V1Row& row : v1_table(in, "collection_tag_assignments")) {
    const std::string* collection = non_empty_text_member(row.doc, "collection_id");
    const std::string* tag = non_empty_text_member(row.doc, "tag_id");
    // An assignment without a collection id or a tag id shares this fate with one whose collection
    // is unknown.
    if (collection == nullptr || tag == nullptr || !in.collection_docs.contains(*collection)) {
      record_row_fate(out, "collection_tag_assignments", row.id, RowFate::dropped("collection missing"));
      continue;
    }
    tags[*collection].push_back(*tag);
    // The tag is already in the collection's list, so an id without a row must get a tag here.
    // Several assignments may bring the same id to this call.
    if (!in.tag_ids.contains(*tag)) {
      create_tag_once(out, *tag, placeholder_tag_name(*tag), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    record_row_fate(out, "collection_tag_assignments", row.id, RowFate::converted("collection tags"));
  }
  return tags;
}

}  // namespace tw::importer
