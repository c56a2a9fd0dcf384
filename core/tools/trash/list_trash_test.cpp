/*
 * Tests what list_trash answers: the words for deleters, kinds and days left, the refusals of
 * wrong arguments, and the items themselves. Apart from the plain word checks, a test changes a
 * seeded account with JSON commands through apply, calls the tool by its name and looks at the
 * JSON that comes back. Where single items matter among several, they are found by id, so their
 * place in the list is not tested. Commands run as the person unless an actor is passed, which is
 * why "You" turns up beside "AI · Ada".
 */
#include "core/tools/trash/list_trash.h"

#include <gtest/gtest.h>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;
namespace t = test_support;

// Key and text as they stand inside the answer's JSON, without braces, so EmptyTrash can splice
// them into a whole expected answer. One changed character in the tool's note fails that test.
constexpr std::string_view kNoteJson =
    R"("note":"Items are deleted for good 30 days after they were deleted. Deleting for good is done by the person, in the app's Trash.")";
// Ids fixed here for what the tests create, so a later command or lookup can name the same entry
// or chat without reading an id back.
constexpr std::string_view kChild1 = "01890000-0000-7000-8000-00000000b001";
constexpr std::string_view kChild2 = "01890000-0000-7000-8000-00000000b002";
constexpr std::string_view kAgents = "01890000-0000-7000-8000-00000000b003";
constexpr std::string_view kAda = "01890000-0000-7000-8000-00000000b004";
constexpr std::string_view kChat = "01890000-0000-7000-8000-00000000b005";
constexpr std::string_view kLoneChat = "01890000-0000-7000-8000-00000000b006";

class ListTrash : public t::SeededAccountTest {
 protected:
  // The items of a listing, or a failure of the test.
  json::Array items(std::string_view args = "{}") {
    // gtest's ASSERT macros do not compile in a function that returns a value, hence EXPECT: a
    // failed call is recorded with its error text and the test goes on with an empty list.
    auto r = call("list_trash", args);
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->find("items")->as_array() : json::Array{};
  }
  // The pointer leads into `list`, so the array must stay in a variable while the result is used.
  // Null means that no item has the id.
  static const json::Value* item(const json::Array& list, std::string_view id) {
    for (const json::Value& i : list) {
      if (i.find("id")->as_string() == id) return &i;
    }
    return nullptr;
  }
};

TEST(ListTrashWords, DeletersDaysAndKinds) {
  using schema::ActorKind;
  // The name shows only for some kinds: "x", "f" and "i" are dropped, while Ai, Mcp and Automation
  // put it after the dot. A name of nothing but spaces counts as none, so {Ai, "  "} gives "AI"
  // without a trailing dot.
  const std::pair<core::DeletedBy, std::string_view> deleters[] = {
      {{ActorKind::User, "x"}, "You"},          {{ActorKind::Ai, "Ada"}, "AI · Ada"},
      {{ActorKind::Ai, "  "}, "AI"},            {{ActorKind::Twk, "twk"}, "twk"},
      {{ActorKind::Mcp, "claude"}, "MCP · claude"}, {{ActorKind::Mcp, ""}, "MCP"},
      {{ActorKind::Folder, "f"}, "Your folder"}, {{ActorKind::Import, "i"}, "Import"},
      {{ActorKind::Automation, "Nightly"}, "Automation · Nightly"},
  };
  for (const auto& [by, want] : deleters) EXPECT_EQ(deleted_by_text(by), want);
  const int64_t now = 1791691200000;
  // The edges of rounding up: 1 ms left is still 1 day, and 30 days less 1 ms is 2,591,999,999 /
  // 86,400,000, just under 30, so it shows as 30.
  EXPECT_EQ(trash_days_left(now + 1, now), 1);
  EXPECT_EQ(trash_days_left(now + 30 * 86400000ll, now), 30);
  EXPECT_EQ(trash_days_left(now + 30 * 86400000ll - 1, now), 30);
  // At the purge instant and 5 ms past it the answer is 0, never a negative count.
  EXPECT_EQ(trash_days_left(now, now), 0);
  EXPECT_EQ(trash_days_left(now - 5, now), 0);
  EXPECT_EQ(shown_trash_kind("globalCollection"), "global_collection");
  EXPECT_EQ(shown_trash_kind("entry"), "entry");
}

