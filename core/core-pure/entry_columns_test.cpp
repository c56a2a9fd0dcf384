// The columns of loaded entries: what each column holds, which entry lists they answer for, and
// that trends and aggregations give exactly the same answers through them as through each
// entry's record.
#include "core/core-pure/entry_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/core-pure/trends.h"
#include "core/core-pure/view_filters.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/core-pure/view_footers_test_support.h"
#include "core/json/tree.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;
using namespace footer_testing;
// Dates are in milliseconds, so entry times are built from this unit.
constexpr int64_t kHour = 3600000;
constexpr int64_t kEntryColsDay = 24 * kHour;
const double kEntryColsNaN = std::numeric_limits<double>::quiet_NaN();
const double kEntryColsInf = std::numeric_limits<double>::infinity();

// A text that does not parse is recorded as a failure and gives a default Value, so the tree is
// never read when parsing failed.
tw::json::Value entry_cols_json_of(std::string_view text) {
  auto tree = tw::json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : tw::json::Value();
}

// Collection "c" with one property of each kind a column holds and some it does not, entries
// with missing, odd and signed values and dates of every kind (all-day, own zone, DST days), and
// one entry of collection "d".
struct World {
  MemoryRows rows;
  // The current moment is later than the start of each entry added below, and the zone changes to
  // summer time between those starts.
  TimeContext context{.now_ms = utc_ms(2025, 4, 2, 12), .zone = *TimeZone::from_name("Europe/Berlin")};
  // Entries of "c" in the order they were added, which the tests expect as the column order. The
  // pointers hold only as long as entry_list does not move its elements.
  std::vector<const ReadEntry*> all;
  const ReadEntry* other = nullptr;

  // The id comes from the number of entries so far, which keeps ids distinct. The entry is
  // returned by reference so that the caller can set its values in place.
  ReadEntry& add(int64_t date) {
    ReadEntry& e = rows.add_entry("e" + std::to_string(rows.entry_list.size()), "c");
    e.row.date_start = date;
    all.push_back(&e);
    return e;
  }

