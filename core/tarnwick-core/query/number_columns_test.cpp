// The number columns against the entry-by-entry road: over a collection that mixes the Trash,
// hidden entries, every AI choice, equal instants, empty cells and sums whose order shows, each
// caller gets from the cached copy exactly what rows loaded for the query alone give, before and
// after writes.
#include "core/tarnwick-core/query/number_columns.h"

#include <gtest/gtest.h>

#include "core/core-pure/formula/civil_time.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/query/query_engine.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

using namespace read_test;
using schema::ActorKind;

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 24 * kHourMs;
const int64_t kBase = pure::days_from_civil(2026, 3, 1) * kDayMs;

class NumberColumnsTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_collection(collection_row("c1", "Food"));
    CollectionRow hidden = collection_row("c2", "Diary");
    hidden.hidden = true;
    seed_collection(hidden);
    seed_collection(collection_row("c3", "Travel"));
    seed_property(property_row("n1", "c1", "Calories", PropertyKind::Number));
    seed_property(property_row("n2", "c2", "Mood", PropertyKind::Number));
    seed_property(property_row("n3", "c3", "Km", PropertyKind::Number));
    for (int i = 0; i < 40; ++i) {
      EntryRow e = entry_row(fmt::format("a{:02}", i), "c1", fmt::format("Meal {}", i));
      // Several entries share an instant; ten days with a few hours each.
      e.date_start = kBase + (i % 10) * kDayMs + (i * 37 % 5) * kHourMs;
      switch (i) {
        case 5: e.hidden = true; break;
        case 6: e.ai = AiAccess::None; break;
        case 7: e.ai = AiAccess::Ask; break;
        case 8: e.ai = AiAccess::Local; break;
        case 9: e.deleted_at = 1; break;
        case 11: e.ai = AiAccess::Any; break;
        default: break;
      }
      seed_entry(e);
      // Large and small numbers, so a sum in another order than by instant gives another number.
      if (i % 7 == 3) continue;
      const double n = i % 4 == 0 ? 1e16 : i % 4 == 1 ? -1e16 : 0.1 * i - 1.5;
      seed_number(e.id, "n1", n);
    }
    for (int i = 0; i < 6; ++i) {
      EntryRow e = entry_row(fmt::format("d{}", i), "c2", fmt::format("Day {}", i));
      e.date_start = kBase + i * kDayMs;
      if (i == 2) e.ai = AiAccess::Any;
      seed_entry(e);
      seed_number(e.id, "n2", i + 0.25);
    }
    // Entries whose place in time depends on the zone: no number column for this collection.
    for (int i = 0; i < 6; ++i) {
      EntryRow e = entry_row(fmt::format("t{}", i), "c3", fmt::format("Trip {}", i));
      e.date_start = kBase + i * kDayMs + 23 * kHourMs;
      if (i == 1) e.all_day = true;
      if (i == 2) e.date_tz = "Pacific/Auckland";
      seed_entry(e);
      seed_number(e.id, "n3", 10.0 * i);
    }
    apply_ok({R"({"op":"updateCollection","id":"c3","name":"Trips"})"});  // moves the log past the seed
  }
  ReadCache& cache() { return *engine().shared()->read_cache; }

  static std::vector<Query> queries_of(const std::string& collection, const std::string& number) {
    const std::optional<DateRange> ranges[] = {
        std::nullopt,
        DateRange{kBase + 2 * kDayMs, kBase + 6 * kDayMs},
        DateRange{kBase + 3 * kDayMs + 2 * kHourMs, std::nullopt},  // starts on an instant entries share
        DateRange{std::nullopt, kBase + 4 * kDayMs},
        DateRange{kBase + 6 * kDayMs, kBase + 2 * kDayMs},  // ends before it starts
        DateRange{kBase + 30 * kDayMs, kBase + 40 * kDayMs},  // holds nothing
    };
    std::vector<Query> out;
    for (int k = 0; k <= static_cast<int>(AggFn::Days); ++k) {
      const auto fn = static_cast<AggFn>(k);
      for (const auto& range : ranges) {
        out.push_back(AggregateQuery{.collection = collection, .property = number, .fn = fn, .range = range});
      }
      out.push_back(TrendQuery{.collection = collection, .property = number, .fn = fn,
                               .granularity = Granularity::Day,
                               .range = DateRange{kBase - kDayMs, kBase + 11 * kDayMs}});
    }
    out.push_back(AggregateQuery{.collection = collection, .fn = AggFn::Count, .range = ranges[1]});
    out.push_back(AggregateQuery{.collection = collection, .property = number, .fn = AggFn::Sum,
                                 .range = ranges[1], .tz = "Pacific/Auckland"});
    out.push_back(AggregateQuery{.collection = collection, .property = number, .fn = AggFn::Sum,
                                 .group_by = "@title"});
    Filter some;
    some.field = "@title";
    some.op = FilterOp::Contains;
    some.value = json::Value(std::string("1"));
    out.push_back(AggregateQuery{.collection = collection, .property = number, .fn = AggFn::Sum, .filter = some});
    out.push_back(CompareQuery{.collection = collection, .property = number, .fn = AggFn::Average,
                               .a = DateRange{kBase, kBase + 5 * kDayMs},
                               .b = DateRange{kBase + 5 * kDayMs, kBase + 10 * kDayMs}});
    out.push_back(TrendQuery{.collection = collection, .property = number, .fn = AggFn::Sum,
                             .granularity = Granularity::Week, .range = DateRange{}});
    return out;
  }

  static std::string text_of(const Result<QueryAnswer>& a) {
    if (!a) return "error: " + a.error().text();
    std::string out;
    write_query_answer_json(out, *a);
    return out;
  }

  // Every query of every collection, for every caller: the cached copy's answer against the
  // answer of rows loaded for the query alone.
  void expect_same_answers() {
    const std::pair<std::string, std::string> collections[] = {{"c1", "n1"}, {"c2", "n2"}, {"c3", "n3"}};
    for (const Caller& caller : callers()) {
      InAutomationScope automation(caller.automation);
      for (const auto& [collection, number] : collections) {
        const std::vector<Query> queries = queries_of(collection, number);
        for (size_t i = 0; i < queries.size(); ++i) {
          SCOPED_TRACE(::testing::Message() << caller.name << ", " << collection << ", query " << i);
          auto alone = engine().read([&](Connection& c) { return run_query(c, caller.actor, queries[i], nullptr); });
          // Twice: the second answer reads the layouts the first one left.
          const std::string first = text_of(host_query(engine(), caller.actor, queries[i]));
          const std::string again = text_of(host_query(engine(), caller.actor, queries[i]));
          EXPECT_EQ(first, text_of(alone));
          EXPECT_EQ(again, first);
        }
      }
    }
  }
};

