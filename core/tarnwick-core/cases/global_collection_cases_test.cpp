/*
 * Runs the global collection commands as JSON through the whole apply path and compares the stored
 * rows, the log and the refusals with what is expected. Tests seed rows directly when they need a
 * state, apply commands as a chosen actor, and read the row back. Three kinds of actor besides the
 * default one appear, because the importer may set times and reuse ids, and the AI instructions
 * depend on who writes them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/cases/collection_cases_test_support.h"

namespace tw::core {
namespace {

using case_test::CollectionCaseTest;
using case_test::expect_refusal;
using case_test::global_row;
using case_test::Refusal;
using case_test::tag_row;
using schema::ActorKind;

const Actor kGlobalCollectionCasesImport = Actor::make(ActorKind::Import, "", "dev-1");
const Actor kGlobalCollectionCasesAi = Actor::make(ActorKind::Ai, "claude", "dev-1");

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class GlobalCollectionCasesTest : public CollectionCaseTest {};

TEST_F(GlobalCollectionCasesTest, CreateStoresThePayloadAsSent) {
  seed_tag(tag_row("t1", "Red"));
  // An empty name and a banner of another version are stored as sent: only the settings are
  // held to their version.
  auto out = apply_ok({R"({"op":"createGlobalCollection","id":"g1","name":"","banner":{"version":2},"tags":["t1"]})"});
  auto g = global("g1");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "");
  ASSERT_TRUE(g->banner);
  EXPECT_EQ(g->banner->version, 2u);
  // With no settings in the payload the row gets the default ones.
  EXPECT_EQ(g->settings, GlobalCollectionSettings{});
  EXPECT_EQ(g->tags, std::vector<std::string>{"t1"});
  // The table was empty before this create, so the key is the first one handed out.
  EXPECT_EQ(g->order_key, "a0");
  // Both times come from the same write time when the actor is not the importer.
  EXPECT_EQ(g->created_at, g->updated_at);
  // The command's group must have exactly one log line, and its collection_id must be null because
  // a global collection belongs to no collection.
  EXPECT_EQ(one<int64_t>(fmt::format("SELECT count(*) FROM log WHERE group_id = '{}' AND collection_id IS NULL",
                                     out.group)),
            1);
}

// The trashed row holds the largest key, so ignoring the Trash would start again at a0. Both
// creates go in one batch, which also shows that the second sees the first one's row: a9 is
// followed by aA, then aB.
TEST_F(GlobalCollectionCasesTest, OrderKeysFollowTheLargestKeyTrashIncluded) {
  auto trashed = global_row("old", "Old");
  trashed.order_key = "a9";
  trashed.deleted_at = 1'700'000'000'001;
  seed_global(trashed);
  apply_ok({R"({"op":"createGlobalCollection","id":"g1","name":"A"})",
            R"({"op":"createGlobalCollection","id":"g2","name":"B"})"});
  EXPECT_EQ(global("g1")->order_key, "aA");
  EXPECT_EQ(global("g2")->order_key, "aB");
}

// One table covers the refusals of all the commands. The cases can share one seeded database
// because each must leave it as it found it.
TEST_F(GlobalCollectionCasesTest, RefusalsCarryTheirCodeAndTexts) {
  seed_global(global_row("g1", "All"));
  struct Case {
    std::string label;
    Actor actor;
    std::string command;
    Refusal want;
  };
  // The creates use the unused id "n", except the one that needs an id in use. The updates with a
  // bad tag or version name the stored g1, so they get past the lookup and reach the check under
  // test.
  const std::vector<Case> cases = {
      {"times", actor_, R"({"op":"createGlobalCollection","id":"n","name":"N","deletedAt":5})",
       {ErrorCode::NotAllowed, "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.",
        "Leave them out; the engine sets the times."}},
      {"id in use", actor_, R"({"op":"createGlobalCollection","id":"g1","name":"N"})",
       {ErrorCode::AlreadyExists, "A global collection with id g1 exists already.",
        "Make a new id (UUIDv7) for a new item, or use the update command."}},
      {"settings version", actor_,
       R"({"op":"createGlobalCollection","id":"n","name":"N","settings":{"version":2,"members":{"mode":"all"}}})",
       {ErrorCode::Invalid, "The global collection settings has version 2; only version 1 exists.",
        "Set \"version\": 1."}},
      {"unknown tag", actor_, R"({"op":"createGlobalCollection","id":"n","name":"N","tags":["t9"]})",
       case_test::not_found("tag", "t9")},
      {"update missing", actor_, R"({"op":"updateGlobalCollection","id":"g9","name":"N"})",
       case_test::not_found("global collection", "g9")},
      {"update with an unknown tag", actor_, R"({"op":"updateGlobalCollection","id":"g1","tags":["t9"]})",
       case_test::not_found("tag", "t9")},
      {"update settings version", actor_,
       R"({"op":"updateGlobalCollection","id":"g1","settings":{"version":7,"members":{"mode":"all"}}})",
       {ErrorCode::Invalid, "The global collection settings has version 7; only version 1 exists.",
        "Set \"version\": 1."}},
      {"delete missing", actor_, R"({"op":"deleteGlobalCollection","id":"g9"})",
       case_test::not_found("global collection", "g9")},
      {"restore missing", actor_, R"({"op":"restoreGlobalCollection","id":"g9"})",
       case_test::not_found("global collection", "g9")},
  };
  // Taken after the seeding, so any difference later comes from a command that was refused.
  const std::string before = dump();
  for (const auto& c : cases) {
    expect_refusal(apply_error_as(c.actor, {c.command}), c.want, c.label);
    EXPECT_EQ(dump(), before) << c.label;
  }
}

// The two steps depend on each other: the first stores the instructions "x", and the second sends
// settings without them, which counts as clearing a protected value.
TEST_F(GlobalCollectionCasesTest, InstructionsAreTheProtectedPartOfTheSettings) {
  seed_global(global_row("g1", "All"));
  // An AI outside an automation may write them (the batch's permission check judges it).
  auto r = apply_as(kGlobalCollectionCasesAi,
                    {R"({"op":"updateGlobalCollection","id":"g1",)"
                     R"("settings":{"version":1,"members":{"mode":"all"},"aiInstructions":"x"}})"});
  ASSERT_TRUE(r) << r.error().text();
  const Actor folder = Actor::make(ActorKind::Folder, "", "dev-1");
  // Nothing else in these settings differs from what the first step stored, so the refusal can
  // come only from the missing instructions.
  auto e = apply_error_as(
      folder, {R"({"op":"updateGlobalCollection","id":"g1","settings":{"version":1,"members":{"mode":"all"}}})"});
  expect_refusal(e,
                 {ErrorCode::Refused, "The AI instructions is a protected setting; folder cannot change it.",
                  "Leave The AI instructions out of the change. The person changes it in the app."},
                 "folder clears");
}

// The command uses all three forms of an optional field: icon is null and gets cleared,
// description is absent and stays "d", banner has a value and is set.
TEST_F(GlobalCollectionCasesTest, UpdateOfATrashedOneIsAppliedAndKeepsItInTheTrash) {
  auto row = global_row("g1", "All");
  row.icon = "i";
  row.description = "d";
  row.deleted_at = 1'700'000'000'001;
  seed_global(row);
  apply_ok({R"({"op":"updateGlobalCollection","id":"g1","name":"Everything","icon":null,"banner":{"version":1}})"});
  auto g = global("g1");
  EXPECT_EQ(g->name, "Everything");
  EXPECT_FALSE(g->icon);
  EXPECT_EQ(g->description, "d");
  EXPECT_TRUE(g->banner);
  // The update keeps the original time of deletion and does not renew it.
  EXPECT_EQ(g->deleted_at, 1'700'000'000'001);
  EXPECT_GT(g->updated_at, row.updated_at);
}

// The stored row differs from the payload in each field that could be carried over, so the checks
// show which ones are: the order key and the creation time stay, while the description and the
// deletion time are dropped.
TEST_F(GlobalCollectionCasesTest, TheImporterRecreatesAnExistingOne) {
  auto row = global_row("g1", "Old");
  row.order_key = "c";
  row.created_at = 1'600'000'000'000;
  row.deleted_at = 1'650'000'000'000;
  row.description = "stored";
  seed_global(row);
  auto r = apply_as(kGlobalCollectionCasesImport, {R"({"op":"createGlobalCollection","id":"g1","name":"New"})"});
  ASSERT_TRUE(r) << r.error().text();
  auto g = global("g1");
  EXPECT_EQ(g->name, "New");
  // The row is built afresh from the payload, so what the payload leaves out does not survive.
  EXPECT_FALSE(g->description);
  EXPECT_EQ(g->order_key, "c");
  EXPECT_EQ(g->created_at, 1'600'000'000'000);
  EXPECT_EQ(g->updated_at, 1'600'000'000'000);  // the created_at it chose
  EXPECT_FALSE(g->deleted_at);

  // The id g2 is unused, so created_at can come only from the payload and updated_at has to follow
  // it.
  r = apply_as(kGlobalCollectionCasesImport,
               {R"({"op":"createGlobalCollection","id":"g2","name":"N","createdAt":1000})"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(global("g2")->updated_at, 1000);
}

// The batch holds two commands that change something and two that find the row in the asked state
// already. All four must succeed.
TEST_F(GlobalCollectionCasesTest, DeleteAndRestore) {
  seed_global(global_row("g1", "All"));
  auto trashed = global_row("g2", "Old");
  trashed.deleted_at = 1'700'000'000'001;
  seed_global(trashed);
  auto out = apply_ok({R"({"op":"deleteGlobalCollection","id":"g1"})", R"({"op":"deleteGlobalCollection","id":"g2"})",
                       R"({"op":"restoreGlobalCollection","id":"g1"})", R"({"op":"restoreGlobalCollection","id":"g1"})"});
  // g1 went to the Trash and came back; g2 stayed as it was; the repeated restore wrote nothing.
  EXPECT_EQ(rows_written(out.group), 2);
  EXPECT_FALSE(global("g1")->deleted_at);
  // Comparing the whole row shows that the second deletion did not renew deleted_at or updated_at.
  EXPECT_EQ(global("g2"), std::optional<GlobalCollectionRow>(trashed));
}

}  // namespace
}  // namespace tw::core