  World() {
    rows.add_property("c", "n", "Amount", PropertyKind::Number);
    rows.add_property("c", "s", "Mood", PropertyKind::Scaler);
    rows.add_property("c", "b", "Done", PropertyKind::Checkbox);
    rows.add_property("c", "w", "Timer", PropertyKind::Stopwatch);
    rows.add_property("c", "t", "Note", PropertyKind::Text);
    // The formula reads the number property, so its cell is computed; it stands for the keys that
    // must be answered without a column.
    rows.add_property("c", "f", "Twice", PropertyKind::Formula, C().expression("values.n * 2"));
    rows.add_property("d", "m", "Other", PropertyKind::Number);

    const int64_t base = utc_ms(2025, 3, 28, 9);  // Berlin moves to summer time on the 30th
    // Chosen for the places where two ways of computing could differ: both zeros, NaN, both
    // infinities and missing values. The two 1e308 together exceed the range of a double, so their
    // sum overflows.
    const std::optional<double> numbers[] = {5,
                                             -0.0,
                                             0.0,
                                             kEntryColsNaN,
                                             kEntryColsInf,
                                             std::nullopt,
                                             2.5,
                                             -3.5,
                                             1e308,
                                             1e308,
                                             7,
                                             -kEntryColsInf,
                                             0.5,
                                             4,
                                             std::nullopt,
                                             9};
    // The integer division pairs the entries: 0 and 1 start at the base, 2 and 3 eleven hours
    // later, and 14 and 15 after 77 hours, which is beyond the change to summer time.
    for (size_t i = 0; i < std::size(numbers); ++i) {
      // Two entries share each instant, so equal instants must keep their order.
      ReadEntry& e = add(base + static_cast<int64_t>(i / 2) * 11 * kHour);
      // A missing number leaves the entry without a value for "n", which is a different case from
      // a stored NaN.
      if (numbers[i]) e.values["n"] = RowValue().num(*numbers[i]);
      if (i % 3 == 0) e.values["s"] = RowValue().num(static_cast<double>(i));
      // The remainders 0, 1 and 2 give true, false and true, and 3 leaves the value out, so
      // checked, unchecked and absent boxes all occur.
      if (i % 4 != 3) e.values["b"] = RowValue().boolean(i % 2 == 0);
      // One interval is closed, from 1000 to 61000, and one has a start but no end, so the
      // stopwatch cell is read from JSON here and from a plain number in the next case.
      if (i % 5 == 1)
        e.values["w"] =
            RowValue().json(entry_cols_json_of(R"({"intervals":[{"start":1000,"end":61000},{"start":5}]})"));
      if (i % 5 == 2) e.values["w"] = RowValue().num(90000);
      e.values["t"] = RowValue().text(fmt::format("note {}", i % 3));
    }
    // A text where a number belongs, an all-day date, dates with a zone of their own (one the
    // context's, one empty, one unknown), and one long before the others.
    add(base + 5 * kHour).values["n"] = RowValue().text("12");
    // An all-day entry has no fixed instant, so the columns must work out its place in time for
    // each zone asked.
    ReadEntry& all_day = add(utc_ms(2025, 3, 30));
    all_day.row.all_day = true;
    all_day.values["n"] = RowValue().num(8);
    ReadEntry& tokyo = add(base + 30 * kHour);
    tokyo.row.date_tz = "Asia/Tokyo";
    tokyo.values["n"] = RowValue().num(6);
    ReadEntry& berlin = add(base + 31 * kHour);
    berlin.row.date_tz = "Europe/Berlin";
    berlin.values["n"] = RowValue().num(-2);
    // An empty zone name is treated as none, so this entry takes the fixed path, while the unknown
    // name on the next entry takes the zoned one.
    add(base + 32 * kHour).row.date_tz = "";
    add(base + 33 * kHour).row.date_tz = "Nowhere/Else";
    // 23:00 UTC on 31 December is midnight in Berlin, so in the context's zone this entry belongs
    // to January 2025.
    add(utc_ms(2024, 12, 31, 23)).values["n"] = RowValue().num(100);

    // Has the same start as the first entries of "c", so its date cannot give it away: only its
    // identity and collection set it apart.
    ReadEntry& d = rows.add_entry("x", "d");
    d.row.date_start = base;
    d.values["m"] = RowValue().num(1);
    other = &d;
  }
};

// Doubles in hexadecimal, so that signed zeros, NaN and the last bit all show.
std::string text_of(const std::optional<double>& x) { return x ? fmt::format("{:a}", *x) : "none"; }

// Writes out the slope, the direction and each point, so that one string comparison covers the
// whole result.
std::string text_of(const TrendResult& r) {
  std::string out = fmt::format("slope {} {}\n", text_of(r.slope), r.direction);
  for (const TrendPoint& p : r.points) out += fmt::format("{} {} {} {}\n", p.start, p.label, text_of(p.value), p.count);
  return out;
}

std::string text_of(const AggValue& v) { return fmt::format("{} {}", text_of(v.value), v.count); }

