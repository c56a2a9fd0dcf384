/*
 * Checks the closing steps of the walk on small hand-built v1 rows: the fates of tables that are
 * not imported, the mention counters and the order of entries. The first three tests fill a
 * ConversionState and call one phase function on it, then read the tally and the records it left.
 * The last one runs convert_v1_rows and reads the finished report. Reasons are spelled out as
 * literals, so rewording one in the table means changing it here.
 */
#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/convert_walk.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {
namespace {

using test_support::note_count;
using test_support::v1_of;

// Only e1 has a text, and it links e2. l1 and l2 are the same pair and count twice, l3 matches
// because "e" begins "e2", and l4 has no target, so just the link prefix is searched: 4 found. l5
// starts from an entry without a text and l6 names e9, which is not linked: 2 not found.
TEST(WalkTablesNotImported, FixedReasonsAndTheMentionCheck) {
  const V1Copy v1 = v1_of({{"users", {{"u1", "{}"}, {"u2", "{}"}}},
                           {"sync_log", {{"s1", "{}"}}},
                           {"entry_links",
                            {{"l1", R"({"from_entry_id":"e1","to_entry_id":"e2"})"},
                             {"l2", R"({"from_entry_id":"e1","to_entry_id":"e2"})"},
                             {"l3", R"({"from_entry_id":"e1","to_entry_id":"e"})"},
                             {"l4", R"({"from_entry_id":"e1"})"},
                             {"l5", R"({"from_entry_id":"e3","to_entry_id":"e2"})"},
                             {"l6", R"({"from_entry_id":"e1","to_entry_id":"e9"})"}}}});
  ConversionState state;
  state.v1 = &v1;
  state.document_texts["e1"] = "See [Two](twk://entry/e2) soon\n";
  drop_tables_not_imported(state, state);
  EXPECT_EQ(*find_row_fate(state.tally, "users", "u2"),
            RowFate::dropped("account record: lives in the account service, not the engine"));
  EXPECT_EQ(*find_row_fate(state.tally, "sync_log", "s1"), RowFate::dropped("plumbing: v1 sync run summaries"));
  EXPECT_EQ(*find_row_fate(state.tally, "entry_links", "l1"),
            RowFate::dropped("derived: mentions are read from the Documents (checked, see notes)"));
  EXPECT_EQ(note_count(state, "mentionPairsFoundInDocuments"), 4u);
  EXPECT_EQ(note_count(state, "mentionPairsNotFoundInDocuments"), 2u);
}

// Both mention counters are 0 here, yet no note may appear: adding zero must not create one.
TEST(WalkTablesNotImported, NoTablesNoCounters) {
  const V1Copy v1 = v1_of({});
  ConversionState state;
  state.v1 = &v1;
  drop_tables_not_imported(state, state);
  EXPECT_TRUE(state.tally.notes.empty());
  EXPECT_TRUE(state.tally.row_fates.empty());
}

// The records go in deepest first. The expected order goes by depth, and top stays ahead of orphan
// as in the input, since neither has a parent among the records.
TEST(WalkEnd, ParentsFirstMissingParentsAndUnresolvedKeys) {
  ConversionState state;
  auto record = [](std::string id, std::optional<std::string> parent) {
    core::CreateEntry e = new_entry_record(std::move(id), "c");
    e.parent_id = std::move(parent);
    return e;
  };
  state.entries = {record("grandchild", "child"), record("child", "top"), record("top", std::nullopt),
                   record("orphan", "nobody")};
  state.keys->unmatched["view column"] = 3;
  end_walk(state);
  std::vector<std::string> order;
  for (const auto& e : state.entries) order.push_back(e.id);
  EXPECT_EQ(order, (std::vector<std::string>{"top", "orphan", "child", "grandchild"}));
  // The unknown parent survives the sort and is reported as one missing parent.
  EXPECT_EQ(state.entries[1].parent_id, "nobody");
  EXPECT_EQ(note_count(state, "entryParentMissingKeptAsSoftReference"), 1u);
  EXPECT_EQ(note_count(state, "unresolvedReference: view column"), 3u);
  EXPECT_EQ(state.tally.notes.size(), 2u);
}

// No phase accounts for "mystery", so its row must surface as unaccounted instead of vanishing,
// while the users row is counted as dropped with its reason.
TEST(WalkEnd, TheWholeWalkAccountsForAccountTablesAndUnknownOnes) {
  V1Copy v1 = v1_of({{"users", {{"u1", "{}"}}}, {"mystery", {{"m1", "{}"}}}});
  v1.kv["schema_version"] = "7";
  ConversionResult out = convert_v1_rows(v1, {});
  const TableAccount& users = out.report.tables.at("users");
  EXPECT_EQ(users.read, 1u);
  EXPECT_EQ(users.dropped, 1u);
  EXPECT_EQ(users.reasons, (std::map<std::string, uint64_t, std::less<>>{
                               {"account record: lives in the account service, not the engine", 1}}));
  EXPECT_EQ(out.report.tables.at("mystery").unaccounted, 1u);
  EXPECT_EQ(out.report.unaccounted_rows, 1u);
  EXPECT_TRUE(out.dropped_rows.contains({"users", "u1"}));
}

}  // namespace
}  // namespace tw::importer
