// The v1 property bindings as the properties they become. v1 bound one catalogue property to
// many collections; every binding becomes a property of its own, under the binding's id, so the
// lookups here are what lets a v1 key find the property of the right collection.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/core-pure/view_filters_fold.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {

V1PropertySetting property_record_from_v1(const V1Row& settings_row, const json::Value* catalogue_doc) {
  const json::Value& doc = settings_row.doc;
  V1PropertySetting record;
  record.id = settings_row.id;
  if (const std::string* c = text_member(doc, "collection_id")) record.collection_id = *c;
  const std::string* data_type = catalogue_doc != nullptr ? non_empty_text_member(*catalogue_doc, "data_type") : nullptr;
  record.kind = data_type != nullptr ? *data_type : "text";

  const std::string* binding_key = text_member(doc, "binding_key");
  const std::string* name = non_empty_text_member(doc, "custom_display_name");
  if (name == nullptr && catalogue_doc != nullptr) name = non_empty_text_member(*catalogue_doc, "name");
  if (name == nullptr && binding_key != nullptr && !binding_key->empty()) name = binding_key;
  record.name = name != nullptr ? *name : "Property";

  record.deleted_at = time_column_ms(doc, "deleted_at");
  if (!record.deleted_at && catalogue_doc != nullptr) record.deleted_at = time_column_ms(*catalogue_doc, "deleted_at");
  record.position = v1_whole_number(doc.find("display_order")).value_or(0);
  record.document = doc;
  if (catalogue_doc != nullptr) record.catalogue_document = *catalogue_doc;
  return record;
}

void index_property_records(ConversionInputs& in, KeyTables& keys) {
  std::unordered_map<std::string_view, const json::Value*> catalogue;
  for (const V1Row& row : v1_table(in, "properties")) catalogue.insert_or_assign(row.id, &row.doc);

  for (const V1Row& row : v1_table(in, "property_settings")) {
    const std::string* catalogue_id = non_empty_text_member(row.doc, "property_id");
    const json::Value* catalogue_doc = nullptr;
    if (catalogue_id != nullptr) {
      auto it = catalogue.find(*catalogue_id);
      if (it != catalogue.end()) catalogue_doc = it->second;
    }
    V1PropertySetting record = property_record_from_v1(row, catalogue_doc);
    const std::string& id = record.id;
    keys.property_collection.insert_or_assign(id, record.collection_id);
    if (const std::string* key = non_empty_text_member(row.doc, "binding_key")) {
      keys.binding_by_collection.insert_or_assign(ScopedKey{record.collection_id, *key}, id);
    }
    if (catalogue_id != nullptr) {
      keys.catalog_binding.try_emplace(ScopedKey{record.collection_id, *catalogue_id}, id);
      keys.catalog_properties[*catalogue_id].push_back(id);
      in.catalogue_bindings[*catalogue_id].push_back(id);
    }
    if (record.kind == "title") keys.special_bindings.insert_or_assign(id, "@title");
    // A repeated id replaces its record; listing it twice would make the property twice.
    if (auto earlier = in.settings_by_id.find(id); earlier != in.settings_by_id.end()) {
      std::erase(in.settings_by_collection[earlier->second.collection_id], id);
    }
    in.settings_by_collection[record.collection_id].push_back(id);
    in.settings_by_id.insert_or_assign(id, std::move(record));
  }

  // Collections in ascending id, each in property order: the first property of a name keeps it.
  for (auto& [collection_id, ids] : in.settings_by_collection) {
    sort_in_setting_order(in, ids);
    for (const std::string& id : ids) {
      std::string name = pure::lower_text(in.settings_by_id.at(id).name);
      keys.property_by_name.try_emplace(ScopedKey{collection_id, name}, id);
      keys.property_names.insert_or_assign(id, std::move(name));
    }
  }
}

}  // namespace tw::importer
