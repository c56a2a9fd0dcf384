// Queries through the host: paging and its cursor, the remembered lists, what restricted callers
// are held back from, and the plain-read variants.
#include "core/tarnwick-core/query/query_engine.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

using namespace read_test;
using schema::ActorKind;

Actor folder_caller() { return Actor::make(ActorKind::Folder, "folder", "dev-1"); }
Actor twk_caller() { return Actor::make(ActorKind::Twk, "twk", "dev-1"); }

class QueryEngineTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Books"})"});
    for (int i = 0; i < 12; ++i)
      apply_ok({fmt::format(R"({{"op":"createEntry","id":"e{:02}","collectionId":"c1","title":"Book {}"}})", i, i)});
  }
  Result<QueryAnswer> ask(const Actor& caller, Query q) { return host_query(engine(), caller, q); }
  EntriesAnswer page(const Actor& caller, EntriesQuery q) {
    auto a = ask(caller, q);
    EXPECT_TRUE(a) << a.error().text();
    return a ? std::get<EntriesAnswer>(*a) : EntriesAnswer{};
  }
  ReadCache& cache() { return *engine().shared()->read_cache; }
};

TEST_F(QueryEngineTest, PagesHaveTheirLimitsAndCursors) {
  EXPECT_EQ(page(folder_caller(), {.collection = "c1", .limit = 0}).entries.size(), 1u);
  const EntriesAnswer all = page(folder_caller(), {.collection = "c1", .limit = 1000});
  EXPECT_EQ(all.entries.size(), 12u);
  EXPECT_EQ(all.total, 12u);
  EXPECT_FALSE(all.next_cursor);
  const EntriesAnswer first = page(folder_caller(), {.collection = "c1", .limit = 5});
  EXPECT_EQ(first.next_cursor, "5");
  const EntriesAnswer end = page(folder_caller(), {.collection = "c1", .cursor = "12"});
  EXPECT_TRUE(end.entries.empty());
  EXPECT_EQ(end.total, 12u);
  EXPECT_FALSE(end.next_cursor);
  for (std::string_view bad : {"abc", "-1", "", "++1", "99999999999999999999"}) {
    auto a = ask(folder_caller(), EntriesQuery{.collection = "c1", .cursor = std::string(bad)});
    ASSERT_FALSE(a) << bad;
    EXPECT_EQ(a.error().code, ErrorCode::Invalid);
    EXPECT_EQ(a.error().message, "The cursor is not one this engine made.");
    EXPECT_EQ(a.error().fix, "Pass nextCursor from the previous page, or leave cursor out.");
  }
  EXPECT_TRUE(ask(folder_caller(), EntriesQuery{.collection = "c1", .cursor = "+3"}));
}

// Rows loaded for one query alone (no read cache) belong to the answer being built: the page must
// read them, whole, after the loader hands them over, filtered and sorted as from the cache.
TEST_F(QueryEngineTest, AQueryOnFreshRowsAnswersAsOneOnTheCache) {
  Filter f;
  f.field = "@title";
  f.op = FilterOp::Contains;
  f.value = json::Value(std::string("1"));
  Sort s;
  s.field = "@title";
  s.dir = SortDir::Desc;
  const EntriesQuery queries[] = {{.collection = "c1", .limit = 5},
                                  {.collection = "c1", .filter = f, .sort = {s}, .limit = 50}};
  for (const EntriesQuery& q : queries) {
    auto fresh = engine().read([&](Connection& c) { return run_query(c, twk_caller(), q, nullptr); });
    ASSERT_TRUE(fresh) << fresh.error().text();
    const EntriesAnswer cached = page(twk_caller(), q);
    const EntriesAnswer& alone = std::get<EntriesAnswer>(*fresh);
    EXPECT_EQ(alone.total, cached.total);
    ASSERT_EQ(alone.entries.size(), cached.entries.size());
    for (size_t i = 0; i < alone.entries.size(); ++i) EXPECT_EQ(alone.entries[i].ref.id, cached.entries[i].ref.id);
  }
}

TEST_F(QueryEngineTest, TheThirdPlainQueryPagesFromTheMemoUntilAWrite) {
  // The memo lives on a cached copy: a count leaves one behind, and the plain pages use it.
  AggregateQuery count;
  count.collection = "c1";
  count.fn = AggFn::Count;
  ASSERT_TRUE(ask(folder_caller(), count));
  page(folder_caller(), {.collection = "c1"});
  page(folder_caller(), {.collection = "c1"});
  // Taking an entry out of the cached rows behind the memo's back: a page from the remembered
  // list still counts it, a computed one would not.
  ASSERT_EQ(cache().copies.size(), 1u);
  cache().copies[0]->rows.entries.erase("e03");
  // The listings' orders kept for every reader point into the rows: they go with such a change.
  cache().copies[0]->memo.forget_layouts();
  EXPECT_EQ(page(folder_caller(), {.collection = "c1"}).total, 12u);
  // A caller acting for an AI never reads the memo.
  EXPECT_EQ(page(twk_caller(), {.collection = "c1"}).total, 11u);
  {
    InAutomationScope automation;
    EXPECT_EQ(page(folder_caller(), {.collection = "c1"}).total, 11u);
  }
  apply_ok({R"({"op":"createEntry","id":"e99","collectionId":"c1","title":"New"})"});
  EXPECT_EQ(page(folder_caller(), {.collection = "c1"}).total, 12u);  // patched copy, fresh list
  EXPECT_EQ(cache().copies[0]->memo.size(), 1u);
}

TEST_F(QueryEngineTest, AnAiIsHeldBackFromHiddenEntriesInTheCachedCopy) {
  EntryRow hidden = entry_row("h1", "c1", "Secret");
  hidden.hidden = true;
  seed_entry(hidden);
  apply_ok({R"({"op":"updateCollection","id":"c1","name":"Books!"})"});  // moves the log past the seed
  EXPECT_EQ(page(folder_caller(), {.collection = "c1"}).total, 13u);
  const EntriesAnswer ai = page(twk_caller(), {.collection = "c1", .limit = 500});
  EXPECT_EQ(ai.total, 12u);
  EXPECT_EQ(ai.held_back, 1u);
  for (const EntryView& v : ai.entries) EXPECT_NE(v.ref.id, "h1");
  // The collections query counts only what the caller may read.
  auto listed = ask(twk_caller(), CollectionsQuery{});
  ASSERT_TRUE(listed) << listed.error().text();
  const auto& counts = std::get<CollectionsAnswer>(*listed).counts;
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].second, 12u);
  auto person = ask(user_caller(), CollectionsQuery{});
  ASSERT_TRUE(person);
  EXPECT_EQ(std::get<CollectionsAnswer>(*person).counts[0].second, 13u);
}

