/*
 * Holds the fixed table and schema names and answers lookups from them. A lookup by RowTable
 * indexes the list, while a lookup by text scans it for an exact match. sql_name builds on that
 * scan and hands back the list's own text. Everything is constant, so returned pointers,
 * references and views stay valid for the whole run.
 */
#include "core/tarnwick-core/sync/synced_tables.h"

namespace tw::core::sync {
namespace {

using enum SyncKeyForm;

// In RowTable order, so that synced_table(RowTable) is an index.
constexpr std::array<SyncedTable, 13> kSyncedTableList = {{
    {RowTable::Collection, "collection", Id, true, {"id"}},
    {RowTable::Property, "property", Id, true, {"id"}},
    {RowTable::Entry, "entry", Id, true, {"id"}},
    {RowTable::Value, "value", EntryProperty, false, {"entry_id", "property_id"}},
    {RowTable::ValueMember, "value_member", ValueMember, false, {"entry_id", "property_id", "kind", "member_id"}},
    {RowTable::Tag, "tag", Id, true, {"id"}},
    {RowTable::PropertyTag, "property_tag", PropertyTag, false, {"property_id", "tag_id"}},
    {RowTable::Document, "document", EntryProperty, false, {"entry_id", "property_id"}},
    {RowTable::GlobalCollection, "global_collection", Id, true, {"id"}},
    {RowTable::Setting, "setting", SettingKey, false, {"key"}},
    {RowTable::Attachment, "attachment", Id, false, {"id"}},
    {RowTable::Chat, "chat", Id, false, {"id"}},
    {RowTable::ChatMessage, "chat_message", Id, false, {"id"}},
}};

constexpr bool list_follows_row_table_order() {
  for (size_t i = 0; i < kSyncedTableList.size(); ++i) {
    if (static_cast<size_t>(kSyncedTableList[i].table) != i) return false;
  }
  return true;
}
// Stops the build when an entry is out of place; a dropped last entry fails too, as its zeroed
// slot would hold 0 at index 12.
static_assert(list_follows_row_table_order());

constexpr std::array<std::string_view, 2> kSchemaNames = {"main", "locked"};

}  // namespace

std::span<const SyncedTable> synced_tables() { return kSyncedTableList; }

const SyncedTable* find_synced_table(std::string_view name) {
  for (const SyncedTable& t : kSyncedTableList) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Relies on the order asserted above; at() throws for a value past the list instead of reading
// beyond it.
const SyncedTable& synced_table(RowTable table) { return kSyncedTableList.at(static_cast<size_t>(table)); }

std::optional<std::string_view> sql_name(SqlNameKind kind, std::string_view name) {
  switch (kind) {
    case SqlNameKind::SyncedTable:
      // Returns the entry's name and not the argument: the bytes are equal, but the view no longer
      // depends on the caller's buffer.
      if (const SyncedTable* t = find_synced_table(name)) return t->name;
      return std::nullopt;
    case SqlNameKind::Schema:
      for (std::string_view s : kSchemaNames) {
        if (s == name) return s;
      }
      return std::nullopt;
  }
  // Reached only by a `kind` value outside the enumerators, since both cases return.
  return std::nullopt;
}

}  // namespace tw::core::sync
