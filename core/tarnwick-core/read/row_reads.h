// Reading one stored row by its key, and the two narrow reads of engine-internal columns.
//
// Every reader selects its table's column list (row_mappers.h, included here for the callers
// that read whole rows themselves) and maps the row with its table's mapper. It runs on the
// connection it is given, inside the caller's transaction if one is open, and prepares its
// statement through the connection's cache, so the caller must hold that connection's mutex.
// A key that no row has gives nothing; every database or column failure is a storage
// EngineError (map_sqlite_error).
//
// The statements name their table without a schema: with locked.sqlite attached, the shared
// tables resolve to the views over both files, so a row is found on either side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

Result<std::optional<CollectionRow>> read_collection_row(Connection& conn, std::string_view id);
Result<std::optional<PropertyRow>> read_property_row(Connection& conn, std::string_view id);
Result<std::optional<EntryRow>> read_entry_row(Connection& conn, std::string_view id);
Result<std::optional<ValueRow>> read_value_row(Connection& conn, std::string_view entry_id,
                                               std::string_view property_id);
Result<std::optional<ValueMemberRow>> read_value_member_row(Connection& conn, std::string_view entry_id,
                                                            std::string_view property_id, MemberKind kind,
                                                            std::string_view member_id);
Result<std::optional<TagRow>> read_tag_row(Connection& conn, std::string_view id);
Result<std::optional<PropertyTagRow>> read_property_tag_row(Connection& conn, std::string_view property_id,
                                                            std::string_view tag_id);
Result<std::optional<DocumentRow>> read_document_row(Connection& conn, std::string_view entry_id,
                                                     std::string_view property_id);
Result<std::optional<GlobalCollectionRow>> read_global_collection_row(Connection& conn, std::string_view id);
Result<std::optional<SettingRow>> read_setting_row(Connection& conn, std::string_view key);
Result<std::optional<AttachmentRow>> read_attachment_row(Connection& conn, std::string_view id);
Result<std::optional<ChatRow>> read_chat_row(Connection& conn, std::string_view id);
Result<std::optional<ChatMessageRow>> read_chat_message_row(Connection& conn, std::string_view id);

// The tags a tags property offers as its options, in their order (order key, then tag id),
// without the tags in the Trash. No privacy rule is applied here.
Result<std::vector<TagRow>> read_tag_options(Connection& conn, std::string_view property_id);

// The tables that keep per-field clocks in field_hlc_json. A closed set, so that the table name
// in the statement never comes from data.
enum class FieldClockTable : uint8_t { Collection, Property, Entry, Tag, GlobalCollection };

// The stored field_hlc_json text of a row, exactly as stored (never parsed), or nothing when no
// row has the id.
Result<std::optional<std::string>> read_field_hlcs(Connection& conn, FieldClockTable table, std::string_view id);

// A document's stored CRDT state, or nothing when there is no such document or its state is
// NULL. A stored value of another class than BLOB is a storage error.
Result<std::optional<Blob>> read_document_crdt(Connection& conn, std::string_view entry_id,
                                               std::string_view property_id);

}  // namespace tw::core
