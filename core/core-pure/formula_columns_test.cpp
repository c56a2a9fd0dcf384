// Formulas over columns: which formulas are worked out over columns, that their numbers are
// exactly the cells the entry path gives, and that filters and sorts on them answer the same.
#include "core/core-pure/formula_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/core-pure/field_cell.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/core-pure/view_filters.h"
#include "core/core-pure/view_footers_test_support.h"
#include "core/core-pure/view_sort.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;
using namespace footer_testing;

// A row's place in the table becomes its property id: the row at index 3 is laid out as property
// "f3", named "Formula 3".
struct Formula {
  const char* expression;
  std::optional<FormulaOutput> output;
  bool over_columns;  // whether it is worked out over the columns
};

// The row that reads `values.f0` relies on index 0 existing, and since each row becomes a formula
// property, whatever stands there is one. `values.n` reaches the number property by its id and
// prop("Amount") reaches the same one by its name, so both ways of finding a property are covered.
const Formula kFormulas[] = {
    {"values.n * 2 + values.s", std::nullopt, true},
    {"prop(\"Amount\") * 10 - values.s", std::nullopt, true},
    {"values.n / values.s", std::nullopt, true},
    {"values.n % values.s", FormulaOutput::Number, true},
    {"-values.n", std::nullopt, true},
    {"-(values.n - values.n)", std::nullopt, true},
    {"values.n", std::nullopt, true},
    {"  round(values.n / 3, 1) ", std::nullopt, true},
    {"round(values.n)", std::nullopt, true},
    {"round(values.n, values.s)", std::nullopt, true},
    {"round(values.n, -400)", std::nullopt, true},
    {"values.n * 2", FormulaOutput::Duration, true},
    {"values.n * 2", FormulaOutput::Text, false},
    {"values.b + 1", std::nullopt, false},       // a checkbox is a boolean
    {"values.w * 2", std::nullopt, false},       // a stopwatch is a duration
    {"values.t + 1", std::nullopt, false},       // a text joins
    {"values.missing + 1", std::nullopt, false},  // names nothing
    {"values.f0 + 1", std::nullopt, false},       // reads a formula
    {"if(values.n > 1, 1, 2)", std::nullopt, false},
    {"abs(values.n)", std::nullopt, false},
    {"round(values.n, 1, 2)", std::nullopt, false},
    {"values.n > 1", std::nullopt, false},
    {"", std::nullopt, false},
    {"values.n +", std::nullopt, false},
};

// Collection "c": numbers with gaps, signed zeros, non-finite values and a text where a number
// belongs, and one formula property per formula of the table.
struct FormulaColsWorld {
  MemoryRows rows;
  TimeContext context{.now_ms = utc_ms(2025, 4, 2, 12), .zone = TimeZone::utc()};
  // The entries in the order they were added. The pointers are taken while more entries are still
  // being added, so they rely on the row store not moving its entries.
  std::vector<const ReadEntry*> entries;

