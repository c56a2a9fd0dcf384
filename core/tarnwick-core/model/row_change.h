// The change of one row of one table: put (the row is to exist with exactly these values) or
// delete (the row named by `id` is to go). It is the unit in which every write is logged, undone
// and synced: a command's forward changes are the "rows" of its log operation, its inverse
// changes (newest first) its log line's inverse list.
//
// JSON form: a union tagged by "table" (the SQL table name, "value_member", not "valueMember"),
// with the same three fields in every variant: "op", "id" and "row" (the table's row record, or
// null). Written as {"table":…,"op":…,"id":…,"row":…}, "row" always present. The reader does not
// check that `id` agrees with `row` or that a put has a row: applying the change does.
//
// `id` is the row's key: the row's id; for a setting its key; for a value or a document
// "entryId:propertyId"; for a property tag "propertyId:tagId"; for a value member
// "entryId:propertyId:kind:memberId" (see value_member_key).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core {

// The change of one row of the table whose record is `Row`.
template <class Row>
struct TableChange {
  RowOp op = RowOp::Put;
  std::string id;
  // For a put the row as it is to be stored; for a delete the whole row as it stood, where one
  // is carried.
  std::optional<Row> row;
  bool operator==(const TableChange&) const = default;
};

// Alternatives in the order of RowTable.
struct RowChange
    : std::variant<TableChange<CollectionRow>, TableChange<PropertyRow>, TableChange<EntryRow>, TableChange<ValueRow>,
                   TableChange<ValueMemberRow>, TableChange<TagRow>, TableChange<PropertyTagRow>,
                   TableChange<DocumentRow>, TableChange<GlobalCollectionRow>, TableChange<SettingRow>,
                   TableChange<AttachmentRow>, TableChange<ChatRow>, TableChange<ChatMessageRow>> {
  using Base =
      std::variant<TableChange<CollectionRow>, TableChange<PropertyRow>, TableChange<EntryRow>, TableChange<ValueRow>,
                   TableChange<ValueMemberRow>, TableChange<TagRow>, TableChange<PropertyTagRow>,
                   TableChange<DocumentRow>, TableChange<GlobalCollectionRow>, TableChange<SettingRow>,
                   TableChange<AttachmentRow>, TableChange<ChatRow>, TableChange<ChatMessageRow>>;
  using Base::Base;
  // Copying, moving, destroying and comparing visit every alternative; they are compiled once,
  // in row_change.cpp, rather than in every file that holds a RowChange.
  RowChange() = default;
  RowChange(const RowChange&);
  RowChange(RowChange&&) noexcept;
  RowChange& operator=(const RowChange&);
  RowChange& operator=(RowChange&&) noexcept;
  ~RowChange();
  bool operator==(const RowChange& o) const;
};

// The keys of the rows that have no id of their own: their ids joined by ':', the same texts
// SQL forms with `entry_id || ':' || property_id` (a member's key is value_member_key, rows.h).
// A value's key: entry id ":" property id.
std::string value_row_key(const ValueRow& row);
// The row's first two ids joined by ":": entry id and property id for a document, property id
// and tag id for a property tag.
std::string pair_key(const DocumentRow& row);
std::string pair_key(const PropertyTagRow& row);

RowTable row_change_table(const RowChange& change);
RowOp row_change_op(const RowChange& change);
const std::string& row_change_id(const RowChange& change);
bool row_change_has_row(const RowChange& change);

// A put or a delete of a whole row, its id derived from the row. They cannot fail.
RowChange put_collection_change(CollectionRow row);
RowChange delete_collection_change(CollectionRow row);
RowChange put_property_change(PropertyRow row);
RowChange delete_property_change(PropertyRow row);
RowChange put_entry_change(EntryRow row);
RowChange delete_entry_change(EntryRow row);
RowChange put_value_change(ValueRow row);
RowChange delete_value_change(ValueRow row);
RowChange put_value_member_change(ValueMemberRow row);
RowChange delete_value_member_change(ValueMemberRow row);
RowChange put_tag_change(TagRow row);
RowChange delete_tag_change(TagRow row);
RowChange put_property_tag_change(PropertyTagRow row);
RowChange delete_property_tag_change(PropertyTagRow row);
RowChange put_document_change(DocumentRow row);
RowChange delete_document_change(DocumentRow row);
RowChange put_global_collection_change(GlobalCollectionRow row);
RowChange delete_global_collection_change(GlobalCollectionRow row);
RowChange put_setting_change(SettingRow row);
RowChange delete_setting_change(SettingRow row);
RowChange put_attachment_change(AttachmentRow row);
RowChange delete_attachment_change(AttachmentRow row);
RowChange put_chat_change(ChatRow row);
RowChange delete_chat_change(ChatRow row);
RowChange put_chat_message_change(ChatMessageRow row);
RowChange delete_chat_message_change(ChatMessageRow row);

json::JsonResult<RowChange> row_change_from_text(std::string_view text);
// From a parsed document (keys already unique and sorted), as sync and undo build them.
json::JsonResult<RowChange> row_change_from_value(const json::Value& value);
// A JSON array of row changes; the first that fails fails the list.
json::JsonResult<std::vector<RowChange>> row_changes_from_text(std::string_view text);

void write_row_change_json(std::string& out, const RowChange& change);
std::string row_change_to_json(const RowChange& change);
void write_row_changes_json(std::string& out, const std::vector<RowChange>& changes);
std::string row_changes_to_json(const std::vector<RowChange>& changes);
// The value form: keys sorted, so it prints "id", "op", "row", "table".
json::Value row_change_to_value(const RowChange& change);

}  // namespace tw::core