TEST_F(ListTrash, EmptyTrash) {
  // The whole answer is compared as text, so an added key or another key order fails here too.
  EXPECT_EQ(call_text("list_trash"), R"({"items":[],"more":false,)" + std::string(kNoteJson) + R"(,"total_in_trash":0})");
}

TEST_F(ListTrash, ArgumentChecks) {
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string_view want;
  };
  // 5.0 is refused although it is whole, and an unknown argument is refused even when it holds
  // null. "globalCollection" is the stored spelling; only the shown one, "global_collection", is
  // accepted.
  const Case cases[] = {
      {"list_trash", R"({"limit":"5"})", R"(invalid: list_trash: "limit" must be integer, not "5". | Pass "limit" as integer.)"},
      {"list_trash", R"({"limit":5.0})", R"(invalid: list_trash: "limit" must be integer, not 5.0. | Pass "limit" as integer.)"},
      {"list_trash", R"({"bogus":null})", R"(invalid: list_trash has no argument "bogus". | Use only these arguments: kind, limit, tz.)"},
      {"list_trash", R"({"kind":"globalCollection"})",
       R"(invalid: list_trash: "kind" cannot be "globalCollection". | Use one of: "entry", "collection", "property", "tag", "global_collection", "chat", "attachment".)"},
      {"list_trash", "[1]",
       R"(invalid: list_trash takes a JSON object of arguments, not [1]. | Pass the arguments as an object, e.g. {"collection": "Runs"}.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_text(c.tool, c.args), c.want) << c.args;
  // item_type is how some agents name kind.
  EXPECT_TRUE(call("list_trash", R"({"item_type":"tag"})"));
}

TEST_F(ListTrash, AnEntryTakesItsSubEntriesAndNamesWhoDeletedIt) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Warm-up","parentId":"{}"}})",
                                 kChild1, t::kRuns, t::kMorningRun),
                     fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Cool-down","parentId":"{}"}})",
                                 kChild2, t::kRuns, t::kMorningRun)}));
  // A second actor deletes the entry, so the answer has to tell its deletion from the tag's, which
  // runs as the person.
  const core::Actor ada = core::Actor::make(schema::ActorKind::Ai, "Ada", std::string(t::kDevice));
  auto deleted = apply({fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", t::kMorningRun)}, ada);
  ASSERT_TRUE(deleted) << deleted.error().text();
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteTag","id":"{}"}})", t::kHard)}));

  json::Array all = items();
  // Four items: the entry, its two sub-entries and the tag. A sub-entry is listed in its own right
  // as well as counted in its parent's took_with_it.
  ASSERT_EQ(all.size(), 4u);
  const json::Value* parent = item(all, t::kMorningRun);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(*parent->find("deleted_by"), json::Value("AI · Ada"));
  EXPECT_EQ(*parent->find("deleted_by_kind"), json::Value("ai"));
  EXPECT_EQ(*parent->find("took_with_it"), json::Value(2));
  EXPECT_EQ(*parent->find("collection"), json::Value("Runs"));
  // Some milliseconds may have passed since the deletion; rounding up keeps the count at 30.
  EXPECT_EQ(*parent->find("days_left"), json::Value(30));
  EXPECT_EQ(*parent->find("restore"), json::Value(fmt::format("restore_item with kind entry and id {}", t::kMorningRun)));
  EXPECT_EQ(*parent->find("name"), json::Value("Morning run"));
  // took_with_it stands only on the entry that was deleted and went_with only on what followed it.
  // The other key is left out, not set to null.
  EXPECT_EQ(parent->find("went_with"), nullptr);
  const json::Value* child = item(all, kChild1);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(*child->find("went_with"), json::Value(t::kMorningRun));
  EXPECT_EQ(child->find("took_with_it"), nullptr);
  const json::Value* tag = item(all, t::kHard);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(*tag->find("deleted_by"), json::Value("You"));
  EXPECT_EQ(*tag->find("kind"), json::Value("tag"));
  EXPECT_EQ(tag->find("collection"), nullptr);
  EXPECT_EQ(tag->find("agent"), nullptr);

  // A page of one still counts what went with the entry.
  auto one = call("list_trash", R"({"kind":"entry","limit":0})");
  ASSERT_TRUE(one);
  // A limit of 0 still gives one item. Three entries match, so "more" is true, and total_in_trash
  // stays 4 because it counts the tag too, whatever kind and limit say.
  EXPECT_EQ(one->find("items")->as_array().size(), 1u);
  EXPECT_EQ(*one->find("more"), json::Value(true));
  EXPECT_EQ(*one->find("total_in_trash"), json::Value(4));
  EXPECT_EQ(items(R"({"limit":2})").size(), 2u);
  EXPECT_EQ(items(R"({"kind":"tag"})").size(), 1u);
  EXPECT_EQ(items(R"({"kind":"chat"})").size(), 0u);
}

