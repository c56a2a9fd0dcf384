/*
 * Calls the four placement tools on a seeded account and checks their answers against what the
 * engine then holds. read_entry() asks the engine directly, so parent and deleted state are seen
 * without going through the tool under test. Several tests first build a parent and child with
 * move_entry, and the later calls depend on that link.
 */
#include "core/tools/write/place_tools.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"
#include "core/tools/write/write_state_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

class PlaceTools : public SeededAccountTest {
 protected:
  // An error from the engine is passed on, so a test can treat an entry that cannot be read as a
  // result. An EntryQuery is answered with an EntryAnswer; std::get would throw on anything else.
  Result<core::EntryView> read_entry(std::string_view id) {
    auto a = core::host_query(engine(), user_actor(), core::EntryQuery{std::string(id), core::ReadDetail::Detailed});
    if (!a) return fail(std::move(a.error()));
    return std::get<core::EntryAnswer>(*a).entry;
  }
};

TEST_F(PlaceTools, MoveEntryPutsItUnderAParentAnywhereAndBackToTheTop) {
  auto under = call("move_entry", R"({"entry":"Evening run","parent":"Idea"})");
  ASSERT_TRUE(under) << answer_text(under);
  EXPECT_EQ(under->find("entry")->find("parent")->find("id")->as_string(), kIdea);
  auto top = call("move_entry", R"({"entry":"Evening run","parent":null,"order_key":"a5"})");
  ASSERT_TRUE(top) << answer_text(top);
  // The top level shows as no "parent" member, not as a null one.
  EXPECT_EQ(top->find("entry")->find("parent"), nullptr);
  EXPECT_FALSE(read_entry(kEveningRun)->parent);

  // A loop is the engine's to refuse, and nothing moves.
  ASSERT_TRUE(call("move_entry", R"({"entry":"Evening run","parent":"Morning run"})"));
  const std::string before = account_state(engine());
  // Evening run already stands under Morning run, so this move would make each the ancestor of the
  // other.
  EXPECT_FALSE(call("move_entry", R"({"entry":"Morning run","parent":"Evening run"})"));
  EXPECT_EQ(state_diff(before, account_state(engine())), "");
}

TEST_F(PlaceTools, DeleteEntryTakesTheSubEntriesUnlessAskedNotTo) {
  ASSERT_TRUE(call("move_entry", R"({"entry":"Evening run","parent":"Morning run"})"));
  auto gone = call("delete_entry", R"({"entry":"Morning run","with_children":false})");
  ASSERT_TRUE(gone) << answer_text(gone);
  EXPECT_EQ(gone->find("restore")->as_string(),
            fmt::format("restore_item with kind entry and id {} brings it back.", kMorningRun));
  EXPECT_EQ(gone->find("entry")->find("title")->as_string(), "Morning run");
  auto child = read_entry(kEveningRun);
  ASSERT_TRUE(child);
  // With with_children false the child survives its parent and, having lost it, stands at the top
  // level.
  EXPECT_FALSE(child->ref.deleted);
  EXPECT_FALSE(child->parent);

  // The restore text is all an agent needs to bring it back.
  auto back = call("restore_item", fmt::format(R"({{"kind":"entry","id":" {} "}})", kMorningRun));
  ASSERT_TRUE(back) << answer_text(back);
  // The call had a space on each side of the id; the answer must give the bare id.
  EXPECT_EQ(back->find("id")->as_string(), kMorningRun);
  EXPECT_EQ(back->find("kind")->as_string(), "entry");
  EXPECT_FALSE(read_entry(kMorningRun)->ref.deleted);

  // The first delete left Evening run without a parent, so the link is made again before the
  // default delete is tried.
  ASSERT_TRUE(call("move_entry", R"({"entry":"Evening run","parent":"Morning run"})"));
  ASSERT_TRUE(call("delete_entry", R"({"entry":"Morning run"})"));
  auto child_gone = read_entry(kEveningRun);
  // An entry that cannot be read and one marked deleted both count as gone. The error test comes
  // first because the other half reaches into the result.
  EXPECT_TRUE(!child_gone || child_gone->ref.deleted);
}

TEST_F(PlaceTools, RestoreItemSendsTheRestoreOfItsKind) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteGlobalCollection","id":"{}"}})", kEverything)}));
  auto back = call("restore_item", fmt::format(R"({{"kind":"global_collection","id":"{}"}})", kEverything));
  ASSERT_TRUE(back) << answer_text(back);
  auto snap = core::host_snapshot(engine(), user_actor());
  ASSERT_TRUE(snap);
  // Still a single row, now without a deletion time: the collection itself came back and no second
  // one was made beside it.
  ASSERT_EQ(snap->global_collections.size(), 1u);
  EXPECT_EQ(snap->global_collections[0].deleted_at, std::nullopt);
  // The argument check holds the kind to the schema's words, case and all.
  auto capital = call("restore_item", fmt::format(R"({{"kind":"Entry","id":"{}"}})", kMorningRun));
  ASSERT_FALSE(capital);
  // The message has to repeat the refused word, so the caller sees which argument was wrong.
  EXPECT_NE(capital.error().message.find("Entry"), std::string::npos);
}

TEST_F(PlaceTools, DuplicateEntryAnswersWithTheCopyAndTheOriginal) {
  auto copy = call("duplicate_entry", R"({"entry":"Morning run"})");
  ASSERT_TRUE(copy) << answer_text(copy);
  // The id is taken from the answer, as the tool makes it up during the call.
  const std::string copy_id = copy->find("entry")->find("id")->as_string();
  EXPECT_NE(copy_id, kMorningRun);
  EXPECT_EQ(copy->find("copy_of")->find("id")->as_string(), kMorningRun);
  EXPECT_EQ(copy->find("entry")->find("title")->as_string(), "Morning run (1)");
  // The copy carries the original's values, not just its title.
  EXPECT_EQ(json::to_text(*copy->find("entry")->find("values")), R"({"Distance":"5.2 km","Tags":"Easy"})");
}

}  // namespace
}  // namespace tw::tools
