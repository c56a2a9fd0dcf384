/*
 * Checks the report from both ends: counting from small hand-made copies and from a real SQLite
 * file, then the exact text of the written JSON. The counting tests set up a V1Copy and a tally,
 * build the report and compare whole account records, so an unexpected count in another member
 * fails as well. The writing test fills AccountingReport directly and needs no conversion.
 */
#include "core/importer/convert/accounting_report.h"

#include <gtest/gtest.h>

#include "core/importer/convert/conversion_state.h"
#include "core/importer/source/v1_copy_test_support.h"
#include "core/testing/temp_dir.h"

namespace tw::importer {
namespace {

// A row with the given id and document; its last member stays unset.
V1Row row(std::string id, json::Value doc) { return V1Row{std::move(id), std::move(doc), std::nullopt}; }

// Three agents rows take three paths: row 1 converted, row 2 imported, row 3 never recorded. Fates
// for an unknown row and an unknown table must leave no trace in the report.
TEST(AccountingReport, CountsEveryRowByItsFirstFate) {
  V1Copy v1;
  v1.tables["agents"] = {row("1", json::Object{}), row("2", json::Object{}), row("3", json::Object{})};
  v1.tables["empty_kv"] = {};
  ConversionState state;
  record_row_fate(state, "agents", "1", RowFate::converted("A"));
  // Must change nothing: the expected account below has dropped at 0 and no reasons.
  record_row_fate(state, "agents", "1", RowFate::dropped("second record is discarded"));
  record_row_fate(state, "agents", "2", RowFate::imported());
  record_row_fate(state, "agents", "9", RowFate::imported());  // no such row: never counted
  record_row_fate(state, "other", "1", RowFate::imported());   // no such table
  count_note(state, "pagesCollectionRenamedNotes");

  const AccountingReport report = build_accounting_report(v1, std::move(state.tally));
  // Members not set here are expected to be 0 or empty, and the parts add up: 3 read = 1 imported
  // + 1 converted + 1 unaccounted.
  TableAccount agents;
  agents.read = 3;
  agents.imported = 1;
  agents.converted = 1;
  agents.unaccounted = 1;
  agents.rules = {{"A", 1}};
  EXPECT_EQ(report.tables.at("agents"), agents);
  EXPECT_EQ(report.tables.at("empty_kv"), TableAccount{});
  EXPECT_EQ(report.tables.size(), 2u);
  EXPECT_EQ(report.unaccounted_rows, 1u);
  EXPECT_EQ(report.notes, (std::map<std::string, uint64_t, std::less<>>{{"pagesCollectionRenamedNotes", 1}}));
  EXPECT_EQ(report.version, 1u);
  EXPECT_FALSE(report.source_schema_version.has_value());
  EXPECT_TRUE(report.commands.empty());
  EXPECT_EQ(report.files, FilesAccount{});
  // The documents are empty objects, so neither table gets a fields record.
  EXPECT_TRUE(report.fields.empty());
}

// Mixes values that count (false, 0, a filled text) with ones that do not (empty text, null, empty
// array, empty object), plus a document that is no object.
TEST(AccountingReport, CountsFieldsThatHoldAValueWithTheirFate) {
  V1Copy v1;
  v1.kv["schema_version"] = "7";
  v1.tables["tags"] = {
      row("t1", json::Object{{"name", ""}, {"color", nullptr}, {"is_system", false}, {"mystery", uint64_t{0}}}),
      row("t2", json::Object{{"name", "red"}, {"color", json::Array{}}, {"is_system", true}}),
      row("t3", json::Value("not an object")),
  };
  v1.tables["things"] = {row("x", json::Object{{"mystery", "m"}, {"user_id", "u"}, {"empty", json::Object{}}})};
  AccountingTally tally;
  // Written straight into the tally, keyed by table and row id; the other three rows stay without
  // a fate.
  tally.row_fates[{"tags", "t3"}] = RowFate::dropped("no name");

  const AccountingReport report = build_accounting_report(v1, std::move(tally));
  EXPECT_EQ(report.source_schema_version, "7");
  const auto& tags = report.fields.at("tags");
  EXPECT_FALSE(tags.contains("color"));  // null in one row, an empty array in the other
  // The name is empty in t1 and "red" in t2, hence 1; t3 has no members to count.
  EXPECT_EQ(tags.at("name"), (FieldAccount{1, "kept"}));
  // False in t1 and true in t2 both count, hence 2.
  EXPECT_EQ(tags.at("is_system"), (FieldAccount{2, "dropped: every v2 tag belongs to the user"}));
  EXPECT_EQ(tags.at("mystery"), (FieldAccount{1, "UNACCOUNTED"}));
  const auto& things = report.fields.at("things");
  EXPECT_EQ(things.at("mystery"), (FieldAccount{1, "UNACCOUNTED"}));
  EXPECT_EQ(things.at("user_id"), (FieldAccount{1, "dropped: one file = one user (no user_id in v2)"}));
  EXPECT_FALSE(things.contains("empty"));
  EXPECT_EQ(report.unaccounted_fields, 2u);  // the same unknown field in two tables
  EXPECT_EQ(report.tables.at("tags").reasons, (std::map<std::string, uint64_t, std::less<>>{{"no name", 1}}));
  // t1 and t2 from tags and x from things; t3 has its dropped fate although its document is no
  // object.
  EXPECT_EQ(report.unaccounted_rows, 3u);
}

// Reads a copy from disk and pairs it with an empty tally, so all of its rows come out unaccounted
// while the field fates are still looked up.
TEST(AccountingReport, ReadsTheTestsOwnV1File) {
  tw::testing::TempDir dir;
  test_support::make_v1_file(dir / "v1.sqlite", test_support::kSmallV1);
  auto v1 = read_v1_copy((dir / "v1.sqlite").string());
  ASSERT_TRUE(v1) << v1.error().text();
  const AccountingReport report = build_accounting_report(*v1, AccountingTally{});
  EXPECT_EQ(report.source_schema_version, "7");
  // at() throws for a missing table, so this also shows that a table without rows is listed.
  EXPECT_EQ(report.tables.at("meta").read, 0u);
  EXPECT_EQ(report.tables.at("attachment_blobs").unaccounted, 2u);
  EXPECT_EQ(report.fields.at("tags").at("created_at").fate, "converted: ISO time → UTC ms");
  EXPECT_FALSE(report.fields.at("collections").contains("views"));  // an empty list holds nothing
  EXPECT_EQ(report.fields.at("collections").at("name"), (FieldAccount{1, "kept"}));
}

// Compares the whole text, which pins member order, indentation and the missing final line feed.
// The first part shows that empty maps print as {} and an absent schema version as null.
TEST(AccountingReport, WritesTheReportFileInItsMemberOrder) {
  AccountingReport empty;
  std::string text;
  write_import_report(empty, text);
  EXPECT_EQ(text, R"({
  "version": 1,
  "sourceSchemaVersion": null,
  "tables": {},
  "fields": {},
  "commands": {},
  "notes": {},
  "files": {
    "records": 0,
    "distinct": 0,
    "withBytes": 0,
    "missingBytes": 0
  },
  "unaccountedRows": 0,
  "unaccountedFields": 0
})");

