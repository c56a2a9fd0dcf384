// What only the v1 values tell before any property is made: the companion link and text
// properties, the file counts of image values, the tag values, and whether a "when" date
// property of a calendar is really the entries' own date.
#include <cstdlib>
#include <map>
#include <string>

#include "core/importer/convert/references.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/convert/values.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {

namespace {

bool is_tag_data_type(std::string_view t) {
  return t == "tag" || t == "multi_tag" || t == "global_tag" || t == "global_multi_tag";
}

std::optional<int64_t> first_time(const json::Value& doc, std::string_view key, std::string_view fallback) {
  if (auto t = time_column_ms(doc, key)) return t;
  return time_column_ms(doc, fallback);
}

// A value agrees with its entry when its start is its entry's own time (to the second) and its
// end does not come before it; a value with neither start nor end says nothing against it.
bool value_agrees_with_entry(const ConversionInputs& in, const json::Value& row) {
  const auto start = first_time(row, "datetime_value", "date_value");
  const auto end = first_time(row, "datetime_end_value", "date_end_value");
  if (!start) return !end;
  const std::string* entry_id = text_member(row, "entry_id");
  auto entry = in.entry_docs.find(entry_id != nullptr ? *entry_id : std::string());
  if (entry == in.entry_docs.end()) return false;
  const auto event_at = time_column_ms(*entry->second, "event_at");
  if (!event_at) return false;
  // Both are whole milliseconds of plausible dates; the difference cannot overflow.
  const int64_t apart = *start > *event_at ? *start - *event_at : *event_at - *start;
  return apart <= 999 && (!end || *end >= *start);
}

void note_tag_values(ConversionInputs& in, const std::string& property_id, const json::Value& row) {
  auto& list = in.tag_values[property_id];
  if (const std::string* text = non_empty_text_member(row, "text_value")) list.push_back(*text);
  if (auto items = json_column(row, "json_value"); items && items->is_array()) {
    for (const json::Value& item : items->as_array()) {
      if (item.is_string()) list.push_back(item.as_string());
    }
  }
}

void note_image_values(ConversionInputs& in, const std::string& property_id, const json::Value& row) {
  const std::string* text = text_member(row, "text_value");
  // The same reading of the references as the value conversion, so every reference it sends to
  // the link property finds one made.
  for (const std::string& ref :
       read_file_reference_list(text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt)) {
    if (attachment_id_for_reference(in, ref)) {
      const std::string* entry_id = text_member(row, "entry_id");
      ++in.file_value_counts[{entry_id != nullptr ? *entry_id : std::string(), property_id}];
    } else {
      in.link_property_ids.try_emplace(property_id, import_row_id("link-property", property_id));
    }
  }
}

bool relation_value_carries_text(const json::Value& row) {
  if (non_empty_text_member(row, "text_value") != nullptr) return true;
  const json::Value* raw = row.find("json_value");
  return raw != nullptr && v1_value_has_content(*raw);
}

}  // namespace

bool is_when_date_property(const V1PropertySetting& record) {
  const auto config = json_column(record.document, "config");
  if (!config || !config->is_object()) return false;
  const json::Value* role = config->find("calendar_role");
  if (role == nullptr) role = config->find("calendarRole");
  return role != nullptr && role->is_string() && role->as_string() == "when";
}

void survey_entry_values(ConversionInputs& in, ConversionOutputs& out, KeyTables& keys) {
  std::map<std::string, bool, std::less<>> date_agreement;
  for (const V1Row& row : v1_table(in, "entry_values")) {
    const std::string* setting = non_empty_text_member(row.doc, "property_settings_id");
    if (setting == nullptr) continue;
    auto record = in.settings_by_id.find(*setting);
    if (record == in.settings_by_id.end()) continue;
    const std::string& t = record->second.kind;
    if (is_tag_data_type(t)) {
      note_tag_values(in, *setting, row.doc);
    } else if (t == "image") {
      note_image_values(in, *setting, row.doc);
    } else if (t == "datetime") {
      if (!is_when_date_property(record->second)) continue;
      const bool agrees = value_agrees_with_entry(in, row.doc);
      auto [it, first] = date_agreement.try_emplace(*setting, agrees);
      if (!first) it->second = it->second && agrees;
    } else if (t == "relation") {
      if (relation_value_carries_text(row.doc)) {
        in.text_property_ids.try_emplace(*setting, import_row_id("text-property", *setting));
      }
    }
  }

  auto& special = keys.special_bindings;
  for (const auto& [property_id, agrees] : date_agreement) {
    if (agrees) {
      in.start_end_settings.insert(property_id);
      special.insert_or_assign(property_id, "@date");
    } else {
      count_note(out, "startEndPairKeptAsDateProperty");
    }
  }
  // A "when" property no value speaks against is the entries' date; its v1 values named none.
  std::map<std::string_view, const V1PropertySetting*> by_id;
  for (const auto& [id, record] : in.settings_by_id) by_id.emplace(id, &record);
  for (const auto& [id, record] : by_id) {
    if (record->kind != "datetime" || !is_when_date_property(*record)) continue;
    if (special.contains(std::string(id)) || in.start_end_settings.contains(std::string(id))) continue;
    if (date_agreement.contains(id)) continue;
    in.start_end_settings.emplace(id);
    special.insert_or_assign(std::string(id), "@date");
  }
}

}  // namespace tw::importer
