#include "core/tools/resolve/resolvers.h"

#include <gtest/gtest.h>

#include "core/tools/lib/tool_error.h"
#include "core/tools/testing/tool_engine_fixture.h"

namespace tw::tools {
namespace {

constexpr std::string_view kNotes = "0190a5b2-0000-7000-8000-000000000001";
constexpr std::string_view kNotes2 = "0190a5b2-0000-7000-8000-000000000002";
constexpr std::string_view kRuns = "0190a5b2-0000-7000-8000-000000000003";
constexpr std::string_view kGone = "0190a5b2-0000-7000-8000-000000000004";
constexpr std::string_view kNever = "0190a5b2-0000-7000-8000-00000000000f";
constexpr std::string_view kView = "0190a5b2-0000-7000-8000-0000000000a1";
constexpr std::string_view kMorning = "0190a5b2-0000-7000-8000-0000000000e1";
constexpr std::string_view kRun1 = "0190a5b2-0000-7000-8000-0000000000e2";
constexpr std::string_view kRun2 = "0190a5b2-0000-7000-8000-0000000000e3";

class ResolverTest : public testing::ToolEngineTest {
 public:
  void SetUp() override {
    ToolEngineTest::SetUp();
    seed({
        R"({"op":"createCollection","id":"0190a5b2-0000-7000-8000-000000000001","name":"Notes"})",
        R"({"op":"createCollection","id":"0190a5b2-0000-7000-8000-000000000002","name":"notes"})",
        R"({"op":"createCollection","id":"0190a5b2-0000-7000-8000-000000000003","name":"Runs"})",
        R"({"op":"createCollection","id":"0190a5b2-0000-7000-8000-000000000004","name":"Old"})",
        R"({"op":"createProperty","id":"p-dist","collectionId":"0190a5b2-0000-7000-8000-000000000003","name":"Distance","kind":"number"})",
        R"({"op":"createProperty","id":"p-date","collectionId":"0190a5b2-0000-7000-8000-000000000003","name":"Date","kind":"date"})",
        R"({"op":"createProperty","id":"p-ndist","collectionId":"0190a5b2-0000-7000-8000-000000000001","name":"distance","kind":"text"})",
        R"({"op":"createGlobalCollection","id":"g-all","name":"Everything","settings":{"version":1,"members":{"mode":"exclude","ids":[]}}})",
        R"({"op":"createGlobalCollection","id":"g-none","name":"Nothing","settings":{"version":1,"members":{"mode":"include","ids":[]}}})",
        R"({"op":"createEntry","id":"0190a5b2-0000-7000-8000-0000000000e1","collectionId":"0190a5b2-0000-7000-8000-000000000003","title":"Morning Run"})",
        R"({"op":"createEntry","id":"0190a5b2-0000-7000-8000-0000000000e2","collectionId":"0190a5b2-0000-7000-8000-000000000003","title":"Run"})",
        R"({"op":"createEntry","id":"0190a5b2-0000-7000-8000-0000000000e3","collectionId":"0190a5b2-0000-7000-8000-000000000003","title":" run "})",
    });
    seed({R"({"op":"deleteCollection","id":"0190a5b2-0000-7000-8000-000000000004"})"});
  }
};

std::string id_of(const ResolvedCollection& r) {
  return std::visit([](const auto& row) { return row.id; }, r);
}

TEST_F(ResolverTest, CollectionsByNameLinkAndId) {
  auto ctx = context();
  auto ambiguous = resolve_collection(ctx, "NOTES");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().code, ErrorCode::Invalid);
  EXPECT_EQ(ambiguous.error().message,
            "2 collections are named \"NOTES\": Notes (" + std::string(kNotes) + "); notes (" + std::string(kNotes2) + ").");
  EXPECT_EQ(ambiguous.error().fix, "Pass the id of the collection you mean instead of its name.");

  std::string view_link = "TARNWICK://Collections/" + std::string(kRuns) + "?view=" + std::string(kView) + "#top";
  EXPECT_EQ(id_of(resolve_collection(ctx, view_link).value()), kRuns);
  EXPECT_EQ(id_of(resolve_collection(ctx, "  runs ").value()), kRuns);
  EXPECT_EQ(ctx.collections_used, (std::vector<std::string>{std::string(kRuns)}));

  auto entry_link = resolve_collection(ctx, "tarnwick://entry/" + std::string(kMorning));
  ASSERT_FALSE(entry_link);
  EXPECT_EQ(entry_link.error().message, "\"" + std::string(kMorning) + "\" names an entry, not a collection.");

  auto trashed = resolve_collection(ctx, "{" + std::string(kGone) + "}");
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error().code, ErrorCode::InTrash);
  EXPECT_EQ(trashed.error().message, "Collection {" + std::string(kGone) + "} is in the Trash.");

