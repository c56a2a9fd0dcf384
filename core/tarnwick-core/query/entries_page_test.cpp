// The plain entries listing paged in SQL answers byte for byte as the listing cut from a whole
// collection's rows (the read cache's copy, or rows loaded fresh where a caller may not be
// handed the copy), for every caller, with the locked file attached and not; and the filtered and
// sorted listings, which need every entry, answer from fresh rows as from the cache.
#include "core/tarnwick-core/query/entries_page.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "core/platform/environment.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/query/query_engine.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace tw::core {
namespace {

using namespace read_test;
using schema::ActorKind;

// Books (c1) with a property of every stored kind and one closed to AI, Letters (c2) with a
// formula, Attic (c3) in the Trash, and All (g1) over every collection. Books' entries have values
// spread as a person's are, some with an AI choice of their own, hidden, in the Trash, dated alike
// or made alike, with sub-entries in Letters.
class EntriesPageTest : public RowsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Without the locked file every row stays in main.sqlite.
    if (!GetParam()) locked_off_.emplace("TW_LOCKED_OFF", "1");
    RowsTest::SetUp();
    seed_collection(collection_row("c1", "Books"));
    seed_collection(collection_row("c2", "Letters"));
    CollectionRow attic = collection_row("c3", "Attic");
    attic.deleted_at = 9;
    seed_collection(attic);
    const std::pair<const char*, PropertyKind> kinds[] = {
        {"text", PropertyKind::Text},         {"number", PropertyKind::Number}, {"check", PropertyKind::Checkbox},
        {"date", PropertyKind::Date},         {"tags", PropertyKind::Tags},     {"rel", PropertyKind::Relation},
        {"watch", PropertyKind::Stopwatch},   {"scale", PropertyKind::Scaler},  {"doc", PropertyKind::Document},
        {"json", PropertyKind::Json},         {"kids", PropertyKind::Children}};
    for (const auto& [id, kind] : kinds) seed_property(property_row(id, "c1", std::string("P ") + id, kind));
    PropertyRow closed = property_row("secret", "c1", "Secret", PropertyKind::Number);
    closed.config.no_ai = true;
    seed_property(closed);
    seed_property(property_row("words", "c2", "Words", PropertyKind::Number));
    seed_property(formula_property("twice", "c2", "prop(\"Words\") * 2"));
    apply_ok({R"({"op":"createTag","id":"T1","name":"red"})", R"({"op":"createTag","id":"T2","name":"Blue"})",
              R"({"op":"createGlobalCollection","id":"g1","name":"All"})"});

    std::mt19937 rng(11);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const char* words[] = {"walk", "Rain", "coffee", "friend", "Éclair", "late train", "garden", "", "call mother"};
    for (int i = 0; i < 36; ++i) {
      const std::string id = fmt::format("b{:02}", i);
      EntryRow e = entry_row(id, "c1", i % 7 == 3 ? std::string() : fmt::format("Book {}", pick(20)));
      // Dates over years, some the same day, some made at the same moment.
      e.date_start = 1'500'000'000'000 + static_cast<int64_t>(pick(9)) * 86'400'000 * 97;
      e.created_at = 1'600'000'000'000 + static_cast<int64_t>(pick(4)) * 1000;
      if (i % 9 == 4) e.ai = AiAccess::None;
      if (i % 11 == 5) e.ai = AiAccess::Any;
      if (i % 13 == 6) e.ai = AiAccess::Ask;
      if (i % 10 == 7) e.hidden = true;
      if (i % 8 == 1) e.deleted_at = 77;
      seed_entry(e);
      if (pick(4) != 0) seed_text(id, "text", words[pick(9)]);
      if (pick(5) != 0) seed_number(id, "number", pick(3) == 0 ? -1.5 : pick(1000) / 7.0);
      if (pick(3) != 0) seed_value(id, "check", [&](ValueRow& v) { v.boolean = pick(2) == 0; });
      if (pick(3) != 0) seed_value(id, "date", [&](ValueRow& v) { v.date_start = 1'400'000'000'000 + pick(50) * 3'600'000; });
      if (pick(2) != 0) seed_member(id, "tags", "tag", pick(2) == 0 ? "T1" : "T2", "a0");
      if (pick(3) == 0) seed_member(id, "rel", "relation", fmt::format("b{:02}", pick(36)));
      if (pick(3) == 0) seed_member(id, "rel", "relation", "l1");
      if (pick(2) != 0) seed_number(id, "watch", pick(90) * 60'000.0);
      if (pick(2) != 0) seed_number(id, "scale", pick(5));
      if (pick(4) == 0) seed_document(id, "doc", fmt::format("# Notes {}\n\nabout b{:02}", i, pick(36)));
      if (pick(4) == 0) seed_value(id, "json", [&](ValueRow& v) { v.json = json::Value(static_cast<int64_t>(pick(9))); });
      seed_number(id, "secret", i);
    }
    seed_entry(entry_row("l1", "c2", "To Herbert"));
    seed_entry(entry_row("l2", "c2", "Reply", "b00"));
    seed_entry(entry_row("l3", "c2", "Second reply", "b02"));
    seed_number("l1", "words", 120);
    seed_entry(entry_row("k1", "c1", "Chapter", "b00"));
    seed_entry(entry_row("a1", "c3", "Old box"));
  }