// Without counts the collections query answers every caller what it answers with them, the
// counts left out; the counted query that follows still counts what the caller may read.
TEST_F(QueryEngineTest, TheCollectionsQueryWithoutCountsLeavesOnlyTheCountsOut) {
  EntryRow hidden = entry_row("h1", "c1", "Secret");
  hidden.hidden = true;
  seed_entry(hidden);
  apply_ok({R"({"op":"updateCollection","id":"c1","name":"Books!"})"});
  const std::pair<Actor, uint32_t> callers[] = {{twk_caller(), 12u}, {user_caller(), 13u}, {folder_caller(), 13u}};
  for (const auto& [caller, entries] : callers) {
    SCOPED_TRACE(caller.program);
    auto without = ask(caller, CollectionsQuery{.counts = false});
    ASSERT_TRUE(without) << without.error().text();
    auto with = ask(caller, CollectionsQuery{});
    ASSERT_TRUE(with) << with.error().text();
    auto& counted = std::get<CollectionsAnswer>(*with);
    ASSERT_EQ(counted.counts.size(), 1u);
    EXPECT_EQ(counted.counts[0].second, entries);
    EXPECT_TRUE(std::get<CollectionsAnswer>(*without).counts.empty());
    counted.counts.clear();
    std::string a, b;
    write_query_answer_json(a, *without);
    write_query_answer_json(b, *with);
    EXPECT_EQ(a, b);
  }
}

// A listing's order is kept on the copy for every reader: a write between two reads shows in the
// second, and each reader still gets only what the privacy gate lets it read, from the same order.
TEST_F(QueryEngineTest, AKeptListingOrderFollowsWritesAndEachReadersRules) {
  apply_ok({R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Pages","kind":"number"})"});
  for (int i = 0; i < 12; ++i)
    apply_ok({fmt::format(R"({{"op":"setValue","entryId":"e{:02}","propertyId":"p1","value":{{"num":{}}}}})", i,
                          (i * 7) % 12)});
  Filter f;
  f.field = "p1";
  f.op = FilterOp::Gt;
  f.value = json::Value(3.0);
  Sort s;
  s.field = "p1";
  s.dir = SortDir::Desc;
  const EntriesQuery q{.collection = "c1", .filter = f, .sort = {s}, .limit = 3};
  const auto ids = [](const EntriesAnswer& a) {
    std::vector<std::string> out;
    for (const EntryView& v : a.entries) out.push_back(v.ref.id);
    return out;
  };
  // Pages (i * 7) % 12: e05 has 11, e10 has 10, e03 has 9, ... and 8 entries above 3.
  const EntriesAnswer first = page(twk_caller(), q);
  EXPECT_EQ(ids(first), (std::vector<std::string>{"e05", "e10", "e03"}));
  EXPECT_EQ(first.total, 8u);
  EXPECT_EQ(first.next_cursor, "3");
  EntriesQuery next = q;
  next.cursor = "3";
  EXPECT_EQ(ids(page(twk_caller(), next)), (std::vector<std::string>{"e08", "e01", "e06"}));

  apply_ok({R"({"op":"setValue","entryId":"e00","propertyId":"p1","value":{"num":12}})"});
  const EntriesAnswer written = page(twk_caller(), q);
  EXPECT_EQ(ids(written), (std::vector<std::string>{"e00", "e05", "e10"}));
  EXPECT_EQ(written.total, 9u);

  // An entry closed to AI: held back from the AI, listed for the person, from one kept order.
  apply_ok({R"({"op":"updateEntry","id":"e05","ai":"none"})"});
  for (int round = 0; round < 2; ++round) {
    const EntriesAnswer ai = page(twk_caller(), q);
    EXPECT_EQ(ids(ai), (std::vector<std::string>{"e00", "e10", "e03"})) << round;
    EXPECT_EQ(ai.total, 8u) << round;
    EXPECT_EQ(ai.held_back, 1u) << round;
    const EntriesAnswer person = page(user_caller(), q);
    EXPECT_EQ(ids(person), (std::vector<std::string>{"e00", "e05", "e10"})) << round;
    EXPECT_EQ(person.total, 9u) << round;
    EXPECT_EQ(person.held_back, 0u) << round;
  }
  // A hidden entry the filter leaves out is still counted as held back, as the listing counts.
  apply_ok({R"({"op":"updateEntry","id":"e04","hidden":true})"});  // 4 pages: listed
  apply_ok({R"({"op":"updateEntry","id":"e07","hidden":true})"});  // 1 page: left out by the filter
  const EntriesAnswer ai = page(twk_caller(), q);
  EXPECT_EQ(ai.held_back, 3u);
  EXPECT_EQ(ai.total, 7u);
}

