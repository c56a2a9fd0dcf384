// The fixed list of the thirteen row tables that sync carries between devices, with the form of
// each one's sync key, and the one gate through which a table or schema name reaches SQL text.
//
// Table names arrive as data (a pulled op, a stored tombstone, a queued extra). SQLite cannot
// bind a name as a parameter, so a statement that names a table by text must splice it in: every
// builder of such a statement passes the name through `sql_name` and splices the literal it
// returns, never the caller's text. A name outside the fixed lists (another letter case, a
// schema prefix, an engine table such as sync_state, a newer app's table) gives none, and the
// caller drops what named it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/tarnwick-core/model/enums.h"

namespace tw::core::sync {

// How a synced row's key text is made from its key columns.
enum class SyncKeyForm : uint8_t {
  Id,             // the row's id (collection, tag, property, entry, global_collection, attachment, chat, chat_message)
  SettingKey,     // the setting's key
  PropertyTag,    // property id ":" tag id
  EntryProperty,  // entry id ":" property id (value, document)
  ValueMember,    // entry id ":" property id ":" kind ":" member id (the member id takes the rest)
};

// One synced table. `name` is a literal of this list: the only table text put into SQL.
struct SyncedTable {
  RowTable table;
  std::string_view name;
  SyncKeyForm key_form;
  bool field_clocks;  // keeps per-field clocks in field_hlc_json
  // The key columns in the order the key text joins them (unused slots are empty).
  std::array<std::string_view, 4> key_columns;
};

// The thirteen synced tables in RowTable order.
std::span<const SyncedTable> synced_tables();

// The entry of a table named exactly `name`, or none.
const SyncedTable* find_synced_table(std::string_view name);
// The entry of a table known by its enumeration (always found).
const SyncedTable& synced_table(RowTable table);

// What kind of name a caller wants to splice into SQL text.
enum class SqlNameKind : uint8_t {
  SyncedTable,  // one of the thirteen synced row tables
  Schema,       // "main" or "locked", the two database files of a connection
};

// The one whitelist for names put into SQL text: the fixed literal equal to `name` byte for
// byte in the list of `kind`, or none. The returned view points at static storage.
std::optional<std::string_view> sql_name(SqlNameKind kind, std::string_view name);

}  // namespace tw::core::sync