TEST_F(ListTrash, GlobalCollectionsPropertiesAndZones) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteGlobalCollection","id":"{}"}})", t::kEverything)}));
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteProperty","id":"{}"}})", t::kAuthor)}));
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteProperty","id":"{}"}})", t::kComment)}));
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteCollection","id":"{}"}})", t::kBooks)}));

  json::Array globals = items(R"({"kind":"global_collection"})");
  ASSERT_EQ(globals.size(), 1u);
  EXPECT_EQ(*globals[0].find("kind"), json::Value("global_collection"));
  EXPECT_EQ(*globals[0].find("restore"),
            json::Value(fmt::format("restore_item with kind global_collection and id {}", t::kEverything)));

  json::Array all = items();
  // A property of a collection that is itself in the Trash has no collection name to show.
  const json::Value* author = item(all, t::kAuthor);
  ASSERT_NE(author, nullptr);
  EXPECT_EQ(author->find("collection"), nullptr);
  const json::Value* comment = item(all, t::kComment);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(*comment->find("collection"), json::Value("Runs"));

  // The zone changes only the deletion time's text.
  json::Array in_vilnius = items(R"({"tz":"Europe/Vilnius"})");
  json::Array in_nowhere = items(R"({"tz":"Nowhere/Unknown"})");
  // An unknown zone is not refused, it lists the same items. The sizes are asserted first because
  // the loop indexes both lists by the same number.
  ASSERT_EQ(in_vilnius.size(), in_nowhere.size());
  for (size_t i = 0; i < in_vilnius.size(); ++i) {
    json::Value a = in_vilnius[i], b = in_nowhere[i];
    EXPECT_TRUE(a.find("deleted_at")->as_string().ends_with(":00")) << json::to_text(a);
    // With the one key that may differ taken out of both copies, the rest of the item can be
    // compared whole.
    a.erase("deleted_at");
    b.erase("deleted_at");
    EXPECT_EQ(a, b);
  }
}

TEST_F(ListTrash, ChatsNameTheirAgent) {
  // The order matters: the collection comes before the entry in it, and the entry before the chat
  // that names it as its agent.
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"createCollection","id":"{}","name":"A-gents"}})", kAgents),
                     fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Ada"}})", kAda, kAgents),
                     fmt::format(R"({{"op":"createChat","id":"{}","title":"Plans","agentEntryId":"{}"}})", kChat, kAda),
                     fmt::format(R"({{"op":"createChat","id":"{}","title":"Loose"}})", kLoneChat)}));
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteChat","id":"{}"}})", kChat)}));
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteChat","id":"{}"}})", kLoneChat)}));
  json::Array chats = items(R"({"kind":"chat"})");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(*item(chats, kChat)->find("agent"), json::Value("Ada"));
  // A chat without an agent keeps the "agent" key with an empty value, whereas the tag in the
  // earlier test has no such key at all.
  EXPECT_EQ(*item(chats, kLoneChat)->find("agent"), json::Value());
}

}  // namespace
}  // namespace tw::tools