// A page on a cached copy keeps its entries' read-outs for the next page: they follow every write
// (a value, a tag's name, a property's name), and the parent and children still follow each
// reader's rules, in whatever order the readers ask.
TEST_F(QueryEngineTest, KeptReadOutsFollowWritesAndEachReadersRules) {
  apply_ok({R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Pages","kind":"number"})",
            R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Shelf","kind":"tags"})",
            R"({"op":"createTag","id":"t1","name":"Red"})",
            R"({"op":"setValue","entryId":"e00","propertyId":"p1","value":{"num":1}})",
            R"({"op":"addMember","entryId":"e00","propertyId":"p2","kind":"tag","memberId":"t1"})",
            R"({"op":"createEntry","id":"k1","collectionId":"c1","title":"Kid","parentId":"e00"})",
            R"({"op":"updateEntry","id":"k1","ai":"none"})",
            R"({"op":"moveEntry","id":"e01","parentId":"e00"})",
            R"({"op":"updateEntry","id":"e00","ai":"none"})"});
  Filter f;
  f.field = "@title";
  f.op = FilterOp::Contains;
  f.value = json::Value(std::string("Book"));
  const EntriesQuery q{.collection = "c1", .filter = f, .limit = 500, .detail = ReadDetail::Detailed};
  const auto entry = [](const EntriesAnswer& a, std::string_view id) -> const EntryView* {
    for (const EntryView& v : a.entries) {
      if (v.ref.id == id) return &v;
    }
    return nullptr;
  };
  const auto field = [](const EntryView& v, std::string_view id) -> const FieldValue* {
    for (const FieldValue& f : v.fields) {
      if (f.property_id == id) return &f;
    }
    return nullptr;
  };
  for (int round = 0; round < 2; ++round) {
    const EntriesAnswer person = page(user_caller(), q);
    const EntryView* e00 = entry(person, "e00");
    ASSERT_NE(e00, nullptr) << round;
    EXPECT_EQ(field(*e00, "p1")->text, "1") << round;
    EXPECT_EQ(field(*e00, "p2")->text, "Red") << round;
    EXPECT_EQ(e00->child_count, 2u) << round;
    ASSERT_NE(entry(person, "e01"), nullptr);
    ASSERT_TRUE(entry(person, "e01")->parent) << round;
    // The short read-out of the same entries leaves the empty fields out.
    EntriesQuery concise = q;
    concise.detail = ReadDetail::Concise;
    const EntriesAnswer short_page = page(user_caller(), concise);
    ASSERT_NE(entry(short_page, "e02"), nullptr);
    EXPECT_TRUE(entry(short_page, "e02")->fields.empty()) << round;
    const EntriesAnswer full_page = page(user_caller(), q);
    EXPECT_EQ(field(*entry(full_page, "e02"), "p1")->value, json::Value()) << round;
    // The AI may not read e00 nor its kid: e01 has no parent for it.
    const EntriesAnswer ai = page(twk_caller(), q);
    EXPECT_EQ(entry(ai, "e00"), nullptr) << round;
    ASSERT_NE(entry(ai, "e01"), nullptr) << round;
    EXPECT_FALSE(entry(ai, "e01")->parent) << round;
  }
  apply_ok({R"({"op":"setValue","entryId":"e00","propertyId":"p1","value":{"num":2.5}})",
            R"({"op":"updateTag","id":"t1","name":"Crimson"})",
            R"({"op":"updateProperty","id":"p1","name":"Leaves"})",
            R"({"op":"updateEntry","id":"e00","ai":"any"})"});
  for (const Actor& reader : {user_caller(), twk_caller()}) {
    const EntriesAnswer after = page(reader, q);
    const EntryView* e00 = entry(after, "e00");
    ASSERT_NE(e00, nullptr) << reader.program;
    EXPECT_EQ(field(*e00, "p1")->text, "2.5");
    EXPECT_EQ(field(*e00, "p1")->name, "Leaves");
    EXPECT_EQ(field(*e00, "p2")->text, "Crimson");
    ASSERT_NE(entry(after, "e01"), nullptr);
    EXPECT_TRUE(entry(after, "e01")->parent) << reader.program;
  }
  // The kid is still closed to the AI.
  const EntriesAnswer ai = page(twk_caller(), q);
  ASSERT_NE(entry(ai, "e00"), nullptr);
  EXPECT_EQ(entry(ai, "e00")->child_count, 1u);
}

// What the entries query works out before it reads rows (the scope's collection, whether the
// cache may serve an AI) is kept only while the data stays as it was: a change written beside the
// log, which leaves the log's highest seq where it was, is seen at once.
TEST_F(QueryEngineTest, TheKeptScopeAndCacheChoiceFollowChangesOutsideTheLog) {
  for (int round = 0; round < 2; ++round) EXPECT_EQ(page(twk_caller(), {.collection = "c1"}).total, 12u);
  exec("UPDATE main.collection SET ai = 'none' WHERE id = 'c1'");
  EXPECT_FALSE(ask(twk_caller(), EntriesQuery{.collection = "c1"}));
  exec("UPDATE main.collection SET ai = 'any' WHERE id = 'c1'");
  EXPECT_EQ(page(twk_caller(), {.collection = "c1"}).total, 12u);
  // A property closed to AI: the AI's rows are read fresh, and show an entry the cached copy
  // (whose seq did not move) does not hold.
  PropertyRow closed = property_row("p9", "c1", "Weight", PropertyKind::Number);
  closed.config.no_ai = true;
  seed_property(closed);
  seed_entry(entry_row("zz", "c1", "Seeded"));
  EXPECT_EQ(page(twk_caller(), {.collection = "c1"}).total, 13u);
}

// A plain page cut in SQL keeps its count for the same page asked again, only while the data
// stays as it was: an entry closed to AI beside the log is held back at once.
TEST_F(QueryEngineTest, APlainPageCountsAgainAfterAChangeOutsideTheLog) {
  for (int round = 0; round < 2; ++round) EXPECT_EQ(page(twk_caller(), {.collection = "c1", .limit = 5}).total, 12u);
  ASSERT_TRUE(cache().copies.empty());  // paged in SQL
  exec("UPDATE main.entry SET ai = 'none' WHERE id = 'e03'");
  const EntriesAnswer a = page(twk_caller(), {.collection = "c1", .limit = 5});
  EXPECT_EQ(a.total, 11u);
  EXPECT_EQ(a.held_back, 1u);
}

// A listing whose sort reads more than an entry's own values (here, how many children each reader
// may see) is worked out for each reader rather than kept for every reader.
TEST_F(QueryEngineTest, AListingThatReadsOtherEntriesIsOrderedForEachReader) {
  apply_ok({R"({"op":"createCollection","id":"c2","name":"Parts"})",
            R"({"op":"createEntry","id":"pa","collectionId":"c1","title":"Parent A"})",
            R"({"op":"createEntry","id":"pb","collectionId":"c1","title":"Parent B"})"});
  for (const char* kid : {"a1", "a2", "a3"})
    apply_ok({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"c2","title":"Part","parentId":"pa"}})", kid)});
  for (const char* kid : {"b1", "b2"})
    apply_ok({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"c2","title":"Part","parentId":"pb"}})", kid)});
  apply_ok({R"({"op":"updateEntry","id":"a1","hidden":true})", R"({"op":"updateEntry","id":"a2","hidden":true})"});
  Filter f;
  f.field = "@title";
  f.op = FilterOp::Contains;
  f.value = json::Value(std::string("Parent"));
  Sort by_children;
  by_children.field = "@childrenSummary";
  by_children.dir = SortDir::Desc;
  const EntriesQuery q{.collection = "c1", .filter = f, .sort = {by_children}};
  const auto ids = [](const EntriesAnswer& a) {
    std::vector<std::string> out;
    for (const EntryView& v : a.entries) out.push_back(v.ref.id);
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ids(page(user_caller(), q)), (std::vector<std::string>{"pa", "pb"})) << round;  // 3 children, 2
    EXPECT_EQ(ids(page(twk_caller(), q)), (std::vector<std::string>{"pb", "pa"})) << round;   // 1 it may see, 2
  }
}