TEST_F(NumberColumnsTest, EveryCallerGetsTheAnswersOfTheEntryByEntryRoadAlsoAfterWrites) {
  const std::vector<std::vector<std::string>> rounds = {
      {},
      {R"({"op":"setValue","entryId":"a10","propertyId":"n1","value":{"num":2.5}})",
       R"({"op":"createEntry","id":"a99","collectionId":"c1","title":"Late","date":{"start":1772496000000}})",
       R"({"op":"setValue","entryId":"a99","propertyId":"n1","value":{"num":7}})"},
      {R"({"op":"deleteEntry","id":"a12"})", R"({"op":"updateEntry","id":"a13","hidden":true})",
       R"({"op":"updateCollection","id":"c2","name":"Journal","hidden":false})"},
      {R"({"op":"restoreEntry","id":"a12"})", R"({"op":"updateEntry","id":"a05","hidden":false})",
       R"({"op":"deleteEntry","id":"t0"})"},
      {R"({"op":"updateCollection","id":"c1","ai":"ask"})"},
  };
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE(::testing::Message() << "round " << r);
    for (const std::string& command : rounds[r]) apply_ok({command});
    expect_same_answers();
  }
}

// The columns themselves, read from the copy the cache hands out: the zone-bound collection has
// none, the others hold every entry outside the Trash in the order of their instants.
TEST_F(NumberColumnsTest, AColumnHoldsTheEntriesOutsideTheTrashInTimeOrder) {
  auto checked = engine().read([&](Connection& c) -> Result<bool> {
    std::lock_guard lock(cache().mu);
    auto handed = fill_read_cache(cache(), c, std::vector<std::string>{"c1", "c2", "c3"}, Actor::user("dev-1"));
    if (!handed) return std::unexpected(handed.error());
    ReadRows& rows = handed->rows;
    Memo& memo = handed->memo;
    EXPECT_EQ(number_column(rows, memo, "c3", "n3"), nullptr);
    const auto unknown = number_column(rows, memo, "c1", "n9");
    EXPECT_NE(unknown, nullptr);
    if (unknown != nullptr) {
      EXPECT_TRUE(std::all_of(unknown->numbers.begin(), unknown->numbers.end(), [](double x) { return std::isnan(x); }))
          << "a key that names no property has no numbers";
    }
    const auto column = number_column(rows, memo, "c1", "n1");
    EXPECT_NE(column, nullptr);
    if (column == nullptr) return false;
    EXPECT_EQ(column->instants.size(), 39u);  // a09 is in the Trash
    EXPECT_TRUE(std::is_sorted(column->instants.begin(), column->instants.end()));
    EXPECT_EQ(column->guarded, 4u);  // hidden, No AI, Ask me first, Only my local AI
    EXPECT_EQ(number_column(rows, memo, "c1", "n1"), column) << "kept in the memo";
    const auto counting = number_column(rows, memo, "c1", std::nullopt);
    EXPECT_NE(counting, nullptr);
    if (counting != nullptr) {
      EXPECT_TRUE(std::all_of(counting->numbers.begin(), counting->numbers.end(), [](double x) { return std::isnan(x); }));
    }
    // Every calculation that accumulates, over every range, for every caller, against the
    // aggregation over the entries gather_entries hands out.
    const std::optional<DateRange> ranges[] = {std::nullopt, DateRange{kBase + 2 * kDayMs, kBase + 6 * kDayMs},
                                               DateRange{kBase + 3 * kDayMs + 2 * kHourMs, std::nullopt},
                                               DateRange{kBase + 6 * kDayMs, kBase + 2 * kDayMs}};
    const pure::TimeContext clock{kBase + 20 * kDayMs, pure::TimeZone::utc()};
    for (const Caller& caller : callers()) {
      InAutomationScope automation(caller.automation);
      const Gathered gathered = gather_entries(rows, caller.actor, {"c1"}, false);
      const std::vector<const pure::ReadEntry*> entries(gathered.entries.begin(), gathered.entries.end());
      for (int k = 0; k <= static_cast<int>(AggFn::Days); ++k) {
        const auto fn = static_cast<AggFn>(k);
        if (!pure::agg_kind_accumulates(fn)) continue;
        for (const auto& range : ranges) {
          SCOPED_TRACE(::testing::Message() << caller.name << ", " << pure::agg_kind_name(fn));
          EXPECT_EQ(aggregate_column(*column, caller.actor, fn, range),
                    pure::aggregate_range(entries, "n1", fn, range, rows, clock));
        }
      }
    }
    const auto hidden = column_standing(rows, memo, "c2");
    EXPECT_NE(hidden, nullptr);
    if (hidden != nullptr) {
      EXPECT_EQ(hidden->guarded, 6u) << "a hidden collection guards every entry";
    }
    return true;
  });
  ASSERT_TRUE(checked) << checked.error().text();
}

}  // namespace
}  // namespace tw::core
