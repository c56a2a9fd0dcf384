// The plain entries listing paged in SQL answers byte for byte as the listing cut from a whole
// collection's rows (the read cache's copy, or rows loaded fresh where a caller may not be
// handed the copy), for every caller, with the locked file attached and not; and the filtered and
// sorted listings, which need every entry, answer from fresh rows as from the cache.
#include "core/tarnwick-core/query/entries_page.h"

#include <gtest/gtest.h>

#include <limits>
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

// What of an entries answer a differential compares, one field at a time.
void expect_same_answer(const Result<QueryAnswer>& cut, const Result<QueryAnswer>& loaded) {
  ASSERT_EQ(cut.has_value(), loaded.has_value()) << (cut ? loaded.error().text() : cut.error().text());
  if (!cut) {
    EXPECT_EQ(cut.error().text(), loaded.error().text());
    return;
  }
  const auto& a = std::get<EntriesAnswer>(*cut);
  const auto& b = std::get<EntriesAnswer>(*loaded);
  std::vector<std::string> a_ids, b_ids;
  for (const EntryView& e : a.entries) a_ids.push_back(e.ref.id);
  for (const EntryView& e : b.entries) b_ids.push_back(e.ref.id);
  EXPECT_EQ(a_ids, b_ids);
  EXPECT_EQ(a.total, b.total);
  EXPECT_EQ(a.held_back, b.held_back);
  EXPECT_EQ(a.next_cursor, b.next_cursor);
}

Filter number_rule(std::string field, FilterOp op, std::optional<json::Value> value) {
  Filter f;
  f.field = std::move(field);
  f.op = op;
  f.value = std::move(value);
  return f;
}