// The collections query works its counts out once per copy for every caller: an entry with an AI
// choice of its own is still decided by each caller's rules, in whatever order they ask.
TEST_F(QueryEngineTest, CollectionCountsFromOneCopyFollowEachCallersRules) {
  const std::pair<std::string_view, AiAccess> choices[] = {{"o1", AiAccess::Any}, {"o2", AiAccess::None}, {"o3", AiAccess::Ask}};
  for (const auto& [id, ai] : choices) {
    EntryRow own = entry_row(std::string(id), "c1", "Own choice");
    own.ai = ai;
    seed_entry(own);
  }
  EntryRow trashed = entry_row("t1", "c1", "Trashed");
  trashed.deleted_at = 5;
  seed_entry(trashed);
  apply_ok({R"({"op":"updateCollection","id":"c1","name":"Books!"})"});  // moves the log past the seed
  const auto count = [&](const Actor& caller) {
    auto a = ask(caller, CollectionsQuery{});
    EXPECT_TRUE(a) << a.error().text();
    return a ? std::get<CollectionsAnswer>(*a).counts.at(0).second : 0u;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(count(twk_caller()), 13u) << round;
    EXPECT_EQ(count(user_caller()), 15u) << round;
    EXPECT_EQ(count(folder_caller()), 15u) << round;
  }
  apply_ok({R"({"op":"createEntry","id":"e99","collectionId":"c1","title":"New"})"});
  EXPECT_EQ(count(user_caller()), 16u);
  EXPECT_EQ(count(twk_caller()), 14u);
}

TEST_F(QueryEngineTest, EntryBacklinksAndUnknownIds) {
  auto one = ask(user_caller(), EntryQuery{.id = "e01"});
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(std::get<EntryAnswer>(*one).entry.ref.title, "Book 1");
  auto missing = ask(user_caller(), EntryQuery{.id = "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  auto scope = ask(user_caller(), EntriesQuery{.collection = "zz"});
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error().message, "No collection or global collection with id zz.");
  seed_property(property_row("r1", "c1", "Sequel", PropertyKind::Relation));
  seed_property(property_row("r2", "c1", "Prequel", PropertyKind::Relation));
  seed_property(property_row("d1", "c1", "Notes", PropertyKind::Document));
  seed_member("e02", "r1", "relation", "e01");
  seed_member("e02", "r2", "relation", "e01");
  seed_document("e02", "d1", "see e01");
  auto links = ask(user_caller(), BacklinksQuery{.id = "e01"});
  ASSERT_TRUE(links) << links.error().text();
  const auto& l = std::get<BacklinksAnswer>(*links).links;
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].via, LinkVia::Relation);
  EXPECT_EQ(l[1].via, LinkVia::Relation);
  EXPECT_EQ(l[2].via, LinkVia::Mention);
}

TEST_F(QueryEngineTest, SettingsLeaveProtectedKeysOutForAnyoneActingForAnAi) {
  exec(R"(INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('security', '{}', 'h', 1), ('theme', '"dark"', 'h', 1))");
  auto keys = [&](const Actor& caller) {
    auto a = ask(caller, SettingsQuery{});
    EXPECT_TRUE(a) << a.error().text();
    std::vector<std::string> out;
    if (a) {
      for (const SettingRow& s : std::get<SettingsAnswer>(*a).settings) out.push_back(s.key);
    }
    return out;
  };
  EXPECT_EQ(keys(user_caller()), (std::vector<std::string>{"security", "theme"}));
  EXPECT_EQ(keys(twk_caller()), std::vector<std::string>{"theme"});
  InAutomationScope automation;
  EXPECT_EQ(keys(user_caller()), std::vector<std::string>{"theme"});
  auto one = ask(user_caller(), SettingsQuery{.key = "missing"});
  ASSERT_TRUE(one);
  EXPECT_TRUE(std::get<SettingsAnswer>(*one).settings.empty());
}

TEST_F(QueryEngineTest, AiSetupAnswersForTheCallerWithoutTheReadPermissionCheck) {
  auto person = ask(user_caller(), AiSetupQuery{});
  ASSERT_TRUE(person) << person.error().text();
  const auto& setup = std::get<AiSetupAnswer>(*person);
  EXPECT_EQ(setup.ai_key, "unpaired");
  EXPECT_EQ(setup.ai_name, "AIs without a key");
  // An AI that the person switched off may still learn how it is set up: that is how it tells
  // the person why it cannot work.
  exec(R"(INSERT INTO main.setting (key, json, hlc, updated_at)
          VALUES ('security', '{"ai":{"permissions":{"ais":{"unpaired":{"allowed":false}}}}}', 'h', 1))");
  auto off = ask(twk_caller(), AiSetupQuery{});
  ASSERT_TRUE(off) << off.error().text();
  EXPECT_FALSE(std::get<AiSetupAnswer>(*off).allowed);
  EXPECT_FALSE(ask(twk_caller(), SettingsQuery{}));
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

class TreeQueryTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    CollectionRow c = collection_row("c1", "Outline");
    c.settings.tree = true;
    seed_collection(c);
    seed_collection(collection_row("c2", "Flat"));
    seed_entry(entry_row("n0", "c1", "Level 0"));
    for (int i = 1; i < 14; ++i)
      seed_entry(entry_row(fmt::format("n{}", i), "c1", fmt::format("Level {}", i), fmt::format("n{}", i - 1)));
    seed_entry(entry_row("f1", "c2", "Flat one"));
  }
  std::vector<TreeNode> tree(TreeQuery q) {
    auto a = host_query(engine(), user_caller(), q);
    EXPECT_TRUE(a) << a.error().text();
    return a ? std::get<TreeAnswer>(*a).nodes : std::vector<TreeNode>{};
  }
  static size_t levels(const std::vector<TreeNode>& nodes) {
    size_t deepest = 0;
    for (const TreeNode& n : nodes) deepest = std::max(deepest, levels(n.children));
    return nodes.empty() ? 0 : deepest + 1;
  }
};

