/*
 * Builds small sets of entries by hand, runs view filters over them and compares the ids that pass
 * with an expected list. Most tests hand a table of filters to check, which evaluates each one in
 * five ways: directly, through a prepared filter entry by entry, as a batch, as a batch over
 * columned rows, and over those rows in another order with a repeat. The fixture's rows and
 * context are shared by these helpers and read as they stand at the call, so a test must register
 * tags, linked entries, children or a zone before it calls check. GoogleTest builds a fresh
 * fixture for each test, so such changes do not leak into the next one.
 */
#include "core/core-pure/view_filters.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/core-pure/view_filters_test_rows.h"
#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::pure {
namespace {

using Op = FilterOp;
using testing_rows::FakeRows;
using testing_rows::make_entry;
using testing_rows::utc_ms;

// Text that does not parse records a failure and yields a default value, so the rest of the table
// still runs. EXPECT is needed here because the fatal ASSERT form cannot be used in a function
// that returns a value.
json::Value J(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// A condition; `value` is JSON text, or nothing for a condition without a value.
Filter cond(std::optional<std::string> field, Op op, std::optional<std::string_view> value = std::nullopt) {
  // An omitted value leaves f.value unset, whereas the text "null" sets it to a parsed JSON null.
  // The tables use both forms, and for text equality both must select the entry without text.
  Filter f;
  f.field = std::move(field);
  f.op = op;
  if (value) f.value = J(*value);
  return f;
}

// A group carries neither field nor value, and an empty rule list is allowed: the Groups test
// expects an empty And or Or to let both entries through.
Filter group(Op op, std::vector<Filter> rules) {
  Filter f;
  f.op = op;
  f.rules = std::move(rules);
  return f;
}

// The ids are compared as whole vectors, so they must stand in the same order as the entry list
// and not merely name the same entries.
struct ViewFiltersCase {
  Filter filter;
  std::vector<std::string> pass;  // ids of the entries that pass, in order
};

// The helpers are const and build their prepared filter anew on each call. A test may therefore
// change rows or context between two calls to check, and the second call works with the new state.
class ViewFilters : public ::testing::Test {
 protected:
  // Conditions name these properties by the strings given here. Keys that begin with "@", such as
  // "@date" or "@title", are not registered and still work, because they are built in.
  void SetUp() override {
    rows.add_property("name", PropertyKind::Text);
    rows.add_property("amount", PropertyKind::Number);
    rows.add_property("done", PropertyKind::Checkbox);
    rows.add_property("when", PropertyKind::Date);
    rows.add_property("tags", PropertyKind::Tags);
    rows.add_property("links", PropertyKind::Relation);
    rows.add_property("kids", PropertyKind::Children);
    rows.add_property("data", PropertyKind::Json);
  }

  // The plain path, with nothing carried from one entry to the next: the whole filter is handed
  // over again for each entry.
  std::vector<std::string> passing(const Filter& f, const std::vector<ReadEntry>& entries) const {
    std::vector<std::string> ids;
    for (const ReadEntry& e : entries) {
      if (entry_matches_filter(f, e, rows, context)) ids.push_back(e.row.id);
    }
    return ids;
  }

  // One prepared filter over every entry in turn, as a view or query runs it.
  std::vector<std::string> passing_prepared(const Filter& f, const std::vector<ReadEntry>& entries) const {
    // One object serves the whole list, so an answer that depended on an earlier entry would
    // differ from the plain path and show up in check.
    PreparedFilter prepared(f, rows, context);
    std::vector<std::string> ids;
    for (const ReadEntry& e : entries) {
      if (prepared.matches(e)) ids.push_back(e.row.id);
    }
    return ids;
  }

  // The same over all entries at once, read ahead in memory.
  std::vector<std::string> passing_each(const Filter& f, const std::vector<ReadEntry>& entries) const {
    PreparedFilter prepared(f, rows, context);
    // The pointers refer to elements of the caller's vector, which must not be resized while they
    // are in use. The answers come back by position: passes[i] belongs to pointers[i], and a
    // nonzero char means the entry passes.
    std::vector<const ReadEntry*> pointers;
    for (const ReadEntry& e : entries) pointers.push_back(&e);
    const std::vector<char> passes = prepared.matches_each(pointers);
    EXPECT_EQ(passes.size(), entries.size());
    std::vector<std::string> ids;
    // The size check above does not stop the test, so the loop is bounded by both sizes to stay
    // inside each vector when they differ.
    for (size_t i = 0; i < passes.size() && i < entries.size(); ++i) {
      if (passes[i] != 0) ids.push_back(entries[i].row.id);
    }
    return ids;
  }

  // The same with the entries laid out in columns, so that the conditions that can read them do.
  std::vector<std::string> passing_columns(const Filter& f, const std::vector<ReadEntry>& entries) const {
    std::vector<const ReadEntry*> pointers;
    for (const ReadEntry& e : entries) pointers.push_back(&e);
    // The columns are built from the same rows and entries and then take the place of rows in the
    // filter. Being declared before the filter, they are destroyed after it, so they outlive it.
    const testing_rows::ColumnedRows columned(rows, pointers);
    PreparedFilter prepared(f, columned, context);
    const std::vector<char> passes = prepared.matches_each(pointers);
    std::vector<std::string> ids;
    for (size_t i = 0; i < passes.size() && i < entries.size(); ++i) {
      if (passes[i] != 0) ids.push_back(entries[i].row.id);
    }
    return ids;
  }

  // The order passing_columns_reordered asks in: the last entry first, then all of them again
  // in order (so the last one twice).
  static std::vector<size_t> reordered_positions(size_t n) {
    std::vector<size_t> at;
    // With no entries, n - 1 would wrap round to the largest size_t and name a position that does
    // not exist.
    if (n == 0) return at;
    // For four entries the result is 3, 0, 1, 2, 3; for a single entry it is 0, 0.
    at.push_back(n - 1);
    for (size_t i = 0; i < n; ++i) at.push_back(i);
    return at;
  }
  // Turns an expected list in entry order into the one the reordered run must give. With entries a
  // and b the positions are 1, 0, 1, so an expected {"b"} becomes {"b", "b"} while {"a"} stays
  // {"a"}. Entries are recognised by id, so ids must be unique within a list.
  static std::vector<std::string> reordered(const std::vector<std::string>& pass,
                                            const std::vector<ReadEntry>& entries) {
    std::vector<std::string> ids;
    for (const size_t i : reordered_positions(entries.size())) {
      if (std::find(pass.begin(), pass.end(), entries[i].row.id) != pass.end()) ids.push_back(entries[i].row.id);
    }
    return ids;
  }
  // The columns laid out in the list's order, the entries asked in another, one of them twice:
  // each entry is found by its row.
  std::vector<std::string> passing_columns_reordered(const Filter& f, const std::vector<ReadEntry>& entries) const {
    std::vector<const ReadEntry*> pointers;
    for (const ReadEntry& e : entries) pointers.push_back(&e);
    // The columns get the pointers in list order, while the question below uses `asked`. An
    // implementation that took the position in the question for the position in the column would
    // give wrong answers here, though it would get through passing_columns.
    const testing_rows::ColumnedRows columned(rows, pointers);
    std::vector<const ReadEntry*> asked;
    for (const size_t i : reordered_positions(entries.size())) asked.push_back(&entries[i]);
    PreparedFilter prepared(f, columned, context);
    const std::vector<char> passes = prepared.matches_each(asked);
    EXPECT_EQ(passes.size(), asked.size());
    std::vector<std::string> ids;
    for (size_t i = 0; i < passes.size() && i < asked.size(); ++i) {
      // The answers follow the order of `asked`, so the id must be read from there and not from
      // `entries`.
      if (passes[i] != 0) ids.push_back(asked[i]->row.id);
    }
    return ids;
  }

  // A mismatch does not stop the loop, so one run reports each failing filter together with the
  // path that failed. A path that fails alone points at that path; when they all fail, the shared
  // rule or the expectation is the likelier cause.
  void check(const std::vector<ReadEntry>& entries, const std::vector<ViewFiltersCase>& cases) const {
    for (const ViewFiltersCase& c : cases) {
      const Filter& f = c.filter;
      // The label holds only the outermost filter. A group prints as "(no field)", its operator
      // and "(no value)", without its rules, so several groups with the same operator in one table
      // look alike in a failure message.
      const std::string what = (f.field ? *f.field : "(no field)") + " " + std::string(filter_op_name(f.op)) + " " +
                               (f.value ? json::to_text(*f.value) : "(no value)");
      EXPECT_EQ(passing(f, entries), c.pass) << what;
      EXPECT_EQ(passing_prepared(f, entries), c.pass) << "prepared: " << what;
      EXPECT_EQ(passing_each(f, entries), c.pass) << "each: " << what;
      EXPECT_EQ(passing_columns(f, entries), c.pass) << "columns: " << what;
      EXPECT_EQ(passing_columns_reordered(f, entries), reordered(c.pass, entries)) << "columns, reordered: " << what;
    }
  }

  static ReadEntry with_text(std::string id, std::optional<std::string> text) {
    ReadEntry e = make_entry(std::move(id));
    // With nullopt the name value is not touched at all, which gives an entry without text, as
    // opposed to one whose text is empty.
    if (text) e.values["name"].text = std::move(text);
    return e;
  }
  // A missing number is kept apart from zero: n3 in NumberConditions has none, and it fails
  // comparisons that a zero would pass, such as less than 3.
  static ReadEntry with_number(std::string id, std::optional<double> x) {
    ReadEntry e = make_entry(std::move(id));
    if (x) e.values["amount"].num = x;
    return e;
  }
  // The end is the last day covered, not the day after it: an entry from the 10th to the 14th must
  // match a filter for the 14th. Without an end the entry covers its start day alone.
  static ReadEntry all_day(std::string id, int64_t start, std::optional<int64_t> end = std::nullopt) {
    ReadEntry e = make_entry(std::move(id), start);
    e.row.all_day = true;
    e.row.date_end = end;
    return e;
  }

  // Besides the properties from SetUp, tests write straight into its tags, entries and kids; the
  // filters look up ids and children there.
  FakeRows rows;
  // Wednesday 2025-01-15, 12:00 UTC.
  TimeContext context{utc_ms(2025, 1, 15, 12), TimeZone::utc()};
};

TEST_F(ViewFilters, Groups) {
  const std::vector<ReadEntry> entries = {with_text("a", "apple"), with_text("b", "banana")};
  const Filter is_apple = cond("name", Op::Eq, R"("apple")");
  const Filter is_banana = cond("name", Op::Eq, R"("banana")");
  const Filter is_cherry = cond("name", Op::Eq, R"("cherry")");
  Filter or_with_field = group(Op::Or, {is_apple});
  or_with_field.field = "name";  // the op makes it a group whatever else it carries
  // In the nested case the first Or passes a and b, the second passes only b, and the And around
  // them leaves b.
  check(entries, {
                     {group(Op::And, {}), {"a", "b"}},
                     {group(Op::Or, {}), {"a", "b"}},
                     {group(Op::Or, {is_cherry, is_cherry}), {}},
                     {group(Op::Or, {is_cherry, is_banana}), {"b"}},
                     {group(Op::And, {is_apple, is_banana}), {}},
                     {group(Op::And, {group(Op::Or, {is_apple, is_banana}), group(Op::Or, {is_banana})}), {"b"}},
                     {or_with_field, {"a"}},
                 });
}

TEST_F(ViewFilters, DeepGroupsEvaluate) {
  // Filters read from JSON nest at most about sixty levels; a much deeper tree built in code
  // still evaluates.
  Filter tree = cond("name", Op::Eq, R"("apple")");
  // Each level holds a single rule, for which And and Or give the same answer, so the result must
  // stay that of the innermost condition. The last pass has i = 499, which makes the outermost
  // group an Or.
  for (int i = 0; i < 500; ++i) tree = group(i % 2 == 0 ? Op::And : Op::Or, {std::move(tree)});
  const std::vector<ReadEntry> entries = {with_text("a", "apple"), with_text("b", "banana")};
  EXPECT_EQ(passing(tree, entries), std::vector<std::string>{"a"});
}

// A condition without a usable field, or with an operator its column kind does not accept, is
// skipped and lets entries through instead of rejecting them. Neither entry has the text "zzz", so
// an equality that was really evaluated on the name would drop both. The accepted operators are
// what decides here: checkbox and collection columns have no Empty, and text has no AnyOf.
TEST_F(ViewFilters, ConditionsThatDoNotApply) {
  const std::vector<ReadEntry> entries = {with_text("a", "apple"), with_number("n", 3)};
  check(entries, {
                     {cond(std::nullopt, Op::Eq, R"("zzz")"), {"a", "n"}},
                     {cond("nope", Op::Eq, R"("zzz")"), {"a", "n"}},
                     {cond("@unknown", Op::Eq, R"("zzz")"), {"a", "n"}},
                     {cond("@Title", Op::Eq, R"("zzz")"), {"a", "n"}},  // built-in keys match exactly
                     {cond("amount", Op::Contains, R"("3")"), {"a", "n"}},
                     {cond("name", Op::AnyOf, R"(["zzz"])"), {"a", "n"}},
                     {cond("done", Op::Empty), {"a", "n"}},
                     {cond("data", Op::Eq, R"(1)"), {"a", "n"}},
                     {cond("@collection", Op::Empty), {"a", "n"}},
                 });
}

// Equality compares lower-cased text, so "CAFÉ" matches "Café" but not "Cafe"; the substring
// operators also strip accents, so "LAÏT" becomes "lait" and ends "cafe au lait". The entry
// without text, t5, is the edge to watch: it passes Neq and NotContains, and even Contains with an
// empty operand, but not StartsWith with an empty operand.
TEST_F(ViewFilters, TextConditions) {
  const std::vector<ReadEntry> entries = {
      with_text("t1", "Café"),         with_text("t2", "CAFÉ"),    with_text("t3", "Cafe"),
      with_text("t4", "Café au lait"), with_text("t5", std::nullopt), with_text("t6", "5"),
  };
  check(entries, {
                     // eq ignores case, not accents.
                     {cond("name", Op::Eq, R"("Café")"), {"t1", "t2"}},
                     {cond("name", Op::Eq, R"("CAFÉ")"), {"t1", "t2"}},
                     {cond("name", Op::Eq, R"("Cafe")"), {"t3"}},
                     {cond("name", Op::Neq, R"("café")"), {"t3", "t4", "t5", "t6"}},
                     {cond("name", Op::Eq), {"t5"}},
                     {cond("name", Op::Eq, "null"), {"t5"}},
                     {cond("name", Op::Eq, "5"), {"t6"}},  // a number compares as its JSON text
                     // contains, startsWith and endsWith ignore case and accents.
                     {cond("name", Op::Contains, R"("cafe")"), {"t1", "t2", "t3", "t4"}},
                     {cond("name", Op::Contains, R"("CAFÉ AU")"), {"t4"}},
                     {cond("name", Op::Contains, R"("")"), {"t1", "t2", "t3", "t4", "t5", "t6"}},
                     {cond("name", Op::Contains), {"t1", "t2", "t3", "t4", "t5", "t6"}},
                     {cond("name", Op::NotContains, R"("au")"), {"t1", "t2", "t3", "t5", "t6"}},
                     {cond("name", Op::StartsWith, R"("")"), {"t1", "t2", "t3", "t4", "t6"}},
                     {cond("name", Op::StartsWith, R"("CAFE A")"), {"t4"}},
                     {cond("name", Op::EndsWith, R"("LAÏT")"), {"t4"}},
                     {cond("name", Op::EndsWith, R"("fe")"), {"t1", "t2", "t3"}},
                     {cond("name", Op::Empty), {"t5"}},
                     {cond("name", Op::NotEmpty), {"t1", "t2", "t3", "t4", "t6"}},
                 });
}

// The title "Émile" folds to "emile" before the prefix is compared, which is why "emi" finds it. A
// title that is present but has no characters counts as empty too.
TEST_F(ViewFilters, TitleAndIconAreTextColumns) {
  ReadEntry a = make_entry("a");
  a.row.title = "Émile";
  a.row.icon = "";
  ReadEntry b = make_entry("b");
  b.row.title = "";
  const std::vector<ReadEntry> entries = {a, b};
  check(entries, {
                     {cond("@title", Op::StartsWith, R"("emi")"), {"a"}},
                     {cond("@title", Op::Empty), {"b"}},
                     {cond("@icon", Op::Empty), {"a", "b"}},  // an icon with no characters is blank
                 });
}

TEST_F(ViewFilters, NumberConditions) {
  const std::vector<ReadEntry> entries = {
      with_number("n1", 3), with_number("n2", 2.5), with_number("n3", std::nullopt),
      with_number("n4", 10), with_number("n5", 5),
  };
  // An entry without a number passes only Neq and Empty. Text operands are read as numbers with
  // surrounding blanks ignored, so " 2.5 " works as 2.5. Between includes both ends, so [3, 5]
  // takes 3 and 5. A bound that is no number leaves its side open: from "x" to 4 keeps 3 and 2.5,
  // and a plain 7 gives no bounds, so anything with a number passes.
  check(entries, {
                     {cond("amount", Op::Eq, "3"), {"n1"}},
                     {cond("amount", Op::Neq, "3"), {"n2", "n3", "n4", "n5"}},
                     {cond("amount", Op::Gt, R"(" 2.5 ")"), {"n1", "n4", "n5"}},
                     {cond("amount", Op::Gte, "2.5"), {"n1", "n2", "n4", "n5"}},
                     {cond("amount", Op::Lt, "3"), {"n2"}},
                     {cond("amount", Op::Lte, "3"), {"n1", "n2"}},
                     {cond("amount", Op::Eq, R"("abc")"), {}},
                     {cond("amount", Op::Neq, R"("abc")"), {"n3"}},  // no operand: false, but neq holds for no number
                     {cond("amount", Op::Gt), {}},
                     {cond("amount", Op::Between, R"({"from": 5})"), {"n4", "n5"}},
                     {cond("amount", Op::Between, R"([null, 10])"), {"n1", "n2", "n4", "n5"}},
                     {cond("amount", Op::Between, R"([3, 5])"), {"n1", "n5"}},
                     {cond("amount", Op::Between, R"({"from": "x", "to": 4})"), {"n1", "n2"}},
                     {cond("amount", Op::Between, "7"), {"n1", "n2", "n4", "n5"}},
                     {cond("amount", Op::Between), {"n1", "n2", "n4", "n5"}},
                     {cond("amount", Op::Empty), {"n3"}},
                     {cond("amount", Op::NotEmpty), {"n1", "n2", "n4", "n5"}},
                 });
}

TEST_F(ViewFilters, ChildrenCountsMissingAsZero) {
  const std::vector<ReadEntry> entries = {make_entry("k1"), make_entry("k2")};
  const ReadEntry child = make_entry("child");
  // The map holds pointers to the local child, which must live until check is done. The same child
  // listed twice counts as two, so k1 meets "at least 2" and falls outside [0, 1]. An entry with
  // no list counts as 0 and passes Eq 0, unlike a number property without a value.
  rows.kids["k1"] = {&child, &child};
  check(entries, {
                     {cond("kids", Op::Empty), {"k2"}},
                     {cond("kids", Op::NotEmpty), {"k1"}},
                     {cond("kids", Op::Gt, "0"), {"k1"}},
                     {cond("kids", Op::Eq, "0"), {"k2"}},
                     {cond("kids", Op::Between, "[0, 1]"), {"k2"}},
                     {cond("@childrenSummary", Op::Gte, "2"), {"k1"}},
                     {cond("@childrenSummary", Op::Empty), {"k2"}},
                 });
}

// An entry that was never set behaves as unchecked. The operand is reduced to true or false first:
// false, 0, an empty string, the word "false" in any case and a missing operand mean unchecked,
// while "yes" and 1 mean checked.
TEST_F(ViewFilters, CheckboxConditions) {
  ReadEntry on = make_entry("on");
  on.values["done"].boolean = true;
  ReadEntry off = make_entry("off");
  off.values["done"].boolean = false;
  const std::vector<ReadEntry> entries = {on, off, make_entry("unset")};
  const std::vector<std::string> unchecked = {"off", "unset"};
  check(entries, {
                     {cond("done", Op::Eq, R"("FALSE")"), unchecked},
                     {cond("done", Op::Eq, "false"), unchecked},
                     {cond("done", Op::Eq, "0"), unchecked},
                     {cond("done", Op::Eq, R"("")"), unchecked},
                     {cond("done", Op::Eq), unchecked},
                     {cond("done", Op::Eq, R"("yes")"), {"on"}},
                     {cond("done", Op::Eq, "1"), {"on"}},
                     {cond("done", Op::Neq, "true"), unchecked},
                 });
}

TEST_F(ViewFilters, DateConditionsAgainstDays) {
  const std::vector<ReadEntry> entries = {
      all_day("range", utc_ms(2025, 1, 10), utc_ms(2025, 1, 14)),
      all_day("mon", utc_ms(2025, 1, 13)),
      all_day("wed", utc_ms(2025, 1, 15)),
      make_entry("next", utc_ms(2025, 1, 20, 9)),
  };
  const std::vector<std::string> all = {"range", "mon", "wed", "next"};
  // Eq asks whether the entry shares a day with the period, so the range from the 10th to the 14th
  // matches both this week and yesterday, the 14th. Lt and Before look at the start: the range
  // begins before the 13th and passes although it ends later. Gt and After look at the end: the
  // range ends on the 14th and is not after it. An unknown relative name fails Eq and Neq alike,
  // whereas a missing or empty operand passes entries that have a date.
  check(entries, {
                     {cond("@date", Op::Eq, R"("@this_week")"), {"range", "mon", "wed"}},
                     {cond("@date", Op::Neq, R"("@this_week")"), {"next"}},
                     {cond("@date", Op::Gt, R"("@this_week")"), {"next"}},
                     {cond("@date", Op::Gte, R"("@this_week")"), all},
                     {cond("@date", Op::Lt, R"("2025-01-13")"), {"range"}},
                     {cond("@date", Op::Lte, R"("2025-01-13")"), {"range", "mon"}},
                     {cond("@date", Op::Before, R"("2025-01-13")"), {"range"}},
                     {cond("@date", Op::After, R"("2025-01-14")"), {"wed", "next"}},
                     {cond("@date", Op::Eq, R"("@PAST_7D")"), {"range", "mon", "wed"}},
                     {cond("@date", Op::Eq, R"("@past7d")"), {"range", "mon", "wed"}},
                     {cond("@date", Op::Eq, R"({"relative": "past_7d"})"), {"range", "mon", "wed"}},
                     {cond("@date", Op::Eq, R"("@yesterday")"), {"range"}},
                     {cond("@date", Op::Eq, R"("@someday")"), {}},
                     {cond("@date", Op::Neq, R"("@someday")"), {}},
                     {cond("@date", Op::Eq, "true"), {}},
                     {cond("@date", Op::Eq), all},
                     {cond("@date", Op::Gt, R"("")"), all},
                     {cond("@date", Op::Empty), {}},
                     {cond("@date", Op::NotEmpty), all},
                 });
}

TEST_F(ViewFilters, DateConditionsAgainstInstants) {
  const std::vector<ReadEntry> entries = {
      all_day("range", utc_ms(2025, 1, 10), utc_ms(2025, 1, 14)),
      all_day("mon", utc_ms(2025, 1, 13)),
      all_day("wed", utc_ms(2025, 1, 15)),
      make_entry("next", utc_ms(2025, 1, 20, 9)),
  };
  // The instant is written as a JSON number of milliseconds, not as a date string; the ISO string
  // with a time in the third case must give the same result.
  const std::string noon_13 = std::to_string(utc_ms(2025, 1, 13, 12));
  // The range starts before noon on the 13th and ends after it, so it passes both Before and
  // After. The all-day entry on the 13th counts from its midnight: it is before that noon and not
  // after it. Gte with midnight on the 14th still takes the range, because its end is that very
  // moment.
  check(entries, {
                     // eq and neq read an instant as its day.
                     {cond("@date", Op::Eq, noon_13), {"range", "mon"}},
                     {cond("@date", Op::Neq, noon_13), {"wed", "next"}},
                     {cond("@date", Op::Eq, R"("2025-01-13T12:00:00Z")"), {"range", "mon"}},
                     // after compares with the end of a range, before with the start.
                     {cond("@date", Op::After, noon_13), {"range", "wed", "next"}},
                     {cond("@date", Op::Gte, std::to_string(utc_ms(2025, 1, 14))), {"range", "wed", "next"}},
                     {cond("@date", Op::Before, noon_13), {"range", "mon"}},
                     {cond("@date", Op::Lte, std::to_string(utc_ms(2025, 1, 13))), {"range", "mon"}},
                     {cond("@date", Op::Lt, std::to_string(utc_ms(2025, 1, 13))), {"range"}},
                 });
}

TEST_F(ViewFilters, DateBetween) {
  const std::vector<ReadEntry> entries = {
      all_day("range", utc_ms(2025, 1, 10), utc_ms(2025, 1, 14)),
      all_day("mon", utc_ms(2025, 1, 13)),
      all_day("wed", utc_ms(2025, 1, 15)),
      make_entry("next", utc_ms(2025, 1, 20, 9)),
  };
  const std::vector<std::string> all = {"range", "mon", "wed", "next"};
  // An entry passes when any of its days falls within the bounds: the range that ends on the 14th
  // meets a period that starts on the 14th. A relative period gives its first day as "from" and
  // its last as "to", so @this_week on both sides spans the whole week. With "from" at 23:00 on
  // the 15th, the all-day entry of the 15th passes although its midnight is earlier. Bounds that
  // cannot be read, and values that are no range, set no limit.
  check(entries, {
                     {cond("@date", Op::Between, R"({"from": "2025-01-14", "to": "2025-01-16"})"), {"range", "wed"}},
                     {cond("@date", Op::Between, R"(["2025-01-16"])"), {"next"}},
                     {cond("@date", Op::Between, R"([null, "@yesterday"])"), {"range", "mon"}},
                     {cond("@date", Op::Between, R"({"to": "@yesterday"})"), {"range", "mon"}},
                     {cond("@date", Op::Between, R"(["@this_week", "@this_week"])"), {"range", "mon", "wed"}},
                     {cond("@date", Op::Between, R"({"from": )" + std::to_string(utc_ms(2025, 1, 15, 23)) + "}"),
                      {"wed", "next"}},
                     {cond("@date", Op::Between, R"(["nonsense", "also not"])"), all},
                     {cond("@date", Op::Between, "[]"), all},
                     {cond("@date", Op::Between, R"("2025-01-01")"), all},
                     {cond("@date", Op::Between, "5"), all},
                 });
}

// A condition with a missing or empty operand still requires a date, so the undated entry is
// dropped by each of them and found by Empty alone.
TEST_F(ViewFilters, DatePropertyWithoutAValue) {
  ReadEntry dated = make_entry("dated");
  dated.values["when"].date_start = utc_ms(2025, 1, 15);
  dated.values["when"].all_day = true;
  ReadEntry empty = make_entry("empty");
  const std::vector<ReadEntry> entries = {dated, empty};
  check(entries, {
                     {cond("when", Op::Eq), {"dated"}},
                     {cond("when", Op::Eq, R"("")"), {"dated"}},
                     {cond("when", Op::Between, R"("2024-01-01")"), {"dated"}},
                     {cond("when", Op::Eq, R"("2025-01-15")"), {"dated"}},
                     {cond("when", Op::Empty), {"empty"}},
                 });
}

TEST_F(ViewFilters, DaysInTheReadersZone) {
  // Changing the zone moves the day on which an instant falls, but not the day of an all-day
  // entry. Los Angeles is eight hours behind UTC in January, so 00:00 UTC on the 15th is 16:00 on
  // the 14th there.
  context.zone = TimeZone::from_name("America/Los_Angeles").value();
  // An all-day date on the 15th stays on the 15th in Los Angeles.
  ReadEntry all = all_day("allday", utc_ms(2025, 1, 15));
  // 09:00 in Tokyo on the 15th is 00:00 UTC, the afternoon of the 14th in Los Angeles: "@date"
  // keeps the entry's own wall clock, so it falls on the 15th.
  ReadEntry tokyo = make_entry("tokyo", utc_ms(2025, 1, 15, 0));
  tokyo.row.date_tz = "Asia/Tokyo";
  // Without a zone of its own the same instant is read in the reader's zone: the 14th.
  ReadEntry plain = make_entry("plain", utc_ms(2025, 1, 15, 0));
  // An unknown zone name leaves the instant as stored.
  ReadEntry unknown = make_entry("unknown", utc_ms(2025, 1, 15, 0));
  unknown.row.date_tz = "Mars/Olympus";
  const std::vector<ReadEntry> entries = {all, tokyo, plain, unknown};
  check(entries, {
                     {cond("@date", Op::Eq, R"("2025-01-15")"), {"allday", "tokyo"}},
                     {cond("@date", Op::Eq, R"("2025-01-14")"), {"plain", "unknown"}},
                     // 09:00 Tokyo read as 09:00 Los Angeles = 17:00 UTC.
                     {cond("@date", Op::Gt, std::to_string(utc_ms(2025, 1, 15, 16, 59))), {"tokyo"}},
                 });

  // A date property is not moved to its zone's wall clock.
  ReadEntry prop = make_entry("prop");
  prop.values["when"].date_start = utc_ms(2025, 1, 15, 0);
  prop.values["when"].date_tz = "Asia/Tokyo";
  // If the property were moved to Tokyo's wall clock as "@date" is, it would fall on the 15th and
  // this filter would drop it.
  check({prop}, {{cond("when", Op::Eq, R"("2025-01-14")"), {"prop"}}});

  // "@today" is the reader's day: 12:00 UTC on the 15th is 04:00 on the 15th in Los Angeles.
  check(entries, {{cond("@date", Op::Eq, R"("@today")"), {"allday", "tokyo"}}});
  // The entries stay as they are; only the clock moves back five hours. That turns the reader's
  // today into the 14th, so the two groups of ids swap.
  context.now_ms = utc_ms(2025, 1, 15, 7);  // 23:00 on the 14th there
  check(entries, {{cond("@date", Op::Eq, R"("@today")"), {"plain", "unknown"}}});
}

TEST_F(ViewFilters, MembersConditions) {
  rows.tags["tagA"] = "Alpha";
  rows.tags["tagB"] = "Beta";
  ReadEntry trashed = make_entry("trashed");
  trashed.row.deleted_at = 1;
  // The map stores a copy, so the deletion time has to be set before this line to be seen by the
  // lookup.
  rows.entries["trashed"] = trashed;
  ReadEntry m1 = make_entry("m1");
  m1.members["tags"] = {"tagA", "tagB"};
  ReadEntry m2 = make_entry("m2");
  m2.members["tags"] = {"tagB"};
  ReadEntry m3 = make_entry("m3");
  m3.members["tags"] = {"trashed"};
  const std::vector<ReadEntry> entries = {m1, m2, m3, make_entry("none")};
  const std::vector<std::string> all = {"m1", "m2", "m3", "none"};
  // Ids that are not known are dropped from the operand first. Eq then uses the first one left:
  // ["ghost", "tagA"] asks for tagA and finds m1. AllOf with tagA, tagB and ghost likewise needs
  // just the two real tags. When nothing is left, as with ["ghost"] or an empty list, the
  // condition is skipped and each entry passes.
  check(entries, {
                     {cond("tags", Op::Eq, R"(["tagB", "tagA"])"), {"m1", "m2"}},  // only the first known id
                     {cond("tags", Op::Eq, R"(["ghost", "tagA"])"), {"m1"}},
                     {cond("tags", Op::Contains, R"("tagB")"), {"m1", "m2"}},
                     {cond("tags", Op::Neq, R"("tagB")"), {"m3", "none"}},
                     {cond("tags", Op::NotContains, R"("tagB")"), {"m3", "none"}},
                     {cond("tags", Op::AnyOf, R"(["tagA", "ghost", "trashed"])"), {"m1", "m3"}},
                     {cond("tags", Op::AllOf, R"(["tagA", "tagB", "ghost"])"), {"m1"}},
                     {cond("tags", Op::NoneOf, R"(["tagA"])"), {"m2", "m3", "none"}},
                     // An entry in the Trash is still a known member id.
                     {cond("tags", Op::Eq, R"("trashed")"), {"m3"}},
                     {cond("tags", Op::Eq, R"(["ghost"])"), all},
                     {cond("tags", Op::Eq, "[]"), all},
                     {cond("tags", Op::Eq), all},
                     {cond("tags", Op::Empty), {"none"}},
                     {cond("tags", Op::NotEmpty), {"m1", "m2", "m3"}},
                 });
}

// Unlike for tags, an entry in the Trash is no known id for a relation, so a filter that names
// only "trashed" is skipped. The stored link still counts as a member, though: l2 points at the
// trashed entry and is not Empty. "@parent" follows the same Eq and Empty rules but reads the
// entry's parent_id.
TEST_F(ViewFilters, RelationConditions) {
  rows.entries["live"] = make_entry("live");
  ReadEntry trashed = make_entry("trashed");
  trashed.row.deleted_at = 1;
  rows.entries["trashed"] = trashed;
  ReadEntry l1 = make_entry("l1");
  l1.members["links"] = {"live"};
  ReadEntry l2 = make_entry("l2");
  l2.members["links"] = {"trashed"};
  ReadEntry child = make_entry("child");
  child.row.parent_id = "live";
  const std::vector<ReadEntry> entries = {l1, l2, make_entry("l3"), child};
  const std::vector<std::string> all = {"l1", "l2", "l3", "child"};
  check(entries, {
                     {cond("links", Op::Eq, R"("live")"), {"l1"}},
                     {cond("links", Op::Eq, R"(["trashed", "live"])"), {"l1"}},  // in the Trash: not known
                     {cond("links", Op::Eq, R"("trashed")"), all},
                     {cond("links", Op::Eq, R"(["ghost", "trashed"])"), all},
                     {cond("links", Op::NoneOf, R"(["live"])"), {"l2", "l3", "child"}},
                     {cond("links", Op::Empty), {"l3", "child"}},
                     {cond("@parent", Op::Eq, R"("live")"), {"child"}},
                     {cond("@parent", Op::Empty), {"l1", "l2", "l3"}},
                 });
}

// The expectations rely on make_entry placing entries in "c1", which is why "first" needs no
// collection of its own. Eq with a list again takes the first id, so ["c2", "c1"] finds only c2,
// and an empty list or empty string leaves the condition out.
TEST_F(ViewFilters, CollectionConditions) {
  ReadEntry other = make_entry("other");
  other.row.collection_id = "c2";
  const std::vector<ReadEntry> entries = {make_entry("first"), other};
  check(entries, {
                     {cond("@collection", Op::Eq, R"("c2")"), {"other"}},
                     {cond("@collection", Op::Eq, R"(["c2", "c1"])"), {"other"}},
                     {cond("@collection", Op::Neq, R"("c2")"), {"first"}},
                     {cond("@collection", Op::AnyOf, R"(["c3", "c1"])"), {"first"}},
                     {cond("@collection", Op::NoneOf, R"(["c1", "c3"])"), {"other"}},
                     {cond("@collection", Op::Eq, "[]"), {"first", "other"}},
                     {cond("@collection", Op::Eq, R"("")"), {"first", "other"}},
                 });
}

TEST_F(ViewFilters, JsonConditions) {
  ReadEntry object = make_entry("object");
  object.values["data"].json = J(R"({"a": 1})");
  ReadEntry null_json = make_entry("null");
  // This stores a default json::Value, which is not the same as storing nothing, as in "none".
  // Both must count as empty.
  null_json.values["data"].json = json::Value();
  const std::vector<ReadEntry> entries = {object, null_json, make_entry("none")};
  check(entries, {
                     {cond("data", Op::Empty), {"null", "none"}},
                     {cond("data", Op::NotEmpty), {"object"}},
                 });
}

// These lists settle which conditions are evaluated and which are skipped, so a change here also
// changes the results in ConditionsThatDoNotApply. The comparison is on whole vectors and
// therefore pins the order as well as the content. And and Or belong to groups, so no column kind
// is expected to list them; the check on text stands for that.
TEST(FilterOps, AcceptedListsInTheirOrder) {
  using V = std::vector<FilterOp>;
  // Copies the accepted operators into a vector, so that they can be compared with a literal list
  // and printed when they differ.
  auto ops = [](ColumnKind k) { auto s = accepted_filter_ops(k); return V(s.begin(), s.end()); };
  EXPECT_EQ(ops(ColumnKind::Text), (V{Op::Contains, Op::NotContains, Op::StartsWith, Op::EndsWith, Op::Eq, Op::Neq,
                                      Op::Empty, Op::NotEmpty}));
  EXPECT_EQ(ops(ColumnKind::Collection), (V{Op::Eq, Op::Neq, Op::AnyOf, Op::NoneOf}));
  EXPECT_EQ(ops(ColumnKind::Json), (V{Op::Empty, Op::NotEmpty}));
  EXPECT_TRUE(ops(ColumnKind::None).empty());
  EXPECT_TRUE(filter_op_accepted(ColumnKind::Date, Op::Neq));
  EXPECT_FALSE(filter_op_accepted(ColumnKind::Checkbox, Op::Empty));
  EXPECT_FALSE(filter_op_accepted(ColumnKind::Text, Op::And));
  EXPECT_EQ(filter_op_name(Op::NotContains), "notContains");
  EXPECT_EQ(filter_op_name(Op::Or), "or");
}

}  // namespace
}  // namespace tw::pure