  template <class F>
  void seed_value(std::string_view entry, std::string_view property, F&& fill) {
    ValueRow v;
    v.entry_id = entry;
    v.property_id = property;
    v.hlc = "h";
    fill(v);
    seed([&](Connection& c) { ASSERT_TRUE(store_value_row(c, v)); });
  }

  ReadCache& cache() { return *engine().shared()->read_cache; }

  void forget_copies() {
    std::lock_guard lock(cache().mu);
    cache().copies.clear();
  }
  // A copy of every collection, as the person's queries leave one behind.
  void fill_whole_copy() {
    auto r = engine().read([&](Connection& c) -> Result<bool> {
      std::lock_guard lock(cache().mu);
      auto handed = fill_read_cache(cache(), c, std::vector<std::string>{"c1", "c2", "c3"}, user_caller());
      if (!handed) return std::unexpected(handed.error());
      return true;
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  static std::string text_of(const Result<QueryAnswer>& a) {
    if (!a) return "error: " + a.error().text();
    std::string out;
    write_query_answer_json(out, *a);
    return out;
  }

  std::optional<platform::ScopedEnvVar> locked_off_;
};

// A listing of the collection, built field by field.
EntriesQuery listing(std::string collection, std::optional<uint32_t> limit = std::nullopt,
                     std::optional<std::string> cursor = std::nullopt, bool detailed = false, bool trashed = false) {
  EntriesQuery q;
  q.collection = std::move(collection);
  q.limit = limit;
  q.cursor = std::move(cursor);
  if (detailed) q.detail = ReadDetail::Detailed;
  q.include_trashed = trashed;
  return q;
}
EntriesQuery filtered(std::string collection, const Filter& f, std::optional<uint32_t> limit = std::nullopt,
                      std::optional<std::string> cursor = std::nullopt) {
  EntriesQuery q = listing(std::move(collection), limit, std::move(cursor));
  q.filter = f;
  return q;
}
EntriesQuery sorted(std::string collection, std::vector<Sort> sorts, std::optional<uint32_t> limit = std::nullopt,
                    std::optional<std::string> cursor = std::nullopt, bool trashed = false) {
  EntriesQuery q = listing(std::move(collection), limit, std::move(cursor), false, trashed);
  q.sort = std::move(sorts);
  return q;
}

Sort sort_by(std::string field, SortDir dir) {
  Sort s;
  s.field = std::move(field);
  s.dir = dir;
  return s;
}

// A filter that every entry passes: the query then takes the road of a filtered listing, over
// every entry of the scope, and must answer as the plain one does.
Filter passes_all() {
  Filter f;
  f.op = FilterOp::And;
  return f;
}

TEST_P(EntriesPageTest, APlainPageInSqlAnswersAsTheWholeCollectionsRows) {
  std::vector<EntriesQuery> plain;
  for (const char* collection : {"c1", "c2", "c3", "g1"}) {
    for (bool trashed : {false, true}) {
      plain.push_back(listing(collection, std::nullopt, std::nullopt, false, trashed));
      plain.push_back(listing(collection, 5, "3", true, trashed));
    }
  }
  for (const char* cursor : {"0", "+7", "12", "29", "40", "1000"}) {
    plain.push_back(listing("c1", 7, cursor));
  }
  plain.push_back(listing("c1", 0));
  plain.push_back(listing("c1", 1000, std::nullopt, true));

  // Another caller's answers come first, so the tally kept for one caller must not serve the next.
  for (const Caller& caller : callers()) {
    std::optional<InAutomationScope> automation;
    if (caller.automation) automation.emplace();
    for (const EntriesQuery& q : plain) {
      SCOPED_TRACE(::testing::Message() << caller.name << " " << q.collection << " limit "
                                        << q.limit.value_or(50) << " cursor " << q.cursor.value_or("-")
                                        << (q.include_trashed ? " with the Trash" : ""));
      forget_copies();
      const std::string paged = text_of(host_query(engine(), caller.actor, q));
      // No copy was made where no formula needs one (Letters has one, and All shows Letters): the
      // page read only its own entries.
      if (q.collection == "c1" || q.collection == "c3") {
        EXPECT_TRUE(cache().copies.empty());
      }
      EntriesQuery whole = q;
      whole.filter = passes_all();
      fill_whole_copy();
      EXPECT_EQ(paged, text_of(host_query(engine(), caller.actor, whole)));
      // A plain page that finds a copy pages from it.
      EXPECT_EQ(paged, text_of(host_query(engine(), caller.actor, q)));
      auto alone = engine().read([&](Connection& c) { return run_query(c, caller.actor, whole, nullptr); });
      EXPECT_EQ(paged, text_of(alone));
    }
  }
}

// A page counts its own collections when no tally of the whole account is kept, and cuts its
// counts from the kept one when the collections query has just made it: both answer alike, and as
// the whole collection's rows do. Books holds entries with a choice of their own, hidden and in
// the Trash; All spans several collections (one in the Trash); Attic is itself in the Trash;
// Vault is closed to AI and Shut hidden, so that their entries live in the locked file when it
// is attached.
TEST_P(EntriesPageTest, APageAnswersAlikeWithTheAccountTallyKeptAndNot) {
  CollectionRow vault = collection_row("c5", "Vault");
  vault.ai = AiAccess::None;
  seed_collection(vault);
  CollectionRow shut = collection_row("c6", "Shut");
  shut.hidden = true;
  seed_collection(shut);
  for (int i = 0; i < 6; ++i) {
    EntryRow e = entry_row(fmt::format("v{}", i), i % 2 == 0 ? "c5" : "c6", fmt::format("Kept {}", i));
    if (i == 2) e.ai = AiAccess::Any;
    if (i == 4) e.deleted_at = 5;
    seed_entry(e);
  }
  const std::vector<EntriesQuery> pages = {
      listing("c1"),        listing("c1", 7, "12"), listing("c2", 3),          listing("c3"), listing("g1"),
      listing("g1", 4, "9", true), listing("c1", 1000), listing("c5"), listing("c5", 1, "1"), listing("c6"),
      listing("nope")};
  for (const Caller& caller : callers()) {
    std::optional<InAutomationScope> automation;
    if (caller.automation) automation.emplace();
    for (const EntriesQuery& q : pages) {
      SCOPED_TRACE(::testing::Message() << caller.name << " " << q.collection << " cursor " << q.cursor.value_or("-"));
      forget_copies();
      {
        std::lock_guard lock(cache().mu);
        cache().kept = KeptValues();
      }
      const std::string counted_alone = text_of(host_query(engine(), caller.actor, q));
      ASSERT_EQ(cache().kept.size(), 0u);
      auto names = host_query(engine(), caller.actor, CollectionsQuery{});
      ASSERT_TRUE(names) << names.error().text();
      ASSERT_GT(cache().kept.size(), 0u);
      forget_copies();
      EXPECT_EQ(counted_alone, text_of(host_query(engine(), caller.actor, q)));
      EntriesQuery whole = q;
      whole.filter = passes_all();
      auto alone = engine().read([&](Connection& c) { return run_query(c, caller.actor, whole, nullptr); });
      EXPECT_EQ(counted_alone, text_of(alone));
    }
  }
}

TEST_P(EntriesPageTest, FilteredAndSortedListingsAnswerFromFreshRowsAsFromTheCache) {
  Filter title;
  title.field = "@title";
  title.op = FilterOp::Contains;
  title.value = json::Value(std::string("book 1"));
  Filter number;
  number.field = "number";
  number.op = FilterOp::Gt;
  number.value = json::Value(50.0);
  Filter checked;
  checked.field = "check";
  checked.op = FilterOp::Eq;
  checked.value = json::Value(true);
  Filter either;
  either.op = FilterOp::Or;
  either.rules = {number, checked};
  std::vector<EntriesQuery> queries;
  for (const Filter& f : {title, number, checked, either}) {
    queries.push_back(filtered("c1", f));
    queries.push_back(filtered("g1", f, 4, "2"));
  }
  for (const char* field : {"text", "number", "check", "date", "tags", "rel", "watch", "scale", "doc", "json", "kids",
                            "secret", "@title", "@date", "@created", "@updated", "twice", "words"}) {
    for (SortDir dir : {SortDir::Asc, SortDir::Desc}) {
      queries.push_back(sorted("c1", {sort_by(field, dir)}, 12, "5"));
      queries.push_back(sorted("g1", {sort_by(field, dir)}, std::nullopt, std::nullopt, true));
    }
  }
  EntriesQuery both = sorted("c1", {sort_by("text", SortDir::Asc), sort_by("date", SortDir::Desc)});
  both.filter = number;
  queries.push_back(std::move(both));
  for (const Caller& caller : callers()) {
    std::optional<InAutomationScope> automation;
    if (caller.automation) automation.emplace();
    for (const EntriesQuery& q : queries) {
      SCOPED_TRACE(::testing::Message() << caller.name << " " << q.collection << " sort "
                                        << (q.sort.empty() ? "-" : q.sort.front().field));
      auto alone = engine().read([&](Connection& c) { return run_query(c, caller.actor, q, nullptr); });
      fill_whole_copy();
      EXPECT_EQ(text_of(alone), text_of(host_query(engine(), caller.actor, q)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LockedFile, EntriesPageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "attached" : "off"; });

}  // namespace
}  // namespace tw::core