  auto never = resolve_collection(ctx, kNever);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().code, ErrorCode::NotFound);

  auto unknown = resolve_collection(ctx, "Rnus");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
  EXPECT_EQ(unknown.error().message, "No collection named \"Rnus\". Did you mean: Runs (" + std::string(kRuns) + ")?");
  EXPECT_EQ(unknown.error().fix, "Pass a collection name or id from list_collections.");
}

TEST_F(ResolverTest, GlobalCollectionsAndTheirMembers) {
  auto ctx = context();
  auto plain = resolve_plain_collection(ctx, "Everything");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "\"Everything\" (g-all) is a global collection, which shows entries of several collections.");
  auto all = resolve_collection(ctx, "Everything").value();
  EXPECT_EQ(member_collection_ids(ctx, all).value(),
            (std::vector<std::string>{std::string(kNotes), std::string(kNotes2), std::string(kRuns)}));
  EXPECT_TRUE(member_collection_ids(ctx, resolve_collection(ctx, "g-none").value()).value().empty());
  EXPECT_TRUE(ctx.collections_used.empty());
}

TEST_F(ResolverTest, EntriesByTitleLinkAndId) {
  auto ctx = context();
  auto by_title = resolve_entry(ctx, " morning run ", "Runs");
  ASSERT_TRUE(by_title) << by_title.error().text();
  EXPECT_EQ(by_title->ref.id, kMorning);
  EXPECT_EQ(ctx.entries_resolved, (std::vector<ResolvedEntry>{{std::string(kMorning), std::string(kRuns)}}));

  EXPECT_EQ(resolve_entry(ctx, "Morning Run").value().ref.id, kMorning);
  EXPECT_FALSE(resolve_entry(ctx, "morning  run", "Runs"));

  auto two = resolve_entry(ctx, "Run", "Runs");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "2 entries are named \"Run\": Run in Runs (" + std::string(kRun1) + ");  run  in Runs (" +
                                     std::string(kRun2) + ").");
  EXPECT_EQ(two.error().fix, "Pass the id of the entry you mean instead of its name.");

  auto missing = resolve_entry(ctx, "Morning Ran", "Runs");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message,
            "No entry named \"Morning Ran\". Did you mean: Morning Run in Runs (" + std::string(kMorning) + ")?");

  std::string upper = "TARNWICK://ENTRY/" + std::string(kMorning);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(resolve_entry(ctx, upper).value().ref.id, kMorning);

  size_t before = ctx.entries_resolved.size();
  auto view = resolve_entry(ctx, "tarnwick://collections/" + std::string(kRuns) + "?view=" + std::string(kView));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message, std::string(kView) + " names a view, not an entry.");
  EXPECT_EQ(ctx.entries_resolved.size(), before);
}

TEST_F(ResolverTest, FieldsPreferTheCollectionsProperties) {
  auto ctx = context();
  std::vector<std::string> runs = {std::string(kRuns)};
  EXPECT_EQ(resolve_field_ref(ctx, runs, " date ").value().field(), "p-date");
  EXPECT_EQ(resolve_field_ref(ctx, runs, "@date").value().field(), "@date");
  EXPECT_EQ(resolve_field_ref(ctx, runs, "@whatever").value().field(), "@whatever");
  EXPECT_EQ(resolve_field_ref(ctx, runs, "title").value().field(), "@title");
  EXPECT_EQ(resolve_field_ref(ctx, {}, "date").value().field(), "@date");

  auto missing = resolve_field_ref(ctx, runs, "Distanse");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No property in \"Runs\" named \"Distanse\". Did you mean: Distance (number, p-dist)?");
  EXPECT_EQ(missing.error().fix, "Use one of its properties: Distance, Date. describe_collection shows them with their kinds.");

  auto several = resolve_field_ref(ctx, {}, "DISTANCE");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message,
            "Several collections have a property named \"DISTANCE\": Notes (p-ndist); Runs (p-dist).");
  auto nothing = resolve_field_ref(ctx, {}, "Heart rate");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "No property named \"Heart rate\".");

  auto empty = resolve_field_ref(ctx, {std::string(kNotes2)}, "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().fix,
            "Use one of its properties: (none yet; add_property adds one). describe_collection shows them with their kinds.");
}

TEST_F(ResolverTest, OneCatalogueQueryPerCallUntilAWrite) {
  auto ctx = context("save_memory");
  auto first = context_catalogue(ctx).value();
  EXPECT_EQ(context_catalogue(ctx).value().get(), first.get());
  auto outcome = commit_commands(ctx, {core::command_from_text(R"({"op":"createCollection","id":"c-new","name":"Fresh"})").value()});
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto second = context_catalogue(ctx).value();
  EXPECT_NE(second.get(), first.get());
  EXPECT_TRUE(find_catalogue_collection_by_id(*second, "c-new"));
  EXPECT_FALSE(find_catalogue_collection_by_id(*first, "c-new"));
  EXPECT_TRUE(find_tag(*second, "nope") == nullptr);
}

}  // namespace
}  // namespace tw::tools