TEST_F(TreeQueryTest, DepthIsTwoByDefaultAndAtMostTen) {
  const auto top = tree({});
  ASSERT_EQ(top.size(), 1u);  // only collections shown as a tree, only top-level entries
  EXPECT_EQ(top[0].entry.id, "n0");
  EXPECT_EQ(levels(top), 2u);
  EXPECT_EQ(top[0].children[0].child_count, 1u);
  EXPECT_EQ(levels(tree({.depth = 0})), 1u);
  EXPECT_EQ(levels(tree({.depth = 1})), 1u);
  EXPECT_EQ(levels(tree({.depth = 50})), 10u);
  const auto under = tree({.root = "n5", .depth = 3});
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].entry.id, "n6");
  EXPECT_EQ(levels(under), 3u);
  EXPECT_EQ(tree({.collection = "c2"}).size(), 1u);
  auto missing = host_query(engine(), user_caller(), TreeQuery{.collection = "zz"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No collection with id zz.");
}

TEST_F(TreeQueryTest, ParentLinksInALoopEndAfterOneExpansionEach) {
  seed_entry(entry_row("l1", "c1", "Loop one", "l2"));
  seed_entry(entry_row("l2", "c1", "Loop two", "l1"));
  const auto nodes = tree({.root = "l1", .depth = 10});
  ASSERT_EQ(nodes.size(), 1u);
  // l2, then l1 listed again under it, then l2 once more with its count but not expanded again.
  EXPECT_EQ(nodes[0].entry.id, "l2");
  ASSERT_EQ(nodes[0].children.size(), 1u);
  const TreeNode& again = nodes[0].children[0];
  EXPECT_EQ(again.entry.id, "l1");
  ASSERT_EQ(again.children.size(), 1u);
  EXPECT_EQ(again.children[0].entry.id, "l2");
  EXPECT_EQ(again.children[0].child_count, 1u);
  EXPECT_TRUE(again.children[0].children.empty());
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

class NumbersQueryTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Runs"})",
              R"({"op":"createProperty","id":"km","collectionId":"c1","name":"Distance","kind":"number"})",
              R"({"op":"createProperty","id":"day","collectionId":"c1","name":"Day","kind":"date"})"});
    for (int i = 0; i < 4; ++i) {
      apply_ok({fmt::format(R"({{"op":"createEntry","id":"r{}","collectionId":"c1"}})", i),
                fmt::format(R"({{"op":"setValue","entryId":"r{}","propertyId":"km","value":{{"num":{}}}}})", i,
                            i + 1)});
    }
  }
  Result<QueryAnswer> ask(const Actor& caller, Query q) { return host_query(engine(), caller, q); }
  std::optional<double> sum(const Actor& caller) {
    auto a = ask(caller, AggregateQuery{.collection = "c1", .property = "distance", .fn = AggFn::Sum});
    EXPECT_TRUE(a) << a.error().text();
    return a ? std::get<AggregateAnswer>(*a).result.value : std::nullopt;
  }
};

TEST_F(NumbersQueryTest, PropertyChecks) {
  auto no_property = ask(user_caller(), AggregateQuery{.collection = "c1", .fn = AggFn::Sum});
  ASSERT_FALSE(no_property);
  EXPECT_EQ(no_property.error().code, ErrorCode::Invalid);
  EXPECT_EQ(no_property.error().message, "Sum needs a property.");
  EXPECT_EQ(no_property.error().fix, "Pass property (a number property id or name), or use fn count.");
  auto date = ask(user_caller(), AggregateQuery{.collection = "c1", .property = "day", .fn = AggFn::Max});
  ASSERT_FALSE(date);
  EXPECT_EQ(date.error().message,
            "Property \"Day\" is a date property; aggregate works on numbers, stopwatches and checkboxes.");
  auto unknown = ask(user_caller(), AggregateQuery{.collection = "c1", .property = "pace", .fn = AggFn::Sum});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "No property \"pace\" in this collection.");
  auto days = ask(user_caller(), AggregateQuery{.collection = "c1", .fn = AggFn::Days});
  ASSERT_TRUE(days) << days.error().text();
  EXPECT_FALSE(std::get<AggregateAnswer>(*days).unit);
}

TEST_F(NumbersQueryTest, AnswersAreRememberedForThePersonOnly) {
  EXPECT_EQ(sum(user_caller()), 10.0);
  // Behind the memo's back: a remembered answer still says 10, a computed one says 6.
  ReadCache& cache = *engine().shared()->read_cache;
  ASSERT_EQ(cache.copies.size(), 1u);
  cache.copies[0]->rows.entries.erase("r3");
  EXPECT_EQ(sum(user_caller()), 10.0);
  EXPECT_EQ(sum(Actor::make(schema::ActorKind::Twk, "twk", "dev-1")), 6.0);
  {
    InAutomationScope automation;
    EXPECT_EQ(sum(user_caller()), 6.0);
  }
  Actor locked = user_caller();
  locked.not_unlocked = true;
  EXPECT_EQ(sum(locked), 6.0);  // its own record, never the person's
}

