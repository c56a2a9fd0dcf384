/*
 * Checks the pure steps of a block's evaluation: transforms, number rounding, reading a measure
 * and finding the window with the one before it. Most tests run a table of cases, turn each result
 * into a short text and compare it with the wanted text, so a failure shows the whole outcome at
 * once. No entries are loaded; the inputs are literal values, JSON texts and fixed days.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/write.h"
#include "core/tools/dashboard/resolve/block_source.h"
#include "core/tools/dashboard/resolve/measures.h"
#include "core/tools/dashboard/resolve/totals.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

constexpr std::optional<double> kNoValue = std::nullopt;

// Joins the values with spaces after block_number_json, so the wanted texts show rounded numbers
// and "null" for a missing one. The separator depends on out being empty, which holds only before
// the first value.
std::string transformed_text(const Series& s) {
  std::string out;
  for (const auto& v : s) out += (out.empty() ? "" : " ") + json::to_text(block_number_json(v));
  return out;
}

// Missing values are in most rows on purpose: they count as 0 for share, cumulative, vs_average
// and delta_prev, but are left out of a moving average. In the vs_average row the mean is (2 + 0 +
// 4) / 3 = 2, giving 0, -2 and 2. Kinds that are unknown or not a string must hand the values
// back, with missing ones still missing.
TEST(BlockTransforms, EachKindOverItsValues) {
  struct Case {
    std::string_view transform;
    Series values;
    Series lead_in;
    std::string want;
  };
  const Case cases[] = {
      {R"("share")", {1.0, kNoValue, 3.0}, {}, "25 0 75"},
      {R"("share")", {0.0, kNoValue}, {}, "0 0"},
      {R"({"kind":"cumulative"})", {1.0, kNoValue, 2.0}, {}, "1 1 3"},
      {R"("vs_average")", {2.0, kNoValue, 4.0}, {}, "0 -2 2"},
      {R"("delta_prev")", {5.0, 3.0, kNoValue}, {}, "0 -2 -3"},
      {R"({"kind":"moving_average","periods":3})", {4.0, kNoValue, 6.0}, {kNoValue, 2.0}, "3 3 5"},
      // Without periods, seven buckets; 0 averages each bucket alone.
      {R"({"kind":"moving_average"})", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}, {}, "1 1.5 2 2.5 3 3.5 4 5"},
      {R"({"kind":"moving_average","periods":0})", {1.0, kNoValue, 3.0}, {}, "1 null 3"},
      {R"({"kind":"moving_average","periods":-2})", {1.0, 3.0}, {}, "1 2"},
      {R"("moving_average")", {2.0, 4.0}, {}, "2 3"},
      {R"("fancy")", {1.0, kNoValue}, {}, "1 null"},
      {R"({"kind":5})", {1.0, kNoValue}, {}, "1 null"},
      {R"("none")", {1.0, kNoValue}, {}, "1 null"},
  };
  for (const Case& c : cases) {
    const json::Value t = test_support::json_of(c.transform);
    EXPECT_EQ(transformed_text(apply_transform(c.values, c.lead_in, &t)), c.want) << c.transform;
  }
  // A null transform pointer is the form for a block without one.
  EXPECT_EQ(transformed_text(apply_transform({1.0}, {}, nullptr)), "1");
}

// Numbers are shown with six decimals at most, rounded to nearest on both sides of zero. Infinity
// and NaN come out as null, the same as a missing number.
TEST(BlockNumbers, RoundingMediansAndAggNames) {
  EXPECT_EQ(json::to_text(block_number_json(1.0 / 3)), "0.333333");
  EXPECT_EQ(json::to_text(block_number_json(2.0 / 3)), "0.666667");
  EXPECT_EQ(json::to_text(block_number_json(-2.0 / 3)), "-0.666667");
  EXPECT_EQ(json::to_text(block_number_json(2000.0)), "2000");
  EXPECT_EQ(json::to_text(block_number_json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(json::to_text(block_number_json(std::nan(""))), "null");
  EXPECT_EQ(json::to_text(block_number_json(std::nullopt)), "null");
  // Too large for scaling by a power of ten to matter; it must come through unchanged, not
  // overflow to null.
  EXPECT_EQ(json::to_text(block_number_json(1e300)), json::to_text(json::Value(1e300)));
  // An even count takes the mean of the middle two, (1 + 3) / 2 = 2; an odd count takes the middle
  // one, so the 9 has no pull.
  EXPECT_EQ(sorted_median({1, 3}), 2);
  EXPECT_EQ(sorted_median({1, 2, 9}), 2);
  using K = pure::AggKind;
  // The names without a kind are those that a single plain aggregate cannot answer; total_agg_kind
  // must give nothing for them, not a near match.
  const std::pair<std::string_view, std::optional<K>> names[] = {
      {"count", K::Count}, {"sum", K::Sum},          {"average", K::Average},       {"min", K::Min},
      {"max", K::Max},     {"streak", K::Streak},    {"total_days", K::Days},       {"median", std::nullopt},
      {"formula", std::nullopt}, {"longest_streak", std::nullopt}, {"average_per_period", std::nullopt},
  };
  for (const auto& [name, kind] : names) EXPECT_EQ(total_agg_kind(name), kind) << name;
}

// An empty measure is a plain count, and an average without "per" or "empty" is per day with empty
// periods skipped. Refusals are compared by their full message, so a changed wording fails here.
TEST(BlockMeasures, WhatResolutionReadsAndRefuses) {
  struct Case {
    std::string_view measure;
    std::string want;  // the variant, or the refusal's message
  };
  const Case cases[] = {
      {R"({})", "plain count"},
      {R"({"agg":"sum","propertyId":"kcal"})", "plain sum kcal"},
      {R"({"agg":"average_per_period"})", "per day skip"},
      {R"({"agg":"average_per_period","per":"week","empty":"zero"})", "per week zero"},
      {R"({"agg":"median"})", "\"median\" is not a measure."},
      {R"({"agg":"count","expr":"x"})", "resolve_block does not compute a per-entry expression (expr) yet."},
      {R"({"agg":"longest_streak"})", "resolve_block does not compute longest_streak yet."},
      {R"j({"agg":"formula","formula":"sum(prop(\"@kcal\")) / count()"})j", "formula 2"},
  };
  for (const Case& c : cases) {
    auto m = read_measure(test_support::json_of(c.measure));
    // Writes whichever variant came back as text, so one column of wanted texts covers the three
    // variants and the refusals.
    std::string got;
    if (!m) {
      got = m.error().message;
    } else if (const auto* p = std::get_if<PlainMeasure>(&*m)) {
      got = std::string("plain ") + std::string(pure::agg_kind_name(p->agg)) + (p->property_id ? " " + *p->property_id : "");
    } else if (const auto* per = std::get_if<PerPeriodMeasure>(&*m)) {
      got = std::string("per ") + std::string(bucket_size_name(per->per)) + (per->empty_zero ? " zero" : " skip");
    } else {
      // The number is how many totals the formula needs: sum(...) and count() make 2.
      got = "formula " + std::to_string(std::get<FormulaMeasure>(*m).formula.totals.size());
    }
    EXPECT_EQ(got, c.want) << c.measure;
  }
  // The formula ends in an operator with nothing after it. Only the start of the message is fixed
  // here, as the rest comes from the formula reader.
  auto bad = read_measure(test_support::json_of(R"j({"agg":"formula","formula":"sum(prop(\"@kcal\")) *"})j"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("The formula cannot be read: ")) << bad.error().message;
  EXPECT_EQ(bad.error().fix, "Fix measure.formula (validate_dashboard says where).");
  // A per-collection property for the first collection only.
  auto two = read_measure(test_support::json_of(R"({"agg":"sum","property_id":"kcal","property_ids":{"b":"energy"}})"));
  // Stops the test on failure, since the lines below read the value. property_ids names only "b",
  // so "a" falls back to property_id.
  ASSERT_TRUE(two);
  const auto& plain = std::get<PlainMeasure>(*two);
  EXPECT_EQ(plain_property_for(plain, "a"), "kcal");
  EXPECT_EQ(plain_property_for(plain, "b"), "energy");
}

// Takes plain ints so that the tables can be written without casts; Day's narrower fields would
// refuse int variables in braces.
Day range_day(int y, int m, int dd) { return Day{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(dd)}; }

// Writes the window, then the window before it, and " follows" when the range moves with the
// dashboard's period; a refusal becomes its message.
std::string block_range_text(const Result<BlockRange>& r) {
  if (!r) return r.error().message;
  return pure::date_text(r->window.first) + " " + pure::date_text(r->window.last) + " / " +
         pure::date_text(r->previous.first) + " " + pure::date_text(r->previous.last) + (r->follows ? " follows" : "");
}

// The window before has as many days as the window and ends the day before it starts. last_7d on
// 15 October counts that day, so it runs from the 9th to the 15th, with the 2nd to the 8th before
// it.
TEST(BlockRanges, WindowsAndTheWindowsBefore) {
  const PeriodStep day{PeriodStep::Kind::Day, 0};
  const PeriodStep week{PeriodStep::Kind::Week, 0};
  struct Case {
    std::string_view range;  // empty: no range
    PeriodStep step;
    Day anchor;
    Day today;
    std::string want;
  };
  // The anchor and today differ in some rows to show which one is read: last_7d takes today, but
  // with "follow" it takes the week around the anchor and ignores a today in 2030. The row in 1900
  // fails because the window before it would start in 1899.
  const Case cases[] = {
      {"", day, range_day(2026, 10, 15), range_day(2026, 10, 15), "2026-10-15 2026-10-15 / 2026-10-14 2026-10-14 follows"},
      {R"({"preset":"last_7d"})", day, range_day(2026, 10, 1), range_day(2026, 10, 15),
       "2026-10-09 2026-10-15 / 2026-10-02 2026-10-08"},
      // Wednesday 14 October: Monday to Wednesday, then the Friday to Sunday before.
      {R"({"preset":"this_week"})", day, range_day(2026, 10, 14), range_day(2026, 10, 14),
       "2026-10-12 2026-10-14 / 2026-10-09 2026-10-11"},
      {R"({"preset":"period"})", week, range_day(2026, 10, 14), range_day(2026, 10, 14),
       "2026-10-12 2026-10-18 / 2026-10-05 2026-10-11 follows"},
      {R"({"preset":"last_7d","follow":true})", week, range_day(2026, 10, 14), range_day(2030, 1, 1),
       "2026-10-12 2026-10-18 / 2026-10-05 2026-10-11 follows"},
      {R"({"preset":"nextweek"})", day, range_day(2026, 10, 14), range_day(2026, 10, 14), "\"nextweek\" is not a range preset."},
      {R"({"preset":"period"})", day, range_day(1900, 1, 1), range_day(1900, 1, 1), "The window goes outside the years 1900 to 2200."},
  };
  for (const Case& c : cases) {
    // An empty text stands for a block with no range and is passed as a null pointer, not as a
    // JSON null.
    const json::Value range = c.range.empty() ? json::Value() : test_support::json_of(c.range);
    EXPECT_EQ(block_range_text(resolve_block_range(c.range.empty() ? nullptr : &range, c.step, c.anchor, c.today)), c.want)
        << c.range;
  }
}

}  // namespace
}  // namespace tw::tools