// Every aggregation and trend of every key, kind and entry list this test asks.
std::vector<std::string> answers(const World& w) {
  // Covers keys with a number column, keys without one (text, formula, built-in), a property of
  // the other collection, a name that fits no property, and no key at all.
  const std::optional<std::string_view> keys[] = {"n", "s", "b", "w", "t", "f", "m", "@date", "@title", "none",
                                                  std::nullopt};
  // The reversed list holds the right entries in an order the columns refuse, and `with_other`
  // holds one entry they do not have.
  std::vector<const ReadEntry*> every_other, reversed(w.all.rbegin(), w.all.rend()), with_other = w.all;
  for (size_t i = 0; i < w.all.size(); i += 2) every_other.push_back(w.all[i]);
  // The foreign entry goes in the middle, so the search for rows has already matched three entries
  // when it has to give up.
  with_other.insert(with_other.begin() + 3, w.other);
  // In time order, as a trend's buckets can take them straight from the columns.
  std::vector<const ReadEntry*> by_time = w.all;
  // The sort is stable so that entries sharing an instant keep the order in which they were added.
  std::stable_sort(by_time.begin(), by_time.end(), [&](const ReadEntry* a, const ReadEntry* b) {
    return entry_date_instant(*a, w.context.zone) < entry_date_instant(*b, w.context.zone);
  });
  // `w.all` is the columns' own list and `every_other` a subset in column order, so these two can
  // be answered by row. The reversed and mixed lists must fall back to the cells, and the empty
  // one has no collection to look up.
  const std::vector<const ReadEntry*> lists[] = {w.all, every_other, reversed, with_other, {}, by_time};
  // No bounds, both bounds, and an end without a start.
  const DateRange ranges[] = {{}, {utc_ms(2025, 3, 29), utc_ms(2025, 3, 31)}, {std::nullopt, utc_ms(2025, 3, 30)}};
  std::vector<std::string> out;
  for (const auto& key : keys) {
    for (size_t l = 0; l < std::size(lists); ++l) {
      // The kinds are visited by number up to AggKind::Days, so a kind numbered after it would not
      // be covered until this bound is moved.
      for (uint8_t k = 0; k <= static_cast<uint8_t>(AggKind::Days); ++k) {
        const auto kind = static_cast<AggKind>(k);
        for (const DateRange& range : ranges) {
          // Names the key, list, kind and range in front of each answer, so a differing line tells
          // its own case. An absent bound is shown as -1.
          const std::string head = fmt::format("{} list {} {} [{},{}]: ", key.value_or("(none)"), l,
                                               agg_kind_name(kind), range.start.value_or(-1), range.end.value_or(-1));
          out.push_back(head + text_of(aggregate_range(lists[l], key, kind, range, w.rows, w.context)));
          for (const TrendUnit unit : {TrendUnit::Day, TrendUnit::Week, TrendUnit::Month}) {
            out.push_back(head + std::string(trend_unit_name(unit)) + "\n" +
                          text_of(compute_trend(lists[l], key, kind, unit, range, w.rows, w.context)));
          }
        }
        // Compares the two bounded ranges, so it is asked once for each kind and not again for
        // every range.
        const CompareResult c = compare_periods(lists[l], key, kind, ranges[1], ranges[2], w.rows, w.context);
        out.push_back(fmt::format("compare {}: {} {} {} {}", key.value_or("(none)"), text_of(c.a), text_of(c.b),
                                  text_of(c.change), text_of(c.change_percent)));
        // Groups by the checkbox, which some entries lack, so entries without a group value are
        // part of the comparison.
        const AggGroupsResult g = aggregate_groups(lists[l], key, kind, ranges[0], "b", w.rows, w.context);
        std::string groups = "groups " + text_of(g.result);
        for (const AggGroup& group : g.groups) groups += fmt::format(" {}={}/{}", group.key, text_of(group.value), group.count);
        out.push_back(groups);
      }
    }
  }
  return out;
}

// Takes the cell of each entry as the truth and expects the column to hold the same number, or NaN
// where the cell has no finite one.
TEST(EntryColumns, HoldTheCellsNumbersAndTheEntriesInstants) {
  World w;
  w.rows.lay_out_columns();
  const EntryColumns* columns = w.rows.entry_columns("c");
  ASSERT_NE(columns, nullptr);
  ASSERT_EQ(columns->entries(), w.all);
  for (const char* id : {"n", "s", "b", "w"}) {
    const std::vector<double>* numbers = columns->numbers(*w.rows.property(id));
    ASSERT_NE(numbers, nullptr) << id;
    for (size_t r = 0; r < w.all.size(); ++r) {
      const FieldCell cell = entry_field_cell(*w.all[r], id, w.rows, w.context);
      std::optional<double> expected;
      if (cell.is(FieldCell::Kind::Number) && std::isfinite(cell.as_number())) expected = cell.as_number();
      if (cell.is(FieldCell::Kind::Boolean)) expected = cell.as_boolean() ? 1 : 0;
      const double got = (*numbers)[r];
      // NaN is first turned into "none", since it stands for a missing value. Comparing texts
      // instead of doubles matters for the zeros: -0.0 == 0.0 holds, but their hexadecimal forms
      // differ.
      EXPECT_EQ(text_of(std::isnan(got) ? std::nullopt : std::optional<double>(got)), text_of(expected))
          << id << " row " << r;
    }
  }
  // Text, formula and other collections' properties have no column.
  for (const char* id : {"t", "f", "m"}) EXPECT_EQ(columns->numbers(*w.rows.property(id)), nullptr) << id;
  // Several zones are asked because entries with a fixed instant must give the same answer in
  // each, while the all-day one must follow the zone.
  for (const TimeZone& zone : {w.context.zone, TimeZone::utc(), *TimeZone::from_name("Asia/Tokyo")}) {
    for (size_t r = 0; r < w.all.size(); ++r)
      EXPECT_EQ(columns->instant(static_cast<uint32_t>(r), zone), entry_date_instant(*w.all[r], zone)) << r;
  }
}

