// Putting one whole row into its table: one writer per table, each one INSERT statement.
//
// collection, property, entry, tag, global_collection and chat are upserts: a stored row with
// the same id is updated in place, every column but `id` and `created_at` (and an entry's rowid)
// taking the new value, so rows that reference it stay. value, value_member, property_tag,
// document, setting, attachment and chat_message are replaces: the stored row with the same key
// goes whole, its `created_at` included, and the new one takes its place.
//
// The five tables with per-field clocks take them as the `field_hlcs` text (a JSON object of
// field name to clock), stored as given and never parsed here. The writers run on the writer
// connection inside the caller's open write; a failure is a storage EngineError and the row is
// not stored. Nothing here moves an entry between the files: an entry is updated where it is.
//
// Which file: collection, property, tag, property_tag, global_collection and setting live only in
// main.sqlite; value, value_member and document go where their entry is (main when it is
// nowhere); chat, attachment and chat_message go to the side the caller names; a stored entry
// stays on its side and a new one goes where the placement rule puts it (entry_side.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

Result<void> store_collection_row(Connection& conn, const CollectionRow& row, std::string_view field_hlcs);
Result<void> store_property_row(Connection& conn, const PropertyRow& row, std::string_view field_hlcs);
// Gives whether the row was written into locked.sqlite.
Result<bool> store_entry_row(Connection& conn, const EntryRow& row, std::string_view field_hlcs);
Result<void> store_tag_row(Connection& conn, const TagRow& row, std::string_view field_hlcs);
Result<void> store_global_collection_row(Connection& conn, const GlobalCollectionRow& row, std::string_view field_hlcs);
Result<void> store_chat_row(Connection& conn, Side side, const ChatRow& row);
// The value, member and document writers give the file the row was written to.
Result<Side> store_value_row(Connection& conn, const ValueRow& row);
Result<Side> store_value_member_row(Connection& conn, const ValueMemberRow& row);
Result<void> store_property_tag_row(Connection& conn, const PropertyTagRow& row);
// `crdt` is the document's CRDT state; an empty one is stored as a zero-length BLOB, not NULL.
Result<Side> store_document_row(Connection& conn, const DocumentRow& row, std::span<const uint8_t> crdt);
Result<void> store_setting_row(Connection& conn, const SettingRow& row);
Result<void> store_attachment_row(Connection& conn, Side side, const AttachmentRow& row);
Result<void> store_chat_message_row(Connection& conn, Side side, const ChatMessageRow& row);

}  // namespace tw::core
