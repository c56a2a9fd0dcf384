/*
 * Sends the tag commands as JSON text through the write path and checks what they leave in the
 * store. A test seeds rows directly, applies one batch of commands, then reads the rows back or
 * compares a refusal with its expected code and texts. Seeding goes around the commands, so a test
 * can start from states such as a tag that is already in the Trash. The group id a batch returns
 * links the checks: it selects the log lines, counts the written rows and names what an undo takes
 * back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/cases/collection_cases_test_support.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::CollectionCaseTest;
using case_test::expect_refusal;
using case_test::global_row;
using case_test::Refusal;
using case_test::tag_row;
using schema::ActorKind;

const Actor kTagCasesImport = Actor::make(ActorKind::Import, "", "dev-1");

class TagCasesTest : public CollectionCaseTest {};

// A tag's name is neither trimmed nor unique: the spaces around " Red " survive, and t3 may share
// the name of t1.
TEST_F(TagCasesTest, CreateStoresTheNameAsSentAndAllowsTwins) {
  seed_tag(tag_row("t1", "Red"));
  auto out = apply_ok({R"({"op":"createTag","id":"t2","name":" Red ","color":"#f00"})",
                       R"({"op":"createTag","id":"t3","name":"Red"})"});
  auto t = tag("t2");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, " Red ");
  EXPECT_EQ(t->color, "#f00");
  EXPECT_EQ(t->created_at, t->updated_at);
  EXPECT_FALSE(t->deleted_at);
  EXPECT_EQ(tag("t3")->name, "Red");
  // Both creates run in one batch and so share a group, and each leaves its own line. A count of 2
  // shows that neither line names a collection.
  EXPECT_EQ(one<int64_t>(fmt::format("SELECT count(*) FROM log WHERE group_id = '{}' AND collection_id IS NULL",
                                     out.group)),
            2);
}

TEST_F(TagCasesTest, RefusalsCarryTheirCodeAndTexts) {
  seed_tag(tag_row("t1", "Red"));
  // The third argument puts this tag in the Trash, to show that a trashed tag still holds its id
  // against a user's create.
  seed_tag(tag_row("gone", "Old", 1'700'000'000'001));
  struct Case {
    std::string label;
    std::string command;
    Refusal want;
  };
  const Refusal blank{ErrorCode::Invalid, "A tag needs a name.", "Send a non-empty name."};
  // The blank update sends a no-break space, so the blank check has to cover more than the ASCII
  // space.
  const std::vector<Case> cases = {
      {"times", R"({"op":"createTag","id":"n","name":"N","createdAt":5})",
       {ErrorCode::NotAllowed, "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.",
        "Leave them out; the engine sets the times."}},
      {"id in use, in the Trash", R"({"op":"createTag","id":"gone","name":"N"})",
       {ErrorCode::AlreadyExists, "A tag with id gone exists already.",
        "Make a new id (UUIDv7) for a new item, or use the update command."}},
      {"blank name", R"({"op":"createTag","id":"n","name":"  "})", blank},
      {"update to a blank name", R"({"op":"updateTag","id":"t1","name":"\u00a0"})", blank},
      {"update missing", R"({"op":"updateTag","id":"t9","name":"N"})", case_test::not_found("tag", "t9")},
      {"delete missing", R"({"op":"deleteTag","id":"t9"})", case_test::not_found("tag", "t9")},
      {"restore missing", R"({"op":"restoreTag","id":"t9"})", case_test::not_found("tag", "t9")},
  };
  // Taken once for all cases: a refusal leaves the store as it was, so every case starts from this
  // same state.
  const std::string before = dump();
  for (const auto& c : cases) {
    expect_refusal(apply_error({c.command}), c.want, c.label);
    EXPECT_EQ(dump(), before) << c.label;
  }
}

TEST_F(TagCasesTest, TheImporterSetsTimesAndRecreates) {
  // The same createdAt that is refused for a user is accepted from the importer. With no updatedAt
  // sent, updated_at takes the created time, 1000, too.
  auto r = apply_as(kTagCasesImport, {R"({"op":"createTag","id":"t1","name":"Red","createdAt":1000})"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(tag("t1")->created_at, 1000);
  EXPECT_EQ(tag("t1")->updated_at, 1000);

  // The importer may create over an id that exists, here one in the Trash, where a user gets
  // AlreadyExists.
  auto old = tag_row("t2", "Old", 1'650'000'000'000);
  old.created_at = 1'600'000'000'000;
  old.color = "blue";
  seed_tag(old);
  // Sends no color and no times, so the checks below show what a recreate falls back to.
  r = apply_as(kTagCasesImport, {R"({"op":"createTag","id":"t2","name":"New"})"});
  ASSERT_TRUE(r) << r.error().text();
  auto t = tag("t2");
  EXPECT_EQ(t->name, "New");
  // A recreate replaces the content, so the color that was not sent is dropped; an update would
  // have kept it.
  EXPECT_FALSE(t->color);
  // The stored created time outlives the recreate, and updated_at follows it instead of taking the
  // write's time.
  EXPECT_EQ(t->created_at, 1'600'000'000'000);
  EXPECT_EQ(t->updated_at, 1'600'000'000'000);
  EXPECT_FALSE(t->deleted_at);  // out of the Trash
}

TEST_F(TagCasesTest, UpdateOfATrashedTagIsWrittenAndStaysInTheTrash) {
  auto old = tag_row("t1", "Old", 1'700'000'000'001);
  old.color = "blue";
  seed_tag(old);
  apply_ok({R"({"op":"updateTag","id":"t1","name":"New"})"});
  auto t = tag("t1");
  EXPECT_EQ(t->name, "New");
  EXPECT_EQ(t->color, "blue");  // absent keeps
  EXPECT_EQ(t->deleted_at, 1'700'000'000'001);
  // An explicit null clears the color, unlike a color that is left out.
  apply_ok({R"({"op":"updateTag","id":"t1","color":null})"});
  EXPECT_FALSE(tag("t1")->color);
}

// A tag moved to the Trash leaves every tag list, exactly: lists of collections in the Trash
// too, and never a list that only holds a longer id containing the tag's.
TEST_F(TagCasesTest, DeleteTakesTheTagOutOfEveryList) {
  seed_tag(tag_row("t1", "Red"));
  auto a = collection_row("ca", "A");
  // Holds t1 twice, so taking out only the first match would fail; t0 and t2 must keep their
  // order.
  a.tags = {"t0", "t1", "t2", "t1"};
  seed_collection(a);
  auto b = collection_row("cb", "B");
  // The tag is the only element, so the list must end up empty.
  b.tags = {"t1"};
  b.deleted_at = 1'700'000'000'001;
  seed_collection(b);
  auto longer = collection_row("cc", "C");
  longer.tags = {"xt1", "t1x"};
  seed_collection(longer);
  auto g = global_row("ga", "G");
  g.tags = {"t1", "t3"};
  seed_global(g);
  auto g_other = global_row("gb", "H");
  g_other.tags = {"t3"};
  seed_global(g_other);

  // Leaves out the update times, because the undo further down does not put those back.
  const std::string before = dump(UpdateTimes::Left);
  auto out = apply_ok({R"({"op":"deleteTag","id":"t1"})"});
  // The four rows are the tag itself, ca, cb and ga. The lists of cc and gb do not hold t1, so
  // those rows are not written.
  EXPECT_EQ(rows_written(out.group), 4);
  EXPECT_TRUE(tag("t1")->deleted_at);
  EXPECT_EQ(collection("ca")->tags, (std::vector<std::string>{"t0", "t2"}));
  EXPECT_EQ(collection("cb")->tags, std::vector<std::string>{});
  EXPECT_EQ(collection("cb")->deleted_at, 1'700'000'000'001);
  // Compares the whole row, so a rewrite that changed only updated_at would fail as well.
  EXPECT_EQ(collection("cc"), std::optional<CollectionRow>(longer));
  EXPECT_EQ(global("ga")->tags, std::vector<std::string>{"t3"});
  EXPECT_EQ(global("gb"), std::optional<GlobalCollectionRow>(g_other));
  EXPECT_GT(collection("ca")->updated_at, a.updated_at);

  // Undoing the group puts the tag and all three lists back; the four rows keep the delete's time.
  const auto times = update_times();
  undo_ok(out.group);
  EXPECT_EQ(dump(UpdateTimes::Left), before);
  expect_update_times_kept(times);
  // The tag and the collection were written by one command and carry its one time, which the undo
  // leaves on both.
  EXPECT_EQ(tag("t1")->updated_at, collection("ca")->updated_at);
  EXPECT_GT(tag("t1")->updated_at, a.updated_at);

  // Restoring the tag clears its deleted_at only: the lists stay without it.
  apply_ok({R"({"op":"deleteTag","id":"t1"})"});
  out = apply_ok({R"({"op":"restoreTag","id":"t1"})"});
  EXPECT_EQ(rows_written(out.group), 1);
  EXPECT_FALSE(tag("t1")->deleted_at);
  EXPECT_EQ(collection("ca")->tags, (std::vector<std::string>{"t0", "t2"}));
  EXPECT_EQ(global("ga")->tags, std::vector<std::string>{"t3"});
}

TEST_F(TagCasesTest, DeletingATagInTheTrashTouchesNoList) {
  const auto trashed = tag_row("t1", "Red", 1'700'000'000'001);
  seed_tag(trashed);
  seed_tag(tag_row("t2", "Blue"));
  auto c = collection_row("ca", "A");
  c.tags = {"t1"};  // left by another device
  seed_collection(c);
  // Of the three commands only the update writes a row: t1 is in the Trash already and t2 is live
  // already.
  auto out = apply_ok({R"({"op":"deleteTag","id":"t1"})", R"({"op":"restoreTag","id":"t2"})",
                       R"({"op":"updateTag","id":"t2","color":"blue"})"});
  EXPECT_EQ(rows_written(out.group), 1);
  // The tag keeps its first Trash time; a second delete does not move it forward.
  EXPECT_EQ(tag("t1"), std::optional<TagRow>(trashed));
  EXPECT_EQ(collection("ca")->tags, std::vector<std::string>{"t1"});
}

// Ids are matched as whole JSON strings, so an id with characters JSON escapes is found.
TEST_F(TagCasesTest, AnIdWithEscapedCharactersLeavesTheLists) {
  // The id is t, a quote, 1 and a backslash. Within JSON text the quote and the backslash each
  // gain a backslash, so a search for the raw characters would miss it.
  const std::string id = "t\"1\\";
  seed_tag(tag_row(id, "Odd"));
  auto c = collection_row("ca", "A");
  c.tags = {id, "t1"};
  seed_collection(c);
  apply_ok({R"({"op":"deleteTag","id":"t\"1\\"})"});
  EXPECT_EQ(collection("ca")->tags, std::vector<std::string>{"t1"});
}

}  // namespace
}  // namespace tw::core