TEST_F(NumbersQueryTest, TotalsCompareAndTrend) {
  TotalsQuery totals{.collection = "c1"};
  totals.footer.emplace("Distance", ViewCalc::Sum);
  auto t = ask(user_caller(), totals);
  ASSERT_TRUE(t) << t.error().text();
  const pure::ViewTotals& v = std::get<TotalsAnswer>(*t).totals;
  EXPECT_EQ(v.count, 4u);
  ASSERT_TRUE(v.values.contains("km"));
  EXPECT_EQ(v.values.at("km").value, 10.0);
  auto c = ask(user_caller(), CompareQuery{.collection = "c1", .property = "km", .fn = AggFn::Count,
                                           .a = {0, 1}, .b = {}});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(std::get<CompareAnswer>(*c).b.count, 4u);
  auto tr = ask(user_caller(), TrendQuery{.collection = "c1", .property = "km", .fn = AggFn::Sum,
                                          .granularity = Granularity::Year, .range = {}});
  ASSERT_TRUE(tr) << tr.error().text();
  EXPECT_FALSE(std::get<TrendAnswer>(*tr).points.empty());
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

std::string uuid(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

class ContextQueryTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_collection(collection_row("c1", "Notes"));
    seed_property(property_row("r1", "c1", "See also", PropertyKind::Relation));
    seed_property(property_row("d1", "c1", "Body", PropertyKind::Document));
    for (int i = 0; i < 7; ++i) {
      EntryRow e = entry_row(uuid(i), "c1", fmt::format("Note {}", i));
      e.date_start += i * 1000;
      seed_entry(e);
    }
    seed_entry(entry_row(uuid(10), "c1", "Child", uuid(3)));
    EntryRow hidden = entry_row(uuid(11), "c1", "Hidden");
    hidden.hidden = true;
    seed_entry(hidden);
    seed_member(uuid(3), "r1", "relation", uuid(1));
    seed_member(uuid(3), "r1", "relation", uuid(11));
    seed_document(uuid(3), "d1", fmt::format("{} and {} and {} {}", uuid(1), uuid(3), uuid(2), std::string(300, 'x')));
    seed_member(uuid(5), "r1", "relation", uuid(3));
  }
  ContextAnswer context(ContextQuery q, const Actor& caller) {
    auto a = host_query(engine(), caller, q);
    EXPECT_TRUE(a) << a.error().text();
    return a ? std::get<ContextAnswer>(*a) : ContextAnswer{};
  }
};

TEST_F(ContextQueryTest, GathersLinksBacklinksChildrenAndNeighbours) {
  const ContextAnswer a = context({.id = uuid(3)}, Actor::make(schema::ActorKind::Twk, "twk", "dev-1"));
  ASSERT_EQ(a.links.size(), 3u);
  EXPECT_EQ(a.links[0].via, LinkVia::Relation);
  EXPECT_EQ(a.links[1].via, LinkVia::Mention);
  EXPECT_EQ(a.links[1].entry.id, uuid(1));
  EXPECT_EQ(a.links[2].entry.id, uuid(2));
  EXPECT_EQ(a.held_back, 1u);  // the hidden relation target
  ASSERT_EQ(a.backlinks.size(), 1u);  // the child's parent link is left out
  EXPECT_EQ(a.backlinks[0].entry.id, uuid(5));
  ASSERT_EQ(a.children.size(), 1u);
  std::vector<std::string> near;
  for (const EntryRef& r : a.nearby) near.push_back(r.id);
  EXPECT_EQ(near, (std::vector<std::string>{uuid(1), uuid(2), uuid(4), uuid(5)}));
  EXPECT_FALSE(a.truncated);
  EXPECT_GT(a.tokens, 0u);
}

TEST_F(ContextQueryTest, AZeroBudgetLeavesOnlyTheIdentityAndParent) {
  const ContextAnswer a = context({.id = uuid(10), .max_tokens = 0}, user_caller());
  EXPECT_TRUE(a.truncated);
  EXPECT_TRUE(a.entry.fields.empty());
  EXPECT_TRUE(a.nearby.empty());
  EXPECT_TRUE(a.backlinks.empty());
  EXPECT_TRUE(a.children.empty());
  EXPECT_TRUE(a.links.empty());
  EXPECT_EQ(a.entry.ref.id, uuid(10));
  ASSERT_TRUE(a.parent);
  EXPECT_EQ(a.parent->id, uuid(3));
  const ContextAnswer small = context({.id = uuid(3), .max_tokens = 300}, user_caller());
  EXPECT_TRUE(small.truncated);
  EXPECT_LE(small.tokens, 300u);
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

class LogQueryTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Books"})"});
    for (int i = 0; i < 6; ++i)
      apply_ok({fmt::format(R"({{"op":"createEntry","id":"e{}","collectionId":"c1","title":"Book {}"}})", i, i)});
    apply_ok({R"({"op":"updateEntry","id":"e2","hidden":true})"});
  }
  LogAnswer log(const Actor& caller, LogQuery q) {
    auto a = host_query(engine(), caller, q);
    EXPECT_TRUE(a) << a.error().text();
    return a ? std::get<LogAnswer>(*a) : LogAnswer{};
  }
};

TEST_F(LogQueryTest, PagesGoBackThroughTheHistory) {
  const LogAnswer all = log(user_caller(), {.limit = 5000});
  EXPECT_EQ(all.lines.size(), 8u);
  EXPECT_FALSE(all.next_before_seq);
  EXPECT_EQ(log(user_caller(), {.limit = 0}).lines.size(), 1u);
  const LogAnswer first = log(user_caller(), {.limit = 5});
  ASSERT_EQ(first.lines.size(), 5u);
  ASSERT_TRUE(first.next_before_seq);
  EXPECT_EQ(*first.next_before_seq, first.lines.back().seq);
  EXPECT_GT(first.lines[0].seq, first.lines[1].seq);
  EXPECT_EQ(log(user_caller(), {.before_seq = first.next_before_seq, .limit = 5}).lines.size(), 3u);
}