  FormulaColsWorld() {
    rows.add_property("c", "n", "Amount", PropertyKind::Number);
    rows.add_property("c", "s", "Mood", PropertyKind::Scaler);
    rows.add_property("c", "b", "Done", PropertyKind::Checkbox);
    rows.add_property("c", "w", "Timer", PropertyKind::Stopwatch);
    rows.add_property("c", "t", "Note", PropertyKind::Text);
    for (size_t f = 0; f < std::size(kFormulas); ++f) {
      C config = C().expression(kFormulas[f].expression);
      // A row without an output leaves the config's output unset, which the entry path fits as a
      // number.
      if (kFormulas[f].output) config.output(*kFormulas[f].output);
      rows.add_property("c", fmt::format("f{}", f), fmt::format("Formula {}", f), PropertyKind::Formula, config);
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Index i of this list and of the next make up one entry, so the two must stay the same
    // length. At e08, 1e308 * 2 overflows to infinity, which must read as no number; 4.45 and
    // 1.005 have no exact binary form, so any difference in how the two paths scale and round them
    // would show.
    const std::optional<double> n[] = {5, -0.0, 0.0, nan, inf, std::nullopt, 2.5, -3.5, 1e308, 7, -inf, 0.5, 4.45, 1.005};
    // The zeros at e01 and e02 make division and remainder fail there, once for each sign of zero.
    // The gap at e03 and the NaN at e06 check that a missing operand and a NaN operand both end as
    // no number.
    const std::optional<double> s[] = {2, 0.0, -0.0, std::nullopt, 3, 1, nan, -2, 10, inf, 2, 1, 1, 2};
    for (size_t i = 0; i < std::size(n); ++i) {
      ReadEntry& e = rows.add_entry(fmt::format("e{:02}", i), "c");
      e.row.date_start = utc_ms(2025, 3, 1) + static_cast<int64_t>(i) * 3600000;
      // A gap leaves the key out altogether, which is a different case from a stored NaN.
      if (n[i]) e.values["n"] = RowValue().num(*n[i]);
      if (s[i]) e.values["s"] = RowValue().num(*s[i]);
      e.values["b"] = RowValue().boolean(i % 2 == 0);
      // The text looks like a number on purpose: `values.t + 1` must still be turned away from the
      // columns.
      e.values["t"] = RowValue().text("7");
      entries.push_back(&e);
    }
    rows.add_entry("e99", "c").values["n"] = RowValue().text("12");
    // This entry is last, so its text value in a number property is compared at the last row of
    // the columns.
    entries.push_back(&rows.entry_list.back());
  }
};

// Hexadecimal form compares doubles exactly and keeps the sign of zero, which == would not: -(5 -
// 5) gives "-0x0p+0", not "0x0p+0". NaN gets one word because it is not equal to itself.
std::string bits(double x) { return std::isnan(x) ? "none" : fmt::format("{:a}", x); }

TEST(FormulaColumns, NumbersAreTheCellsOfEachEntry) {
  FormulaColsWorld w;
  // The columns must be laid out before they are asked for, since the next line dereferences the
  // result.
  w.rows.lay_out_columns();
  const EntryColumns& columns = *w.rows.entry_columns("c");
  for (size_t f = 0; f < std::size(kFormulas); ++f) {
    const ReadProperty& formula = *w.rows.property(fmt::format("f{}", f));
    const auto numbers = formula_column_numbers(formula, columns, w.rows, w.context);
    // Checked in both directions: a formula that wrongly falls back to the entries fails here just
    // as one that is wrongly accepted does.
    ASSERT_EQ(numbers.has_value(), kFormulas[f].over_columns) << kFormulas[f].expression;
    if (!numbers) continue;
    ASSERT_EQ(numbers->size(), w.entries.size());
    // Row r of the columns is taken to be the r-th entry added.
    for (size_t r = 0; r < w.entries.size(); ++r) {
      const FieldCell cell = property_cell(formula, *w.entries[r], w.rows, w.context);
      // The entry path may give an infinity or a cell that is not a number, while the column has
      // NaN for both, so the expectation is folded the same way.
      const double expected = cell.is(FieldCell::Kind::Number) && std::isfinite(cell.as_number())
                                  ? cell.as_number()
                                  : std::numeric_limits<double>::quiet_NaN();
      EXPECT_EQ(bits((*numbers)[r]), bits(expected)) << kFormulas[f].expression << " row " << r;
    }
  }
  // Not a formula at all.
  EXPECT_FALSE(formula_column_numbers(*w.rows.property("n"), columns, w.rows, w.context));
}

// Filters and sorts on every formula give the same entries, in the same order, through the
// columns as through each entry.
TEST(FormulaColumns, FiltersAndSortsAnswerAsWithoutThem) {
  FormulaColsWorld w;
  // Captures the world by reference, so the same questions can be put before and after the columns
  // exist.
  const auto answers = [&] {
    std::vector<std::string> out;
    for (size_t f = 0; f < std::size(kFormulas); ++f) {
      const std::string key = fmt::format("f{}", f);
      // Zero is the operand of several conditions because the results hold both signed zeros and
      // missing values, which a comparison could easily confuse.
      const std::pair<FilterOp, tw::json::Value> conditions[] = {
          {FilterOp::Gte, 0.0},        {FilterOp::Lt, 1.0},          {FilterOp::Eq, 0.0},
          {FilterOp::Neq, 0.0},        {FilterOp::Empty, nullptr},   {FilterOp::NotEmpty, nullptr},
          {FilterOp::Between, tw::json::Array{-1.0, 10.0}}};
      for (const auto& [op, operand] : conditions) {
        Filter filter;
        filter.field = key;
        filter.op = op;
        filter.value = operand;
        PreparedFilter prepared(filter, w.rows, w.context);
        std::string passed = key + " " + std::string(filter_op_name(op)) + ":";
        const std::vector<char> passes = prepared.matches_each(w.entries);
        for (size_t i = 0; i < passes.size(); ++i) {
          if (passes[i] != 0) passed += " " + w.entries[i]->row.id;
        }
        out.push_back(passed);
      }
      for (const SortDir dir : {SortDir::Asc, SortDir::Desc}) {
        std::vector<const ReadEntry*> order = w.entries;
        // The second key orders entries that tie on the formula, as they do when it fails for each
        // of them.
        const Sort sorts[] = {{key, dir}, {"n", SortDir::Desc}};
        sort_view_entries(std::span<const ReadEntry*>(order), sorts, w.rows, w.context);
        std::string sorted = key + (dir == SortDir::Asc ? " asc:" : " desc:");
        for (const ReadEntry* e : order) sorted += " " + e->row.id;
        out.push_back(sorted);
      }
    }
    return out;
  };
  // Must run before lay_out_columns, or both sets of answers would come from a world with columns.
  const std::vector<std::string> without = answers();
  w.rows.lay_out_columns();
  const std::vector<std::string> with = answers();
  // Equal sizes keep the indexing below in range. Each string begins with the formula's key and
  // the operator or direction, so a mismatch tells which question differed.
  ASSERT_EQ(with.size(), without.size());
  for (size_t i = 0; i < with.size(); ++i) EXPECT_EQ(with[i], without[i]);
}

}  // namespace
}  // namespace tw::pure
