// The time zone and the collections: what every later phase must know about collections before
// any of them is converted, and which one becomes Notes.
#include <string>

#include "core/core-pure/view_filters_fold.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {

void read_import_time_zone(ConversionInputs& in) {
  in.import_time_zone = in.options.default_time_zone;
  const auto& rows = v1_table(in, "user_metadata");
  // Only the first row speaks for the person; a zone in a later row is not theirs to give.
  if (rows.empty()) return;
  if (const std::string* zone = non_empty_text_member(rows.front().doc, "timezone")) in.import_time_zone = *zone;
}

void index_collections(ConversionInputs& in, KeyTables& keys) {
  bool chosen = false;
  for (const V1Row& row : v1_table(in, "collections")) {
    in.collection_docs.insert_or_assign(row.id, &row.doc);
    keys.collection_ids.insert(row.id);
    if (const std::string* name = non_empty_text_member(row.doc, "name")) {
      keys.collection_by_name.try_emplace(pure::lower_text(*name), row.id);
    }
    if (chosen) continue;
    const json::Value* is_protected = row.doc.find("is_protected");
    const std::string* body_mode = text_member(row.doc, "body_mode");
    if (is_protected != nullptr && is_protected->is_bool() && is_protected->as_bool() && body_mode != nullptr &&
        *body_mode == "blocks") {
      in.notes_collection_id = row.id;
      in.notes_from_v1 = true;
      chosen = true;
    }
  }
  if (!chosen) {
    in.notes_collection_id = import_row_id("collection", "notes");
    in.notes_from_v1 = false;
  }
}

void run_prepasses(ConversionState& state) {
  reserve_row_fates(state, state);
  read_import_time_zone(state);
  index_collections(state, *state.keys);
  index_property_records(state, *state.keys);
  index_tags(state);
  index_entries(state, *state.keys);
  index_attachments(state);
  survey_entry_values(state, state, *state.keys);
  gather_tag_options(state, state);
  find_relation_pairs(state);
  count_primary_files(state, state);
  reserve_photo_properties(state, state);
}

}  // namespace tw::importer
