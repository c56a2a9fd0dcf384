// The read cache: one copy per set of collections, kept while the log stands still, patched or
// loaded again after writes, evicted least recently used first, and handed out with the reader
// recorded on it.
#include "core/tarnwick-core/read/read_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include <sqlite3.h>

#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/cache_refresh.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/storage/log_seq.h"

namespace tw::core {
namespace {

using namespace read_test;

std::string set_number(std::string_view entry, std::string_view property, double n) {
  return fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":{}}}}})", entry, property,
                     n);
}

class ReadCacheTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Books"})",
              R"({"op":"createCollection","id":"c2","name":"Chapters"})",
              R"({"op":"createProperty","id":"n1","collectionId":"c1","name":"Pages","kind":"number"})",
              R"({"op":"createProperty","id":"n2","collectionId":"c2","name":"Words","kind":"number"})",
              R"({"op":"createEntry","id":"b1","collectionId":"c1","title":"Dune"})",
              R"({"op":"createEntry","id":"b2","collectionId":"c1","title":"Emma"})",
              R"({"op":"createEntry","id":"ch1","collectionId":"c2","title":"One","parentId":"b1"})"});
    apply_ok({set_number("b1", "n1", 412)});
  }

  struct Fill {
    ReadRows* rows = nullptr;
    Memo* memo = nullptr;
  };
  Fill fill(std::vector<std::string> ids, const Actor& caller) {
    Fill out;
    auto r = engine().read([&](Connection& c) -> Result<bool> {
      std::lock_guard lock(cache_.mu);
      auto h = fill_read_cache(cache_, c, ids, caller);
      if (!h) return std::unexpected(std::move(h.error()));
      out.rows = &h->rows;
      out.memo = &h->memo;
      return true;
    });
    EXPECT_TRUE(r) << r.error().text();
    return out;
  }
  double pages(const ReadRows& rows, std::string_view entry) {
    const LoadedEntry* e = rows.loaded_entry(entry);
    if (e == nullptr || e->value("n1") == nullptr || !e->value("n1")->num) return -1;
    return *e->value("n1")->num;
  }

  // Brings `copy` up to the log's current seq.
  Result<RefreshOutcome> refresh_now(CachedRows& copy) {
    return engine().read([&](Connection& c) -> Result<RefreshOutcome> {
      auto seq = max_log_seq(c);
      if (!seq) return std::unexpected(seq.error());
      return refresh_from_log(copy, c, *seq);
    });
  }

  ReadCache cache_;
};

