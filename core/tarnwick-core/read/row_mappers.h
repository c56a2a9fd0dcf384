// The one way a whole stored row becomes its row record: each table (and the log) has a fixed
// column list, and every whole-row read selects exactly that list, in that order, and hands the
// row to the table's mapper, which takes each column by its position in the list.
//
// A mapper gives the record or the first SqliteError of its columns: the statement layer's kinds
// for a wrong storage class, a NULL in a required column or text that is not UTF-8 (with the
// column's true position), and the conversion kind for a JSON column its reader refuses or an
// enumeration name outside its list ("Conversion error from type Text at index: 0, {cause}").
// The one lenient column is chat.mode: an unknown mode reads as no mode. Callers hand the error
// to map_sqlite_error like any other database failure, so an unreadable column is a storage
// error, never an internal one.
//
// The engine-internal columns field_hlc_json and document.vorn are in no list (see row_reads.h).
#pragma once

#include <string_view>

#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr std::string_view kCollectionColumns =
    "id, name, icon, description, banner_json, settings_json, tags_json, ai, hidden, folder, order_key, hlc, "
    "created_at, updated_at, deleted_at";
inline constexpr std::string_view kPropertyColumns =
    "id, collection_id, name, kind, config_json, order_key, hlc, created_at, updated_at, deleted_at";
inline constexpr std::string_view kEntryColumns =
    "id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, all_day, banner_json, ai, hidden, "
    "order_key, hlc, created_at, updated_at, deleted_at";
inline constexpr std::string_view kValueColumns =
    "entry_id, property_id, text, num, date_start, date_end, date_tz, all_day, bool, json, hlc";
inline constexpr std::string_view kValueMemberColumns = "entry_id, property_id, kind, member_id, order_key, hlc";
inline constexpr std::string_view kTagColumns = "id, name, color, hlc, created_at, updated_at, deleted_at";
inline constexpr std::string_view kPropertyTagColumns = "property_id, tag_id, order_key, hlc";
inline constexpr std::string_view kDocumentColumns = "entry_id, property_id, markdown, hlc, updated_at";
inline constexpr std::string_view kGlobalCollectionColumns =
    "id, name, icon, description, banner_json, settings_json, tags_json, order_key, hlc, created_at, updated_at, "
    "deleted_at";
inline constexpr std::string_view kSettingColumns = "key, json, hlc, updated_at";
inline constexpr std::string_view kAttachmentColumns =
    "id, path, name, mime, size, sha256, width, height, description, text, hlc, created_at, updated_at, deleted_at";
inline constexpr std::string_view kChatColumns =
    "id, title, agent_entry_id, incognito, summary, continued_from, hlc, created_at, updated_at, closed_at, "
    "deleted_at, model, effort, mode";
inline constexpr std::string_view kChatMessageColumns =
    "id, chat_id, role, parts_json, meta_json, hlc, created_at, deleted_at";
inline constexpr std::string_view kLogColumns =
    "seq, id, group_id, hlc, actor_kind, actor_name, device_id, origin, entry_id, collection_id, reason_json, "
    "op_json, inverse_json, at";

// The value and member rows as the loaded rows keep them, without their clocks (the reads of
// whole entries for queries never look at them): the lists above less their last column, hlc,
// which the mappers below leave empty.
inline constexpr std::string_view kValueColumnsWithoutHlc =
    "entry_id, property_id, text, num, date_start, date_end, date_tz, all_day, bool, json";
inline constexpr std::string_view kValueMemberColumnsWithoutHlc = "entry_id, property_id, kind, member_id, order_key";
SqlResult<ValueRow> map_value_row_without_hlc(const Row& row);
SqlResult<ValueMemberRow> map_value_member_row_without_hlc(const Row& row);

// Each takes the current row, whose columns are its table's list above in order.
SqlResult<CollectionRow> map_collection_row(const Row& row);
SqlResult<PropertyRow> map_property_row(const Row& row);
SqlResult<EntryRow> map_entry_row(const Row& row);
SqlResult<ValueRow> map_value_row(const Row& row);
SqlResult<ValueMemberRow> map_value_member_row(const Row& row);
SqlResult<TagRow> map_tag_row(const Row& row);
SqlResult<PropertyTagRow> map_property_tag_row(const Row& row);
SqlResult<DocumentRow> map_document_row(const Row& row);
SqlResult<GlobalCollectionRow> map_global_collection_row(const Row& row);
SqlResult<SettingRow> map_setting_row(const Row& row);
SqlResult<AttachmentRow> map_attachment_row(const Row& row);
SqlResult<ChatRow> map_chat_row(const Row& row);
SqlResult<ChatMessageRow> map_chat_message_row(const Row& row);
SqlResult<LogRow> map_log_row(const Row& row);

}  // namespace tw::core