  AccountingReport report;
  report.source_schema_version = "7";
  // Added out of order on purpose of the check: "entries" has to be printed before "entry_values"
  // because the map sorts by key ('i' before 'y').
  report.tables["entry_values"].read = 2;
  report.tables["entry_values"].dropped = 2;
  // Only reasons is filled, so the expected text has "reasons" but no "rules".
  report.tables["entry_values"].reasons = {{"gone", 2}};
  report.tables["entries"].read = 0;
  report.fields["entries"]["name"] = FieldAccount{3, "kept"};
  // "Zeta" precedes "a" because keys are compared by character code, capitals first. The second
  // key needs its quotes and line feed escaped.
  report.notes = {{"Zeta", 1}, {"a \"quoted\"\nnote", 2}};
  // Set by hand although the only field is "kept": the writer has to print the stored total, not
  // derive one.
  report.unaccounted_fields = 1;
  std::string full;
  write_import_report(report, full);
  EXPECT_EQ(full, R"({
  "version": 1,
  "sourceSchemaVersion": "7",
  "tables": {
    "entries": {
      "read": 0,
      "imported": 0,
      "converted": 0,
      "dropped": 0,
      "unaccounted": 0
    },
    "entry_values": {
      "read": 2,
      "imported": 0,
      "converted": 0,
      "dropped": 2,
      "unaccounted": 0,
      "reasons": {
        "gone": 2
      }
    }
  },
  "fields": {
    "entries": {
      "name": {
        "nonEmpty": 3,
        "fate": "kept"
      }
    }
  },
  "commands": {},
  "notes": {
    "Zeta": 1,
    "a \"quoted\"\nnote": 2
  },
  "files": {
    "records": 0,
    "distinct": 0,
    "withBytes": 0,
    "missingBytes": 0
  },
  "unaccountedRows": 0,
  "unaccountedFields": 1
})");
}

}  // namespace
}  // namespace tw::importer