TEST(EntryColumns, HoldTheTextCellsLowerCasedAndFolded) {
  World w;
  // Texts with case, accents, a final sigma, an empty text and cells without text.
  const char* texts[] = {"Ärger ÉCLAIR", "", "ΟΔΟΣ", "straße Œuvre"};
  for (size_t r = 0; r < w.all.size(); ++r) {
    // Indexing entry_list like `w.all` works because the entry of "d" was added last, after all
    // those of "c".
    ReadEntry& e = w.rows.entry_list[r];  // w.all[r]
    // Every fifth entry loses its text and another fifth gets an empty one, so absent and empty
    // cells are both present.
    if (r % 5 == 4) {
      e.values.erase("t");
    } else {
      e.values["t"] = RowValue().text(texts[r % 5]);
    }
  }
  // The columns are laid out only after the texts are changed, because they are a copy and would
  // otherwise hold the old notes.
  w.rows.lay_out_columns();
  const EntryColumns& columns = *w.rows.entry_columns("c");
  for (const auto form : {EntryColumns::TextForm::Lower, EntryColumns::TextForm::Folded}) {
    // The first call builds the texts, and the second must return the same pointer. The two forms
    // are kept apart, so each builds its own.
    const EntryColumns::Texts* t = columns.texts(*w.rows.property("t"), form, w.rows);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(columns.texts(*w.rows.property("t"), form, w.rows), t) << "laid out once";
    for (size_t r = 0; r < w.all.size(); ++r) {
      const FieldCell cell = entry_field_cell(*w.all[r], "t", w.rows, w.context);
      const std::string text = cell.is(FieldCell::Kind::Text) ? cell.as_text() : "";
      const auto row = static_cast<uint32_t>(r);
      EXPECT_EQ(t->at(row), form == EntryColumns::TextForm::Lower ? lower_text(text) : fold_text(text)) << r;
      // Checked against the cell and not against the text, because an absent cell also reads as
      // the empty text.
      EXPECT_EQ(t->blank(row), is_blank_cell(cell)) << r;
    }
  }
  // Only text properties of the columns' own collection have them.
  for (const char* id : {"n", "f", "m"}) EXPECT_EQ(columns.texts(*w.rows.property(id), EntryColumns::TextForm::Folded, w.rows), nullptr) << id;
}