// A listing filtered by a stored number and sorted by numbers or the entries' dates is cut in SQL
// (no copy of the collection is made), and answers as the whole collection's rows do: the same
// condition inside a group, which SQL does not take, gives the loaded rows' answer. Books holds
// entries without the number, with a text where the number would be, with an infinite number, and
// several with the same number, date and creation; two Vaults, one closed to AI and one asking
// first, each with two entries of their own choice, one hidden.
TEST_P(EntriesPageTest, AFilteredSortedPageInSqlAnswersAsTheLoadedRows) {
  for (int i = 0; i < 5; ++i) {
    EntryRow e = entry_row(fmt::format("t{}", i), "c1", "Tie");
    e.date_start = i < 3 ? 1'500'000'000'000 : 1'500'000'000'000 + i;
    e.created_at = i < 2 ? 1'600'000'000'000 : 1'600'000'000'000 + i;
    if (i == 4) e.ai = AiAccess::Any;
    seed_entry(e);
    seed_number(e.id, "number", 5);
  }
  seed_entry(entry_row("w1", "c1", "Worded"));
  seed_value("w1", "number", [](ValueRow& v) { v.text = "12"; });
  seed_entry(entry_row("w2", "c1", "Endless"));
  seed_number("w2", "number", std::numeric_limits<double>::infinity());
  for (const auto& [id, choice] : {std::pair{"c5", AiAccess::None}, std::pair{"c6", AiAccess::Ask}}) {
    CollectionRow vault = collection_row(id, "Vault");
    vault.ai = choice;
    seed_collection(vault);
    seed_property(property_row(fmt::format("{}n", id), id, "Weight", PropertyKind::Number));
    for (int i = 0; i < 6; ++i) {
      EntryRow e = entry_row(fmt::format("{}v{}", id, i), id, fmt::format("Kept {}", i));
      if (i == 1 || i == 2) e.ai = AiAccess::Any;
      if (i == 2) e.hidden = true;
      if (i == 3) e.deleted_at = 5;
      seed_entry(e);
      if (i != 4) seed_number(e.id, fmt::format("{}n", id), i % 3);
    }
  }

  struct Rule {
    FilterOp op;
    std::optional<json::Value> value;
  };
  const std::vector<Rule> rules = {
      {FilterOp::Eq, json::Value(5.0)},           {FilterOp::Eq, json::Value(std::string(" 5 "))},
      {FilterOp::Eq, std::nullopt},               {FilterOp::Neq, json::Value(static_cast<int64_t>(5))},
      {FilterOp::Neq, std::nullopt},              {FilterOp::Neq, json::Value(std::string("many"))},
      {FilterOp::Gt, json::Value(50.0)},          {FilterOp::Gt, json::Value(-1.5)},
      {FilterOp::Gte, json::Value(5.0)},          {FilterOp::Lt, json::Value(5.0)},
      {FilterOp::Lt, std::nullopt},               {FilterOp::Lte, json::Value(-1.5)},
      {FilterOp::Empty, std::nullopt},            {FilterOp::NotEmpty, json::Value(1.0)}};
  const std::vector<std::vector<Sort>> orders = {
      {},
      {sort_by("number", SortDir::Asc)},
      {sort_by("number", SortDir::Desc)},
      {sort_by("scale", SortDir::Desc), sort_by("number", SortDir::Asc)},
      {sort_by("@date", SortDir::Asc)},
      {sort_by("@createdAt", SortDir::Desc)},
      {sort_by("@updatedAt", SortDir::Asc), sort_by("number", SortDir::Desc)}};
  struct Cut {
    std::optional<uint32_t> limit;
    std::optional<std::string> cursor;
  };
  const std::vector<Cut> cuts = {{std::nullopt, std::nullopt}, {1, std::nullopt}, {1, "4"}, {3, "2"}, {7, "1000"}};

  std::vector<EntriesQuery> queries;
  for (const bool trashed : {false, true}) {
    for (const Rule& r : rules) {
      for (const char* field : {"number", "scale"}) {
        EntriesQuery q = sorted("c1", orders[queries.size() % orders.size()], std::nullopt, std::nullopt, trashed);
        q.filter = number_rule(field, r.op, r.value);
        const Cut& cut = cuts[queries.size() % cuts.size()];
        q.limit = cut.limit;
        q.cursor = cut.cursor;
        queries.push_back(std::move(q));
      }
    }
    for (const std::vector<Sort>& order : orders) {
      if (order.empty()) continue;
      for (const Cut& cut : cuts) queries.push_back(sorted("c1", order, cut.limit, cut.cursor, trashed));
    }
    for (const Rule& r : rules) {
      for (const char* id : {"c5", "c6"}) {
        EntriesQuery q = sorted(id, {sort_by(fmt::format("{}n", id), SortDir::Desc)}, 2, std::nullopt, trashed);
        q.filter = number_rule(fmt::format("{}n", id), r.op, r.value);
        queries.push_back(std::move(q));
      }
    }
  }
  for (const Caller& caller : callers()) {
    std::optional<InAutomationScope> automation;
    if (caller.automation) automation.emplace();
    for (const EntriesQuery& q : queries) {
      SCOPED_TRACE(::testing::Message()
                   << caller.name << " " << q.collection << " filter "
                   << (q.filter ? fmt::format("{} {}", *q.filter->field, static_cast<int>(q.filter->op)) : "-")
                   << " sort " << (q.sort.empty() ? "-" : q.sort.front().field) << " limit " << q.limit.value_or(50)
                   << " cursor " << q.cursor.value_or("-") << (q.include_trashed ? " with the Trash" : ""));
      EntriesQuery loaded = q;
      if (q.filter) {
        loaded.filter = passes_all();
        loaded.filter->rules = {*q.filter};
      } else {
        loaded.filter = passes_all();
      }
      auto cut = engine().read([&](Connection& c) { return run_query(c, caller.actor, q, nullptr); });
      auto whole = engine().read([&](Connection& c) { return run_query(c, caller.actor, loaded, nullptr); });
      expect_same_answer(cut, whole);
      EXPECT_EQ(text_of(cut), text_of(whole));
      forget_copies();
      {
        std::lock_guard lock(cache().mu);
        cache().entries_kept = KeptValues();
      }
      EXPECT_EQ(text_of(cut), text_of(host_query(engine(), caller.actor, q)));
      EXPECT_TRUE(cache().copies.empty());
      // Asked again of the same data, the listing comes from a copy, which later listings read.
      EXPECT_EQ(text_of(cut), text_of(host_query(engine(), caller.actor, q)));
    }
    if (caller.name == std::string_view("user")) {
      EXPECT_FALSE(cache().copies.empty());
    }
  }
}

// What SQL cannot decide as the loaded rows do stays with them: a number closed to AI, a
// stopwatch, a text, a group, a number of another collection than the one listed, a title sort.
TEST_P(EntriesPageTest, AListingSqlCannotOrderIsAnsweredFromTheCollectionsRows) {
  std::vector<EntriesQuery> queries;
  queries.push_back(filtered("c1", number_rule("secret", FilterOp::Gt, json::Value(3.0))));
  queries.push_back(filtered("c1", number_rule("watch", FilterOp::Gt, json::Value(3.0))));
  queries.push_back(filtered("c1", number_rule("text", FilterOp::Eq, json::Value(std::string("walk")))));
  queries.push_back(filtered("c1", number_rule("number", FilterOp::Between, json::Value(3.0))));
  queries.push_back(filtered("g1", number_rule("number", FilterOp::Gt, json::Value(3.0))));
  queries.push_back(sorted("c1", {sort_by("@title", SortDir::Asc)}));
  queries.push_back(sorted("c1", {sort_by("number", SortDir::Asc), sort_by("nothing", SortDir::Asc)}));
  for (const EntriesQuery& q : queries) {
    SCOPED_TRACE(::testing::Message() << q.collection << " " << (q.sort.empty() ? "-" : q.sort.front().field));
    forget_copies();
    auto answer = host_query(engine(), user_caller(), q);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_FALSE(cache().copies.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(LockedFile, EntriesPageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "attached" : "off"; });

}  // namespace
}  // namespace tw::core