TEST_F(ReadCacheTest, TheSameIdsInAnyOrderReachOneCopyAndItsMemo) {
  Fill a = fill({"c2", "c1"}, user_caller());
  a.memo->put("k", std::any(7));
  Fill b = fill({"c1", "c2", "c1"}, user_caller());
  EXPECT_EQ(a.rows, b.rows);
  ASSERT_NE(b.memo->find("k"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*b.memo->find("k")), 7);
  EXPECT_EQ(cache_.copies.size(), 1u);
  EXPECT_EQ(cache_.copies[0]->key, (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(ReadCacheTest, AWriteEmptiesTheMemoAndTheCopyShowsIt) {
  Fill a = fill({"c1"}, user_caller());
  a.memo->put("k", std::any(1));
  EXPECT_EQ(pages(*a.rows, "b1"), 412);
  apply_ok({set_number("b1", "n1", 500), R"({"op":"updateCollection","id":"c1","name":"Novels"})"});
  Fill b = fill({"c1"}, user_caller());
  EXPECT_EQ(b.rows, a.rows);  // patched in place
  EXPECT_EQ(b.memo->size(), 0u);
  EXPECT_EQ(pages(*b.rows, "b1"), 500);
  EXPECT_EQ(b.rows->collection("c1")->name, "Novels");
  auto seq = engine().read_max_log_seq();
  ASSERT_TRUE(seq);
  EXPECT_EQ(cache_.copies[0]->seq, *seq);
}

// What a patch of a remembered record sees of a refresh: the entry rows the copy held before.
using BeforeTitles = std::map<std::string, std::optional<std::string>>;

bool note_titles(std::any& value, const ReadRows&, const RowsChanged& changed) {
  auto* seen = std::any_cast<BeforeTitles>(&value);
  if (seen == nullptr) return false;
  for (const auto& [id, before] : changed.entries_before) {
    seen->insert_or_assign(id, before ? std::optional<std::string>(before->title) : std::nullopt);
  }
  return true;
}

TEST_F(ReadCacheTest, RecordsWithAPatchFollowARefreshAndGoWithAReload) {
  Fill a = fill({"c1"}, user_caller());
  a.memo->put("titles", BeforeTitles{}, note_titles);
  a.memo->put("declines", std::any(1), [](std::any&, const ReadRows&, const RowsChanged&) { return false; });
  a.memo->put("plain", std::any(2));
  apply_ok({R"({"op":"createEntry","id":"b3","collectionId":"c1","title":"Ulysses"})",
            R"({"op":"updateEntry","id":"b1","title":"Dune Messiah"})", R"({"op":"deleteEntry","id":"b2"})"});
  Fill b = fill({"c1"}, user_caller());
  EXPECT_EQ(b.memo->size(), 1u);
  ASSERT_NE(b.memo->find("titles"), nullptr);
  const auto& seen = std::any_cast<const BeforeTitles&>(*b.memo->find("titles"));
  EXPECT_EQ(seen.at("b3"), std::nullopt);  // new to the copy
  EXPECT_EQ(seen.at("b1"), "Dune");
  EXPECT_EQ(seen.at("b2"), "Emma");
  EXPECT_EQ(b.rows->loaded_entry("b1")->stored.title, "Dune Messiah");

  // A value alone changes no entry row; a move between collections loads the copy again.
  apply_ok({set_number("b1", "n1", 7)});
  Fill c = fill({"c1"}, user_caller());
  ASSERT_NE(c.memo->find("titles"), nullptr);
  EXPECT_EQ(std::any_cast<const BeforeTitles&>(*c.memo->find("titles")).size(), seen.size());
  apply_ok({R"({"op":"moveToCollection","ids":["b3"],"collectionId":"c2"})"});
  Fill d = fill({"c1"}, user_caller());
  EXPECT_EQ(d.memo->size(), 0u);
  EXPECT_EQ(d.rows->loaded_entry("b3"), nullptr);
}

// The refresh reads every property row again when one changed, but decodes only the rows its
// lines name: a config that changed with no line (never the case outside this test) stays as the
// copy decoded it, while the named row comes in as stored.
TEST_F(ReadCacheTest, ARefreshDecodesOnlyThePropertiesItsLinesName) {
  Fill a = fill({"c1", "c2"}, user_caller());
  ASSERT_NE(a.rows, nullptr);
  seed([&](Connection& c) {
    ASSERT_TRUE(c.execute_batch(R"(UPDATE property SET config_json = '{"version":1,"unit":"kg"}' WHERE id = 'n2')"));
  });
  apply_ok({R"({"op":"updateProperty","id":"n1","name":"Leaves"})"});
  Fill b = fill({"c1", "c2"}, user_caller());
  EXPECT_EQ(b.rows, a.rows);
  EXPECT_EQ(b.rows->property_map.at("n1").stored.name, "Leaves");
  EXPECT_EQ(b.rows->property_map.at("n2").stored.config.unit, std::nullopt);
  EXPECT_EQ(b.rows->property_map.at("n2").stored.name, "Words");
  ReadRows fresh = load(RowSelection::collections(std::vector<std::string>{"c1", "c2"}), user_caller());
  EXPECT_EQ(fresh.property_map.at("n2").stored.config.unit, "kg");
  // The kept property still finds its values by position.
  for (const auto& [id, p] : b.rows->property_map) {
    EXPECT_EQ(p.layout, b.rows->layouts.at(p.stored.collection_id).get()) << id;
  }
}

// Every loaded entry sits in its collection's columns, in entry order, with the numbers its cells
// hold now.
void expect_columns_match(const ReadRows& rows) {
  ASSERT_TRUE(rows.has_columns());
  size_t placed = 0;
  for (const auto& [collection_id, c] : rows.collections) {
    const pure::EntryColumns* columns = rows.entry_columns(collection_id);
    if (columns == nullptr) continue;
    const auto& list = columns->entries();
    placed += list.size();
    for (size_t r = 0; r < list.size(); ++r) {
      const auto& entry = static_cast<const LoadedEntry&>(*list[r]);
      EXPECT_EQ(entry.stored.collection_id, collection_id);
      EXPECT_EQ(rows.loaded_entry(entry.stored.id), &entry);
      if (r > 0) {
        EXPECT_TRUE(entry_order_less(static_cast<const LoadedEntry&>(*list[r - 1]).stored, entry.stored));
      }
      for (const pure::ReadProperty* p : rows.properties(collection_id)) {
        const std::vector<double>* numbers = columns->numbers(*p);
        if (numbers == nullptr) continue;
        const pure::ValueData* v = entry.value(*p);
        const double expected = v != nullptr && v->num ? *v->num : pure::kNoColumnValue;
        EXPECT_EQ(std::isnan((*numbers)[r]) ? -1 : (*numbers)[r], std::isnan(expected) ? -1 : expected)
            << entry.stored.id << " " << p->row.id;
      }
    }
  }
  EXPECT_EQ(placed, rows.entries.size());
}

TEST_F(ReadCacheTest, ThePatchedCopyLaysItsColumnsOutAgain) {
  Fill a = fill({"c1"}, user_caller());
  expect_columns_match(*a.rows);
  apply_ok({set_number("b2", "n1", 7), R"({"op":"createEntry","id":"b3","collectionId":"c1","title":"Ulysses"})",
            set_number("b3", "n1", 9), R"({"op":"deleteEntry","id":"b1"})"});
  Fill b = fill({"c1"}, user_caller());
  ASSERT_EQ(b.rows, a.rows);  // patched in place
  expect_columns_match(*b.rows);
  const auto& listed = b.rows->entry_columns("c1")->entries();
  EXPECT_NE(std::find(listed.begin(), listed.end(), b.rows->loaded_entry("b3")), listed.end());
  // Anything that changes the rows afterwards drops the columns until they are laid out again.
  EntryRow moved = b.rows->loaded_entry("b2")->stored;
  b.rows->put_entry(std::move(moved));
  EXPECT_FALSE(b.rows->has_columns());
  EXPECT_EQ(b.rows->entry_columns("c1"), nullptr);
}

TEST_F(ReadCacheTest, AThirteenthKeyEvictsTheLeastRecentlyUsedCopy) {
  std::vector<std::string> made;
  for (int i = 0; i < 13; ++i) made.push_back(fmt::format("x{:02}", i));
  fill({made[0]}, user_caller());
  for (int i = 1; i < 12; ++i) fill({made[static_cast<size_t>(i)]}, user_caller());
  fill({made[0]}, user_caller());  // x00 is now the most recent
  fill({made[12]}, user_caller());
  ASSERT_EQ(cache_.copies.size(), 12u);
  std::vector<std::string> keys;
  for (const auto& c : cache_.copies) keys.push_back(c->key.front());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "x00"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "x01"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "x12"), keys.end());
}

TEST_F(ReadCacheTest, EachHandOutRecordsItsReader) {
  Fill ai = fill({"c1"}, ai_caller());
  ASSERT_TRUE(ai.rows->reader);
  EXPECT_TRUE(ai.rows->ai);
  Fill person = fill({"c1"}, user_caller());
  EXPECT_EQ(person.rows, ai.rows);
  EXPECT_FALSE(person.rows->reader);
  EXPECT_FALSE(person.rows->ai);
  // An automation the person did not make is held to the AI rules, so its rows carry a reader.
  InAutomationScope automation;
  Fill automated = fill({"c1"}, user_caller());
  EXPECT_TRUE(automated.rows->reader);
  EXPECT_TRUE(automated.rows->ai);
}

TEST_F(ReadCacheTest, CopiesHoldUnredactedRows) {
  PropertyRow secret = property_row("s1", "c1", "Secret", PropertyKind::Text);
  secret.config.no_ai = true;
  seed_property(secret);
  seed_text("b1", "s1", "hush");
  Fill ai = fill({"c1"}, ai_caller());
  EXPECT_NE(ai.rows->loaded_entry("b1")->value("s1"), nullptr);
}

TEST_F(ReadCacheTest, TheRefreshFollowsNewEntriesTrashAndChildren) {
  Fill a = fill({"c1"}, user_caller());
  apply_ok({R"({"op":"createEntry","id":"b3","collectionId":"c1","title":"Ulysses"})",
            R"({"op":"createEntry","id":"ch2","collectionId":"c2","title":"Two","parentId":"b2"})",
            R"({"op":"createEntry","id":"g1","collectionId":"c2","title":"Deep","parentId":"ch1"})",
            R"({"op":"deleteEntry","id":"ch1"})", set_number("b3", "n1", 9)});
  Fill b = fill({"c1"}, user_caller());
  EXPECT_EQ(b.rows, a.rows);
  EXPECT_EQ(pages(*b.rows, "b3"), 9);
  ASSERT_NE(b.rows->loaded_entry("ch2"), nullptr);
  EXPECT_TRUE(b.rows->is_loaded_in_full("ch2"));
  EXPECT_EQ(b.rows->loaded_entry("g1"), nullptr);  // a grandchild stays out
  EXPECT_FALSE(b.rows->children_index.contains("b1"));
  EXPECT_EQ(b.rows->children_index.at("b2"), std::vector<std::string>{"ch2"});
}

TEST_F(ReadCacheTest, RefreshGivesUpOnMovesAndManyChanges) {
  const std::vector<std::string> key{"c1"};
  // A copy made now, then a move of one of its entries to another collection.
  CachedRows copy = copy_now(key);
  const int64_t before = copy.seq;
  apply_ok({R"({"op":"moveToCollection","ids":["b2"],"collectionId":"c2"})"});
  auto outcome = refresh_now(copy);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, RefreshOutcome::GaveUp);
  EXPECT_EQ(copy.seq, before);
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// 5,000 row changes since a copy was made are patched; one more and the copy is loaded again.
TEST_F(ReadCacheTest, FiveThousandRowChangesArePatchedOneMoreReloads) {
  std::vector<Command> batch;
  for (int i = 0; i < 4999; ++i) {
    // Each value set changes its value row; the batch touches the entry's row once: 5,000 in all.
    batch.push_back(case_test::command_of(
        fmt::format(R"({{"op":"setValue","entryId":"b1","propertyId":"n1","value":{{"num":{}}}}})", i)));
  }
  auto outcome_after = [&](std::vector<Command> commands) {
    CachedRows copy = copy_now({"c1"});
    auto applied = apply_commands(engine(), user_caller(), std::nullopt, std::move(commands));
    EXPECT_TRUE(applied) << applied.error().text();
    auto out = refresh_now(copy);
    EXPECT_TRUE(out) << out.error().text();
    return out.value_or(RefreshOutcome::GaveUp);
  };
  EXPECT_EQ(outcome_after(batch), RefreshOutcome::Done);
  batch.push_back(case_test::command_of(R"({"op":"createTag","id":"t1","name":"one more"})"));
  EXPECT_EQ(outcome_after(batch), RefreshOutcome::GaveUp);
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// Copies that stand for large collections: entries made up in memory, up to date with the log so
// a fill finds them as they are.
void add_large_copy(ReadCache& cache, std::string key, size_t entries, uint64_t last_use, int64_t seq) {
  auto copy = std::make_unique<CachedRows>();
  copy->key = {std::move(key)};
  for (size_t i = 0; i < entries; ++i) copy->rows.entries.emplace(fmt::format("e{}", i), LoadedEntry{});
  copy->seq = seq;
  copy->last_use = last_use;
  cache.copies.push_back(std::move(copy));
}

TEST_F(ReadCacheTest, BeyondTheEntryTotalTheLeastRecentlyUsedCopiesGoNeverTheOneHandedOut) {
  auto seq = engine().read_max_log_seq();
  ASSERT_TRUE(seq);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, size_t>> copies;  // oldest use first
    std::vector<std::string> fill_key;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"exactly the total stays", {{"xa", 60000}, {"xb", 59997}}, {"c1"}, {"xa", "xb", "c1"}},
      {"one over evicts the oldest only", {{"xa", 60000}, {"xb", 60000}}, {"c1"}, {"xb", "c1"}},
      {"several go until under", {{"xa", 50000}, {"xb", 50000}, {"xc", 70000}}, {"c1"}, {"xc", "c1"}},
      {"the copy handed out stays though alone it is over", {{"xa", 10}, {"xb", 120001}}, {"xb"}, {"xb"}},
      {"a reused old copy is kept, a newer one goes", {{"xa", 70000}, {"xb", 70000}}, {"xa"}, {"xa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.copies.clear();
    uint64_t use = 0;
    for (const auto& [key, n] : c.copies) add_large_copy(cache_, key, n, ++use, *seq);
    cache_.uses = use;
    Fill f = fill(c.fill_key, user_caller());
    ASSERT_NE(f.rows, nullptr);
    std::vector<std::string> kept;
    for (const auto& copy : cache_.copies) kept.push_back(copy->key.front());
    std::vector<std::string> want = c.kept;
    std::sort(kept.begin(), kept.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kept, want);
    const auto handed = std::find_if(cache_.copies.begin(), cache_.copies.end(),
                                     [&](const auto& copy) { return copy->key == cache_key_of(c.fill_key); });
    ASSERT_NE(handed, cache_.copies.end());
    EXPECT_EQ(&(*handed)->rows, f.rows);
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// A purged property or a collection that newly holds a formula changes what a fresh load would
// give beyond what the patch follows, so the refresh gives up and the next fill loads the copy
// again; lesser property changes are patched.
TEST_F(ReadCacheTest, RefreshGivesUpOnAPurgedPropertyOrANewFormulaCollection) {
  apply_ok({R"({"op":"createProperty","id":"n3","collectionId":"c1","name":"Spare","kind":"number"})",
            R"({"op":"deleteProperty","id":"n3"})"});
  struct Case {
    const char* name;
    std::function<void()> change;
    RefreshOutcome want;
  };
  const std::vector<Case> cases = {
      {"a renamed property is patched",
       [&] { apply_ok({R"({"op":"updateProperty","id":"n1","name":"Leaves"})"}); }, RefreshOutcome::Done},
      {"a new plain property is patched",
       [&] {
         apply_ok({R"({"op":"createProperty","id":"n4","collectionId":"c1","name":"Year","kind":"number"})"});
       },
       RefreshOutcome::Done},
      {"a purged property gives up", [&] { apply_ok({R"({"op":"purge","kind":"property","id":"n3"})"}); },
       RefreshOutcome::GaveUp},
      {"a formula in a collection that had none gives up",
       [&] {
         seed_property(formula_property("f1", "c2", "1 + 1"));
         apply_ok({R"({"op":"updateProperty","id":"n2","name":"Count"})"});
       },
       RefreshOutcome::GaveUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.copies.clear();
    Fill before = fill({"c1", "c2"}, user_caller());
    ASSERT_NE(before.rows, nullptr);
    CachedRows& copy = *cache_.copies.front();
    const int64_t old_seq = copy.seq;
    c.change();
    auto outcome = refresh_now(copy);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, c.want);
    if (c.want == RefreshOutcome::GaveUp) {
      EXPECT_EQ(copy.seq, old_seq);
    }
    // Either way the next fill hands out rows equal to a fresh load.
    Fill after = fill({"c1", "c2"}, user_caller());
    ReadRows fresh = load(RowSelection::collections(std::vector<std::string>{"c1", "c2"}), user_caller());
    EXPECT_EQ(after.rows->property_map.contains("n3"), fresh.property_map.contains("n3"));
    EXPECT_EQ(after.rows->formula_collections, fresh.formula_collections);
    EXPECT_EQ(after.rows->property_map.size(), fresh.property_map.size());
    auto seq = engine().read_max_log_seq();
    ASSERT_TRUE(seq);
    EXPECT_EQ(cache_.copies.front()->seq, *seq);
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// A query over some collections fills the cache with its own key when that copy is there or no
// copy holds them all; else with the smallest copy holding them all.
TEST(ReadCacheServingKey, ACopyHoldingEveryAskedCollectionServesWhenTheirOwnIsMissing) {
  struct Copy {
    std::vector<std::string> key;
    size_t entries;
  };
  struct Case {
    const char* name;
    std::vector<Copy> copies;
    std::vector<std::string> asked;
    std::vector<std::string> served;
  };
  const std::vector<Case> cases = {
      {"an empty cache gives the ids' own key", {}, {"c2", "c1", "c2"}, {"c1", "c2"}},
      {"a copy of more collections serves", {{{"c1", "c2", "c3"}, 30}}, {"c2"}, {"c1", "c2", "c3"}},
      {"the copy of exactly these ids comes first", {{{"c1", "c2", "c3"}, 30}, {{"c2"}, 40}}, {"c2"}, {"c2"}},
      {"of several holding them, the one with fewest entries",
       {{{"c1", "c2", "c3"}, 30}, {{"c2", "c3"}, 20}, {{"c1", "c2"}, 25}},
       {"c2"},
       {"c2", "c3"}},
      {"on a tie the first in the list", {{{"c1", "c2"}, 20}, {{"c2", "c3"}, 20}}, {"c2"}, {"c1", "c2"}},
      {"a copy missing one asked id does not serve", {{{"c1", "c2"}, 30}}, {"c1", "c3"}, {"c1", "c3"}},
      {"an empty list keeps its own copy", {{{"c1", "c2"}, 30}}, {}, {}},
      {"ids are compared byte by byte", {{{"C1", "c2"}, 30}}, {"c1"}, {"c1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadCache cache;
    for (const Copy& copy : c.copies) {
      auto made = std::make_unique<CachedRows>();
      made->key = copy.key;
      for (size_t i = 0; i < copy.entries; ++i) made->rows.entries.emplace(fmt::format("e{}", i), LoadedEntry{});
      cache.copies.push_back(std::move(made));
    }
    EXPECT_EQ(serving_key(cache, c.asked), c.served);
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// A copy is patched while the lines since its seq are fewer than it holds entries plus the margin,
// and loaded again beyond: records with a patch follow a patch and go with a load. A larger copy
// that far behind no longer serves a smaller set of collections.
TEST_F(ReadCacheTest, ACopyFurtherBehindTheLogThanItIsLargeIsLoadedAgainAndServesNoSmallerSet) {
  int made_chapters = 0;
  const auto lines_of_chapters = [&](int n) {
    std::vector<Command> batch;
    for (int i = 0; i < n; ++i, ++made_chapters) {
      batch.push_back(case_test::command_of(
          fmt::format(R"({{"op":"createEntry","id":"ch-more-{}","collectionId":"c2","title":"More"}})", made_chapters)));
    }
    auto applied = apply_commands(engine(), user_caller(), std::nullopt, std::move(batch));
    ASSERT_TRUE(applied) << applied.error().text();
  };
  Fill books = fill({"c1"}, user_caller());
  books.memo->put("titles", BeforeTitles{}, note_titles);
  (void)fill({"c1", "c2"}, user_caller());
  ASSERT_EQ(cache_.copies.size(), 2u);

  lines_of_chapters(10);
  EXPECT_NE(fill({"c1"}, user_caller()).memo->find("titles"), nullptr) << "ten lines behind: patched";
  lines_of_chapters(static_cast<int>(kRefreshLineMargin) + 10);
  auto seq = engine().read_max_log_seq();
  ASSERT_TRUE(seq);
  std::vector<std::string> chapters{"c2"};
  EXPECT_EQ(serving_key(cache_, chapters), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(serving_key(cache_, chapters, *seq), chapters) << "the stale larger copy serves no more";
  EXPECT_FALSE(holds_copy_for(cache_, chapters, *seq));
  Fill again = fill({"c1"}, user_caller());
  EXPECT_EQ(again.memo->find("titles"), nullptr) << "loaded again";
  EXPECT_EQ(cache_.copies[0]->seq, *seq);
  EXPECT_EQ(again.rows->loaded_entry("b1")->stored.title, "Dune");
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// The pages the reader fetched (from its cache or the file) since the last reset.
int fetched_pages(Connection& c, bool reset) {
  int total = 0;
  for (int op : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
    int current = 0;
    int highest = 0;
    sqlite3_db_status(c.handle(), op, &current, &highest, reset ? 1 : 0);
    total += current;
  }
  return total;
}

// A refresh reads the new lines; the rows of entries its lines leave outside the copy are not
// read again.
TEST_F(ReadCacheTest, ARefreshReadsNoRowOfTheEntriesOfOtherCollections) {
  CachedRows copy = copy_now({"c1"});
  std::vector<Command> batch;
  for (int i = 0; i < 200; ++i) {
    batch.push_back(case_test::command_of(
        fmt::format(R"({{"op":"createEntry","id":"ch-other-{}","collectionId":"c2","title":"Elsewhere"}})", i)));
  }
  batch.push_back(case_test::command_of(R"({"op":"updateEntry","id":"b2","title":"Emma, again"})"));
  auto applied = apply_commands(engine(), user_caller(), std::nullopt, std::move(batch));
  ASSERT_TRUE(applied) << applied.error().text();
  auto pages = engine().read([&](Connection& c) -> Result<std::pair<int, int>> {
    (void)fetched_pages(c, true);
    auto lines = read_new_log_lines(c, copy.seq);
    if (!lines) return std::unexpected(lines.error());
    const int of_lines = fetched_pages(c, true);
    auto seq = max_log_seq(c);
    if (!seq) return std::unexpected(seq.error());
    (void)fetched_pages(c, true);
    auto done = refresh_from_log(copy, c, *seq);
    if (!done) return std::unexpected(done.error());
    EXPECT_EQ(*done, RefreshOutcome::Done);
    return std::pair{of_lines, fetched_pages(c, false)};
  });
  ASSERT_TRUE(pages) << pages.error().text();
  // Reading b2 again, its values, members and documents: a few lookups.
  EXPECT_LE(pages->second - pages->first, 12) << "lines " << pages->first << ", refresh " << pages->second;
  EXPECT_EQ(copy.rows.loaded_entry("b2")->stored.title, "Emma, again");
  EXPECT_EQ(copy.rows.loaded_entry("ch-other-0"), nullptr);
}

}  // namespace
}  // namespace tw::core
