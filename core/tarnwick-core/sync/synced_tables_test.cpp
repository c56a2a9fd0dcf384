/*
 * Checks the name gate and the table list. The first test feeds sql_name accepted and refused
 * names for both kinds. The second walks the list and compares each entry with the lookups and
 * with two functions kept elsewhere, then spot-checks single entries.
 */
#include "core/tarnwick-core/sync/synced_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/e2e/row_units.h"

namespace tw::core::sync {
namespace {

TEST(SyncedTablesTest, OnlyTheFixedNamesReachSqlText) {
  struct Case {
    SqlNameKind kind;
    std::string_view name;
    bool taken;
  };
  // A name counts only for its own kind: "main" is refused as a table and "entry" as a schema. The
  // other refusals differ by case, prefix, trailing space or added SQL, or name tables outside the
  // list.
  const Case cases[] = {
      {SqlNameKind::SyncedTable, "entry", true},
      {SqlNameKind::SyncedTable, "value_member", true},
      {SqlNameKind::SyncedTable, "chat_message", true},
      {SqlNameKind::SyncedTable, "Entry", false},
      {SqlNameKind::SyncedTable, "main.entry", false},
      {SqlNameKind::SyncedTable, "entry ", false},
      {SqlNameKind::SyncedTable, "entry; DROP TABLE entry", false},
      {SqlNameKind::SyncedTable, "sqlite_master", false},
      {SqlNameKind::SyncedTable, "sync_state", false},
      {SqlNameKind::SyncedTable, "log", false},
      {SqlNameKind::SyncedTable, "", false},
      {SqlNameKind::SyncedTable, "main", false},
      {SqlNameKind::Schema, "main", true},
      {SqlNameKind::Schema, "locked", true},
      {SqlNameKind::Schema, "temp", false},
      {SqlNameKind::Schema, "Main", false},
      {SqlNameKind::Schema, "entry", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto got = sql_name(c.kind, c.name);
    // Fatal on purpose of order: the checks below it dereference `got` only when a name came back.
    ASSERT_EQ(got.has_value(), c.taken);
    if (got) {
      EXPECT_EQ(*got, c.name);
      // The literal of the list is spliced, never the caller's buffer.
      EXPECT_NE(static_cast<const void*>(got->data()), static_cast<const void*>(c.name.data()));
    }
  }
}

TEST(SyncedTablesTest, EveryRowTableIsListedOnceWithItsKeyForm) {
  EXPECT_EQ(synced_tables().size(), 13U);
  for (const SyncedTable& t : synced_tables()) {
    SCOPED_TRACE(std::string(t.name));
    EXPECT_EQ(t.name, wire_name(t.table));
    // Compares addresses, not contents. The scan returns the first match, so a second entry with
    // the same name would fail here.
    EXPECT_EQ(find_synced_table(t.name), &t);
    EXPECT_EQ(&synced_table(t.table), &t);
    // The end-to-end side keeps its own answer to the same question; the two must not drift.
    EXPECT_EQ(t.field_clocks, table_has_field_clocks(t.name));
  }
  // The loop does not look at key forms or key columns, so a few are pinned by hand.
  EXPECT_EQ(synced_table(RowTable::ValueMember).key_form, SyncKeyForm::ValueMember);
  EXPECT_EQ(synced_table(RowTable::Setting).key_columns[0], "key");
  EXPECT_EQ(synced_table(RowTable::PropertyTag).key_columns[1], "tag_id");
  int with_clocks = 0;
  for (const SyncedTable& t : synced_tables()) with_clocks += t.field_clocks ? 1 : 0;
  // The five are collection, property, entry, tag and global_collection.
  EXPECT_EQ(with_clocks, 5);
  EXPECT_TRUE(synced_table(RowTable::GlobalCollection).field_clocks);
  EXPECT_FALSE(synced_table(RowTable::Document).field_clocks);
}

}  // namespace
}  // namespace tw::core::sync