// An accepted list must give exact row numbers. A refused one leaves `at` unspecified, so only the
// returned flag is checked there.
TEST(EntryColumns, AnswerOnlyForTheirOwnEntriesInTheirOrder) {
  World w;
  w.rows.lay_out_columns();
  const EntryColumns& columns = *w.rows.entry_columns("c");
  std::vector<uint32_t> at;
  // An empty list is accepted and gives no rows; it needs no match.
  EXPECT_TRUE(columns.rows_of({}, at));
  EXPECT_TRUE(at.empty());
  // Leaves gaps and ends on the last row, so the search has to skip entries and still succeed at
  // the very end.
  const std::vector<const ReadEntry*> picked = {w.all[1], w.all[4], w.all[5], w.all.back()};
  ASSERT_TRUE(columns.rows_of(picked, at));
  EXPECT_EQ(at, (std::vector<uint32_t>{1, 4, 5, static_cast<uint32_t>(w.all.size() - 1)}));
  // Has equal contents but another address, which shows that entries are matched by identity and
  // not by value.
  const ReadEntry copy = *w.all[0];
  struct Case {
    const char* what;
    std::vector<const ReadEntry*> entries;
  };
  // Each list breaks one condition of rows_of: order, no repeats, membership, identity or size.
  // The repeated entry fails because the search has moved past row 2 after the first match.
  const Case refused[] = {
      {"out of order", {w.all[4], w.all[1]}},
      {"twice", {w.all[2], w.all[2]}},
      {"another collection's entry", {w.all[0], w.other}},
      {"a copy of an entry", {&copy}},
      {"more entries than the columns hold", std::vector<const ReadEntry*>(w.all.size() + 1, w.all[0])},
  };
  for (const Case& c : refused) EXPECT_FALSE(columns.rows_of(c.entries, at)) << c.what;
}

// The same World is asked twice, so the only difference between the two runs is whether the
// columns exist.
TEST(EntryColumns, TrendsAndAggregationsAnswerAsWithoutThem) {
  World w;
  // Must run before lay_out_columns, or both runs would use the columns and the comparison would
  // prove nothing.
  const std::vector<std::string> without = answers(w);
  w.rows.lay_out_columns();
  const std::vector<std::string> with = answers(w);
  ASSERT_EQ(with.size(), without.size());
  // Answers are compared one by one and not as whole vectors, so a failure shows only the lines
  // that differ.
  for (size_t i = 0; i < with.size(); ++i) EXPECT_EQ(with[i], without[i]);
}

// The trend's buckets against cutting the items, sorted stably by instant, at each bucket's
// bounds: across a change to summer time, with entries sharing instants, and by month.
TEST(EntryColumns, TrendBucketsHoldTheItemsOfTheirBoundsInInstantOrder) {
  World w;
  w.rows.lay_out_columns();
  std::vector<const ReadEntry*> shuffled = w.all;
  // Moving the first seven entries to the end breaks the column order, so this list is worked out
  // from the cells while `w.all` uses the columns.
  std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
  for (const auto& entries : {w.all, shuffled}) {
    for (const TrendUnit unit : {TrendUnit::Day, TrendUnit::Week, TrendUnit::Month}) {
      // First depends on the order of entries sharing an instant, Sum on the order of additions,
      // and Median and Count on which items are inside.
      for (const AggKind kind : {AggKind::First, AggKind::Sum, AggKind::Median, AggKind::Count}) {
        const TrendResult r = compute_trend(entries, "n", kind, unit, {}, w.rows, w.context);
        std::vector<AggItem> items = collect_agg_items(entries, "n", w.rows, w.context);
        // The stable sort keeps items with equal instants in list order, which is what decides
        // First when two entries share a start.
        std::stable_sort(items.begin(), items.end(), [](const AggItem& a, const AggItem& b) { return a.instant < b.instant; });
        // Without this check an empty trend would pass, since the loop over its points would run
        // no assertion.
        ASSERT_FALSE(r.points.empty());
        for (size_t p = 0; p < r.points.size(); ++p) {
          const int64_t from = r.points[p].start;
          // A bucket ends where the next point starts. The last one has no successor, so its end
          // is worked out in the context's zone.
          const int64_t to = p + 1 < r.points.size() ? r.points[p + 1].start : next_bucket_start(from, unit, w.context.zone);
          std::vector<AggItem> inside;
          for (const AggItem& item : items) {
            // The start belongs to the bucket and the end does not, so an item exactly on a bound
            // is counted once, in the later bucket.
            if (item.instant >= from && item.instant < to) inside.push_back(item);
          }
          EXPECT_EQ(r.points[p].count, inside.size()) << r.points[p].label;
          // The end handed over is cut to one millisecond past now, which matters for a week or
          // month that is still running at the context's moment.
          EXPECT_EQ(text_of(r.points[p].value),
                    text_of(aggregate_items(kind, inside, std::min(to, w.context.now_ms + 1), w.context.zone)))
              << r.points[p].label;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::pure
