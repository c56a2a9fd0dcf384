/*
 * Connects the row records and `ValueData` to the shared JSON layer, and converts between value
 * rows, their payload and their member keys. The row templates have their bodies here rather than
 * in the header, so other sources can link only against the row types instantiated below.
 */
#include "core/tarnwick-core/model/rows.h"

#include "core/tarnwick-core/model/model_json.h"

namespace tw::core {

template <class Row>
json::JsonResult<Row> row_from_json(std::string_view text) {
  return json::from_buffered_text<Row>(text);
}

template <class Row>
void write_row_json(std::string& out, const Row& row) {
  json::write_json(out, row);
}

template <class Row>
std::string row_to_json(const Row& row) {
  return json::to_json(row);
}

template <class Row>
json::Value row_to_value(const Row& row) {
  return json::to_value(row);
}

// Instantiates the four row functions for one record type. A new row type needs its own line in
// the list, otherwise its callers compile but fail to link.
#define TW_ROW(R)                                                       \
  template json::JsonResult<R> row_from_json<R>(std::string_view text); \
  template void write_row_json<R>(std::string & out, const R& row);     \
  template std::string row_to_json<R>(const R& row);                    \
  template json::Value row_to_value<R>(const R& row);

TW_ROW(CollectionRow)
TW_ROW(PropertyRow)
TW_ROW(EntryRow)
TW_ROW(ValueRow)
TW_ROW(ValueMemberRow)
TW_ROW(TagRow)
TW_ROW(PropertyTagRow)
TW_ROW(DocumentRow)
TW_ROW(GlobalCollectionRow)
TW_ROW(SettingRow)
TW_ROW(AttachmentRow)
TW_ROW(ChatRow)
TW_ROW(ChatMessageRow)

#undef TW_ROW

json::JsonResult<ValueData> value_data_from_json(std::string_view text) {
  return json::from_buffered_text<ValueData>(text);
}
void write_value_data_json(std::string& out, const ValueData& data) { json::write_json(out, data); }
std::string value_data_to_json(const ValueData& data) { return json::to_json(data); }
json::Value value_data_to_value(const ValueData& data) { return json::to_value(data); }

ValueData value_row_to_data(const ValueRow& row) {
  // The initialisers are matched by position, so they have to follow the declaration order of
  // `ValueData`. The two dates share a type, and swapping them would still compile.
  return ValueData{row.text, row.num, row.date_start, row.date_end, row.date_tz, row.all_day, row.boolean, row.json};
}

// The strings and the payload are taken by value and moved on, so a caller that moves its
// arguments in avoids copying the text and JSON.
ValueRow value_row_from(std::string entry_id, std::string property_id, ValueData data, std::string hlc) {
  ValueRow row;
  row.entry_id = std::move(entry_id);
  row.property_id = std::move(property_id);
  row.text = std::move(data.text);
  row.num = data.num;
  row.date_start = data.date_start;
  row.date_end = data.date_end;
  row.date_tz = std::move(data.date_tz);
  row.all_day = data.all_day;
  row.boolean = data.boolean;
  row.json = std::move(data.json);
  row.hlc = std::move(hlc);
  return row;
}

std::string value_member_key(const ValueMemberRow& row) {
  const std::string_view kind = wire_name(row.kind);
  std::string key;
  // The 3 is for the colons: "E1:P1:relation:E2" takes 2 + 2 + 8 + 2 + 3 = 17 bytes.
  key.reserve(row.entry_id.size() + row.property_id.size() + kind.size() + row.member_id.size() + 3);
  key.append(row.entry_id).append(1, ':').append(row.property_id).append(1, ':');
  key.append(kind).append(1, ':').append(row.member_id);
  return key;
}

}  // namespace tw::core