TEST_F(LogQueryTest, AnAiMissesLinesAboutHiddenItemsButThePageStillMovesOn) {
  const LogAnswer person = log(user_caller(), {.limit = 3});
  const Actor ai = Actor::make(schema::ActorKind::Twk, "twk", "dev-1");
  const LogAnswer page = log(ai, {.limit = 3});
  EXPECT_LT(page.lines.size(), 3u);
  EXPECT_EQ(page.next_before_seq, person.next_before_seq);
  for (const LogRow& l : log(ai, {.limit = 1000}).lines) EXPECT_NE(l.entry_id, "e2");
  auto named = host_query(engine(), ai, LogQuery{.entry = "e2"});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().code, ErrorCode::Refused);
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// A property closed to AI is still listed to anyone acting for an AI, but with its configuration
// back to the defaults, so its formula, unit and format tell nothing; open properties and the
// person's own view keep theirs.
TEST_F(QueryEngineTest, CollectionsRedactTheConfigOfClosedPropertiesForAnyoneActingForAnAi) {
  PropertyRow closed = property_row("p1", "c1", "Weight", PropertyKind::Number);
  closed.config.unit = "kg";
  closed.config.decimals = 2;
  closed.config.no_ai = true;
  seed_property(closed);
  PropertyRow open = property_row("p2", "c1", "Height", PropertyKind::Number);
  open.config.unit = "m";
  open.config.decimals = 1;
  seed_property(open);
  PropertyConfig redacted;
  redacted.no_ai = true;

  struct Case {
    const char* name;
    Actor caller;
    bool in_automation;
    bool redacts;
  };
  const std::vector<Case> cases = {
      {"the person", user_caller(), false, false},
      {"an AI", ai_caller(), false, true},
      {"twk", twk_caller(), false, true},
      {"an MCP client", Actor::make(ActorKind::Mcp, "mcp", "dev-1"), false, true},
      {"an automation the person did not make", user_caller(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InAutomationScope automation(c.in_automation);
    auto a = ask(c.caller, CollectionsQuery{});
    ASSERT_TRUE(a) << a.error().text();
    const auto& props = std::get<CollectionsAnswer>(*a).properties;
    auto find = [&](std::string_view id) -> const PropertyRow* {
      for (const PropertyRow& p : props) {
        if (p.id == id) return &p;
      }
      return nullptr;
    };
    const PropertyRow* p1 = find("p1");
    const PropertyRow* p2 = find("p2");
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p1->name, "Weight");
    EXPECT_EQ(p1->config, c.redacts ? redacted : closed.config);
    EXPECT_EQ(p2->config, open.config);
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// Each kind of change an AI may not see hides its whole line: a value or member of a Hidden
// entry, a relation pointing at one, a value of a property closed to AI; the same kinds of
// change on items it may read stay in its history.
TEST_F(LogQueryTest, EachTableHidesItsLinesByItsOwnRule) {
  PropertyRow shut = property_row("shut", "c1", "Secret", PropertyKind::Number);
  shut.config.no_ai = true;
  seed_property(shut);
  struct Case {
    const char* name;
    const char* command;
    bool ai_sees;
  };
  const std::vector<Case> cases = {
      {"a new open property", R"({"op":"createProperty","id":"n1","collectionId":"c1","name":"Pages","kind":"number"})",
       true},
      {"a relation property",
       R"({"op":"createProperty","id":"rel","collectionId":"c1","name":"Link","kind":"relation"})", true},
      {"a value of a readable entry", R"({"op":"setValue","entryId":"e1","propertyId":"n1","value":{"num":3}})", true},
      {"a value of a Hidden entry", R"({"op":"setValue","entryId":"e2","propertyId":"n1","value":{"num":4}})", false},
      {"a value of a closed property", R"({"op":"setValue","entryId":"e1","propertyId":"shut","value":{"num":5}})",
       false},
      {"a relation between readable entries",
       R"({"op":"addMember","entryId":"e1","propertyId":"rel","kind":"relation","memberId":"e3"})", true},
      {"a relation to a Hidden entry",
       R"({"op":"addMember","entryId":"e1","propertyId":"rel","kind":"relation","memberId":"e2"})", false},
      {"a relation from a Hidden entry",
       R"({"op":"addMember","entryId":"e2","propertyId":"rel","kind":"relation","memberId":"e1"})", false},
      {"a renamed collection", R"({"op":"updateCollection","id":"c1","name":"Novels"})", true},
      {"a new tag", R"({"op":"createTag","id":"t1","name":"classic"})", true},
  };
  const Actor twk = Actor::make(schema::ActorKind::Twk, "twk", "dev-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apply_ok({c.command});
    const LogAnswer person = log(user_caller(), {.limit = 1});
    ASSERT_EQ(person.lines.size(), 1u);
    const int64_t latest = person.lines[0].seq;
    for (bool automation : {false, true}) {
      InAutomationScope scope(automation);
      const LogAnswer page = log(automation ? user_caller() : twk, {.limit = 1000});
      const bool seen = std::any_of(page.lines.begin(), page.lines.end(),
                                    [&](const LogRow& l) { return l.seq == latest; });
      EXPECT_EQ(seen, c.ai_sees) << (automation ? "automation" : "twk");
    }
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// The bookshelf (a parent in another collection, a relation target, children, a document) with
// a formula, an entry hidden and one closed to AI.
class CoveringCopyTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_bookshelf();
    seed_property(formula_property("f2", "c2", "values.n2 * 2"));
    seed_entry(entry_row("b2", "c1", "Emma"));
    EntryRow hidden = entry_row("b3", "c1", "Diary");
    hidden.hidden = true;
    seed_entry(hidden);
    EntryRow closed = entry_row("a2", "c3", "Private");
    closed.ai = AiAccess::None;
    seed_entry(closed);
    seed_number("b2", "n1", 300);
    seed_number("b3", "n1", 7);
    seed_number("a2", "n3", 40);
    seed_member("b2", "r1", "relation", "a2");
    apply_ok({R"({"op":"updateCollection","id":"c3","name":"Persons"})"});  // moves the log past the seed
  }
  ReadCache& cache() { return *engine().shared()->read_cache; }

  static std::vector<Query> queries_of(const std::string& collection, const std::string& number) {
    Filter some;
    some.field = "@title";
    some.op = FilterOp::Contains;
    some.value = json::Value(std::string("e"));
    TotalsQuery totals{.collection = collection};
    totals.footer.emplace(number, ViewCalc::Sum);
    return {EntriesQuery{.collection = collection, .detail = ReadDetail::Detailed},
            EntriesQuery{.collection = collection, .filter = some, .limit = 1, .cursor = "1"},
            AggregateQuery{.collection = collection, .property = number, .fn = AggFn::Sum},
            totals};
  }
  static std::string text_of(const Result<QueryAnswer>& a) {
    if (!a) return "error: " + a.error().text();
    std::string out;
    write_query_answer_json(out, *a);
    return out;
  }
};

// Once a copy of every collection is in the cache, a query over one of them is served by that
// copy and makes none of its own, and answers as rows loaded for it alone would (or, for a plain
// page, as the page cut in SQL), also after a write patched the copy.
TEST_F(CoveringCopyTest, ACopyOfEveryCollectionServesOneAndAnswersAsItsOwnRowsWould) {
  const std::pair<std::string, std::string> collections[] = {{"c1", "n1"}, {"c2", "n2"}, {"c3", "n3"}};
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      apply_ok({R"({"op":"setValue","entryId":"b2","propertyId":"n1","value":{"num":301}})",
                R"({"op":"createEntry","id":"ch2","collectionId":"c2","title":"Two","parentId":"b2"})"});
    }
    for (const Actor& caller : {user_caller(), twk_caller()}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << caller.program);
      auto filled = engine().read([&](Connection& c) -> Result<bool> {
        std::lock_guard lock(cache().mu);
        auto handed = fill_read_cache(cache(), c, std::vector<std::string>{"c1", "c2", "c3"}, caller);
        if (!handed) return std::unexpected(handed.error());
        return true;
      });
      ASSERT_TRUE(filled) << filled.error().text();
      ASSERT_EQ(cache().copies.size(), 1u);
      const std::vector<std::string> whole = cache().copies[0]->key;
      EXPECT_EQ(whole, (std::vector<std::string>{"c1", "c2", "c3"}));
      for (const auto& [collection, number] : collections) {
        for (const Query& q : queries_of(collection, number)) {
          auto alone = engine().read([&](Connection& c) { return run_query(c, caller, q, nullptr); });
          const std::string served = text_of(host_query(engine(), caller, q));
          ASSERT_TRUE(alone) << alone.error().text();
          EXPECT_EQ(served, text_of(alone)) << collection;
        }
      }
      ASSERT_EQ(cache().copies.size(), 1u);
      EXPECT_EQ(cache().copies[0]->key, whole);
    }
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// The context and the backlinks read what the entry names and what points at it, in whichever
// collection it lies, as a read of every row would find it.
TEST_F(ContextQueryTest, ReachesIntoOtherCollectionsForWhatPointsAtTheEntryOrItNames) {
  seed_collection(collection_row("c2", "Journal"));
  seed_property(property_row("d2", "c1", "Sources", PropertyKind::Document));
  seed_property(property_row("j1", "c2", "Page", PropertyKind::Document));
  seed_property(property_row("jr", "c2", "About", PropertyKind::Relation));
  seed_entry(entry_row(uuid(20), "c2", "Cited day"));
  EntryRow mentions = entry_row(uuid(21), "c2", "Day that mentions");
  mentions.date_start -= 5000;
  seed_entry(mentions);
  EntryRow relates = entry_row(uuid(22), "c2", "Day that relates");
  relates.date_start -= 9000;
  seed_entry(relates);
  seed_entry(entry_row(uuid(23), "c2", "Grandchild", uuid(10)));
  EntryRow gone = entry_row(uuid(24), "c2", "Child in the Trash", uuid(3));
  gone.deleted_at = 1'700'000'000'500;
  seed_entry(gone);
  seed_document(uuid(3), "d2", fmt::format("from {}", uuid(20)));
  seed_document(uuid(21), "j1", fmt::format("read {} today", uuid(3)));
  seed_member(uuid(22), "jr", "relation", uuid(3));

  const ContextAnswer a = context({.id = uuid(3), .depth = 2}, user_caller());
  std::vector<std::string> links;
  for (const Link& l : a.links) links.push_back(l.entry.id + " " + l.property_id.value_or(""));
  EXPECT_EQ(links, (std::vector<std::string>{uuid(1) + " r1", uuid(11) + " r1", uuid(1) + " d1", uuid(2) + " d1",
                                             uuid(20) + " d2"}));
  std::vector<std::string> back;
  for (const Link& l : a.backlinks) back.push_back(l.entry.id + " " + l.property_id.value_or(""));
  EXPECT_EQ(back, (std::vector<std::string>{uuid(5) + " r1", uuid(21) + " j1", uuid(22) + " jr"}));
  std::vector<std::string> kids;
  for (const EntryRef& r : a.children) kids.push_back(r.id);
  EXPECT_EQ(kids, (std::vector<std::string>{uuid(10), uuid(23)}));
  std::vector<std::string> near;
  for (const EntryRef& r : a.nearby) near.push_back(r.id);
  EXPECT_EQ(near, (std::vector<std::string>{uuid(1), uuid(2), uuid(4), uuid(5)})) << "its own collection only";

  auto answer = host_query(engine(), user_caller(), BacklinksQuery{.id = uuid(3)});
  ASSERT_TRUE(answer) << answer.error().text();
  back.clear();
  for (const Link& l : std::get<BacklinksAnswer>(*answer).links) back.push_back(l.entry.id + " " + l.property_id.value_or("parent"));
  EXPECT_EQ(back, (std::vector<std::string>{uuid(5) + " r1", uuid(10) + " parent", uuid(21) + " j1", uuid(22) + " jr"}));
}

// The tree walks the rows under its starting entries, in whichever collection they lie.
TEST_F(TreeQueryTest, WalksSubEntriesOfOtherCollectionsAndStartsBelowParentsInTheTrash) {
  seed_entry(entry_row("x1", "c2", "Flat child of n5", "n5"));
  seed_entry(entry_row("x2", "c1", "Child of the flat child", "x1"));
  const auto under = tree({.root = "n5", .depth = 2});
  ASSERT_EQ(under.size(), 2u);
  EXPECT_EQ(under[0].entry.id, "n6");
  EXPECT_EQ(under[1].entry.id, "x1");
  ASSERT_EQ(under[1].children.size(), 1u);
  EXPECT_EQ(under[1].children[0].entry.id, "x2");
  EXPECT_EQ(under[1].children[0].child_count, 0u);
  EXPECT_EQ(under[0].children[0].child_count, 1u) << "the level below the last listed is counted";

  EntryRow trashed = entry_row("p1", "c1", "Parent in the Trash");
  trashed.deleted_at = 1'700'000'000'500;
  seed_entry(trashed);
  seed_entry(entry_row("f2", "c2", "Below a parent in the Trash", "p1"));
  seed_entry(entry_row("f3", "c2", "Below a live parent", "n0"));
  std::vector<std::string> starts;
  for (const TreeNode& n : tree({.collection = "c2"})) starts.push_back(n.entry.id);
  EXPECT_EQ(starts, (std::vector<std::string>{"f1", "f2"}));
  const auto below_trash = tree({.root = "p1"});
  ASSERT_EQ(below_trash.size(), 1u) << "a root in the Trash still lists its children";
  EXPECT_EQ(below_trash[0].entry.id, "f2");
}

}  // namespace
}  // namespace tw::core
