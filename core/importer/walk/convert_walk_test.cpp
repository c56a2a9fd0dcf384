/*
 * Runs the walk on small v1 tables held in memory, first whole through convert_v1_rows and then in
 * its two halves. One half runs the phases on a state and looks at the lookups they leave. The
 * other fills a state by hand, with no phase run, so that assembling is checked on known fates,
 * files and keys. The actor that import commands are applied under is checked on its own at the
 * end.
 */
#include "core/importer/walk/convert_walk.h"

#include <gtest/gtest.h>

#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/convert_test_support.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {
namespace {

using test_support::command_texts;
using test_support::v1_of;

// One protected collection with a blocks body and one user time zone are there for the lookups;
// the facts and the skill give the phases rows to turn into commands.
V1Copy small_v1() {
  V1Copy v1 = v1_of({{"memory_facts", {{"f1", R"({"content":"Likes tea"})"}, {"f2", R"({"content":"Runs"})"}}},
                     {"agent_skills", {{"s1", R"({"name":"Plan","body":"Step by step"})"}}},
                     {"collections", {{"c1", R"({"name":"Pages","is_protected":true,"body_mode":"blocks"})"}}},
                     {"user_metadata", {{"u", R"({"timezone":"Europe/Oslo"})"}}}});
  // Comes back as the report's source_schema_version.
  v1.kv["schema_version"] = "7";
  return v1;
}

TEST(WalkDriver, TheResultCountsItsCommandsAndIsTheSameOnEveryRun) {
  const V1Copy v1 = small_v1();
  ConversionResult first = convert_v1_rows(v1, {});
  ConversionResult second = convert_v1_rows(v1, {});
  ASSERT_FALSE(first.commands.empty());
  EXPECT_EQ(command_texts(first.commands), command_texts(second.commands));
  EXPECT_EQ(first.report, second.report);

  // Assembling adds one to an op's count per command, so the counts sum to the number of commands
  // and an op without commands has no entry at all.
  uint64_t counted = 0;
  for (const auto& [op, n] : first.report.commands) {
    EXPECT_GT(n, 0u) << op;
    counted += n;
  }
  EXPECT_EQ(counted, first.commands.size());
  EXPECT_EQ(first.report.source_schema_version, "7");
  EXPECT_EQ(first.report.tables.at("memory_facts").read, 2u);
  EXPECT_EQ(first.report.tables.at("memory_facts").unaccounted, 0u);
  // Without attachments every file figure is 0.
  EXPECT_EQ(first.report.files, FilesAccount{});
  EXPECT_TRUE(first.attachment_files.empty());
}

TEST(WalkDriver, ThePassesRunBeforeTheSteps) {
  const V1Copy v1 = small_v1();
  ConversionState state;
  state.v1 = &v1;
  // Differs from the zone in user_metadata on purpose: finding Europe/Oslo afterwards shows that
  // the v1 zone wins over the default.
  state.options.default_time_zone = "UTC";
  run_conversion_phases(state);
  EXPECT_EQ(state.import_time_zone, "Europe/Oslo");
  EXPECT_EQ(state.notes_collection_id, "c1");
  EXPECT_TRUE(state.notes_from_v1);
}

TEST(WalkDriver, AssemblingGathersFatesFilesAndKeys) {
  const V1Copy v1 = v1_of({{"t", {{"r1", "{}"}, {"r2", "{}"}, {"r3", "{}"}}}});
  ConversionState state;
  state.v1 = &v1;
  // The row r1 gets two fates and ends up counted as dropped, so the later imported fate does not
  // replace the first. The row r3 gets none and is the one unaccounted row.
  record_row_fate(state, "t", "r1", RowFate::dropped("gone"));
  record_row_fate(state, "t", "r1", RowFate::imported());
  record_row_fate(state, "t", "r2", RowFate::converted("changed"));
  // Dropped rows are gathered from the recorded fates, not from the copy, so a row of a table the
  // copy lacks is still listed.
  record_row_fate(state, "other", "x", RowFate::dropped("not in the copy"));
  create_tag_once(state, "tag1", "Red", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  state.entries.push_back(new_entry_record("e1", "c1"));
  // Three records with the digests aa, aa and bb: two distinct files, one record with bytes and
  // two without.
  state.attachment_files = {{"a1", "Attachments/2024-05/a.png", "aa", 3, true},
                            {"a2", "Attachments/2024-05/b.png", "aa", 3, false},
                            {"a3", "Attachments/2024-06/c.png", "bb", 1, false}};
  state.replaced_fields.emplace("collections", "c1", "name");
  state.keys->rewritten_keys.insert("due");

  ConversionResult out = assemble_conversion(state);
  EXPECT_EQ(out.commands.size(), 2u);
  EXPECT_EQ(out.report.commands, (std::map<std::string, uint64_t, std::less<>>{{"createEntry", 1}, {"createTag", 1}}));
  EXPECT_EQ(out.report.files, (FilesAccount{3, 2, 1, 2}));
  EXPECT_EQ(out.attachment_files.size(), 3u);
  using Rows = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ(out.dropped_rows, (Rows{{"other", "x"}, {"t", "r1"}}));
  const TableAccount& t = out.report.tables.at("t");
  EXPECT_EQ(t.dropped, 1u);
  EXPECT_EQ(t.converted, 1u);
  EXPECT_EQ(t.unaccounted, 1u);
  EXPECT_EQ(out.report.unaccounted_rows, 1u);
  EXPECT_EQ(out.replaced_fields, (std::set<ReplacedField>{{"collections", "c1", "name"}}));
  EXPECT_EQ(out.rewritten_keys, (std::set<std::string, std::less<>>{"due"}));
  // The tally is moved into the report, so a state can be assembled only once.
  EXPECT_TRUE(state.tally.row_fates.empty());
}

TEST(WalkDriver, ImportActor) {
  const core::Actor actor = v1_import_actor("laptop", "imp-1");
  EXPECT_EQ(actor.kind, schema::ActorKind::Import);
  EXPECT_EQ(actor.program, "v1 import");
  EXPECT_EQ(actor.device_id, "laptop");
  ASSERT_TRUE(actor.reason.has_value());
  core::Reason want;
  want.import_id = "imp-1";
  EXPECT_EQ(*actor.reason, want);
}

}  // namespace
}  // namespace tw::importer
