// Stored values read as view cells and as the values formulas see.
#include "core/core-pure/field_cell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "core/core-pure/formula/text_form.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/core-pure/view_filters.h"
#include "core/json/tree.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;

// UTC midnight, so as an all-day start it names exactly one calendar day; the shift to local
// midnight in the formula tests shows as a whole number of hours.
constexpr int64_t kMarch7 = 1741305600000;  // 2025-03-07T00:00:00Z
constexpr int64_t kFieldCellHour = 3600000;

// A text that doesn't parse fails the test without stopping it: the caller gets a default Value
// and carries on, so further mismatches may follow from that first failure.
tw::json::Value cell_json_of(std::string_view text) {
  auto tree = tw::json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : tw::json::Value();
}

// Sets just the number and leaves the other fields of the row unset, so a test using it sees what
// a kind makes of `num` alone.
ValueData number_value(double x) {
  ValueData v;
  v.num = x;
  return v;
}

ValueData json_value(std::string_view text) {
  ValueData v;
  v.json = cell_json_of(text);
  return v;
}

// One entry, e1, in a collection with a property of nearly every kind, plus the tags, related
// entries and sub-entries its values point to. The tests read e1 through cell() and
// formula_value() and compare both views of the same stored data. Each test gets a fresh fixture,
// so it may change e1 freely.
class FieldCellTest : public ::testing::Test {
 protected:
  FieldCellTest() {
    context.now_ms = kMarch7;
    // The offset is in seconds, so this zone is five hours behind UTC. A zone other than UTC is
    // needed here: with UTC, the all-day shift in formula values would be zero and go untested.
    context.zone = TimeZone::fixed(-5 * 3600);
    rows.collection_names["c1"] = "Workouts";
    // The ids differ from the names on purpose of the look-ups: "Score" names the property whose
    // id is "num", and a cell key must match the id.
    rows.add_property("c1", "txt", "Notes", PropertyKind::Text);
    rows.add_property("c1", "doc", "Doc", PropertyKind::Document);
    rows.add_property("c1", "num", "Score", PropertyKind::Number);
    rows.add_property("c1", "chk", "Done", PropertyKind::Checkbox);
    rows.add_property("c1", "day", "Day", PropertyKind::Date);
    rows.add_property("c1", "tags", "Tags", PropertyKind::Tags);
    rows.add_property("c1", "rel", "Related", PropertyKind::Relation);
    rows.add_property("c1", "pic", "Media", PropertyKind::Media);
    rows.add_property("c1", "js", "Data", PropertyKind::Json);
    rows.add_property("c1", "sw", "Timer", PropertyKind::Stopwatch);
    rows.add_property("c1", "sc", "Scale", PropertyKind::Scaler);
    PropertyConfig twice;
    // With num at 21 this computes 42.
    twice.expression = "values.num * 2";
    rows.add_property("c1", "f", "Twice", PropertyKind::Formula, twice);
    PropertyConfig broken;
    // The division lacks its right operand, so evaluating this property fails; its cell must come
    // out empty rather than disturb the other cells.
    broken.expression = "1 / ";
    rows.add_property("c1", "bad", "Broken", PropertyKind::Formula, broken);
    rows.add_property("c1", "kids", "Sub", PropertyKind::Children);

    // The reference is last used before the next add_entry below, so it doesn't matter here
    // whether adding entries moves the earlier ones. Keep further writes to e1 above that point.
    ReadEntry& e = rows.add_entry("e1", "c1", std::nullopt, "");
    e.row.date_start = kMarch7;
    e.row.all_day = true;
    e.row.created_at = 1000;
    e.row.updated_at = 2000;
    e.values["txt"].text = "hello";
    // Document text lives in `documents`, apart from the value rows. The blanks around the word
    // are there to show that reading doesn't trim them.
    e.documents["doc"] = "  word  ";
    e.values["num"] = number_value(21);
    // A stored number that isn't finite counts as no number: both the cell and the formula value
    // come out empty.
    e.values["sc"] = number_value(std::numeric_limits<double>::quiet_NaN());
    ValueData day;
    day.date_start = kMarch7;
    day.all_day = true;
    day.date_end = kMarch7 + 24 * kFieldCellHour;
    e.values["day"] = day;
    e.members["tags"] = {"t1", "t2", "t3"};
    // No entry has the id "missing". The ids cell keeps it, since it lists members as stored,
    // while the formula value joins titles and passes over it.
    e.members["rel"] = {"r1", "missing", "r2"};
    // The text and the null among the samples test that a series keeps a gap in their place
    // instead of closing up.
    e.values["js"] = json_value(R"({"bpm": [60, "x", 61.5, null]})");
    // The second interval has no end, so it isn't finished and adds nothing; the total is 61000 -
    // 1000 = 60000 ms.
    e.values["sw"] = json_value(R"({"intervals": [{"start": 1000, "end": 61000}, {"start": 70000}]})");
    // The empty name of t2 must leave no stray separator when the names are joined.
    rows.tag_names = {{"t1", "a"}, {"t2", ""}, {"t3", "b"}};
    rows.add_entry("r1", "c2", std::nullopt, "First");
    rows.add_entry("r2", "c2", std::nullopt, "Second");
    // Both sub-entries belong to c3 while their parent is in c1: the expected count of 2 goes by
    // parent id, whatever the collection.
    rows.add_entry("k1", "c3", "e1", "kid one");
    rows.add_entry("k2", "c3", "e1", "kid two");
  }

  const ReadEntry& entry() const { return *rows.entry("e1"); }
  FieldCell cell(std::string_view key) const { return entry_field_cell(entry(), key, rows, context); }
  // The id must be one the constructor added, since the look-up result is dereferenced unchecked.
  FormulaValue formula_value(std::string_view id) const {
    return property_formula_value(*rows.property(id), entry(), rows, context);
  }

  // Both helpers read these afresh on each call, so a test can change rows between two checks and
  // see the effect at once.
  MemoryRows rows;
  TimeContext context;
};

TEST_F(FieldCellTest, EntryFieldCells) {
  // The constructor adds e1 first, so this is the same entry cell() reads, here open to changes.
  ReadEntry& e = rows.entry_list.front();
  // At this point e1 has no icon, parent or title. The three differ: a missing icon gives the
  // empty cell, a missing parent an empty id list, and an empty title an empty text.
  struct Case {
    std::string key;
    FieldCell expected;
  } cases[] = {
      {"@date", FieldCell::date(kMarch7, true)},
      {"@icon", FieldCell::empty()},
      {"@title", FieldCell::text("")},  // an empty title is still a text
      {"@parent", FieldCell::ids({})},
      {"@createdAt", FieldCell::date(1000, false)},
      {"@updatedAt", FieldCell::date(2000, false)},
      {"@collection", FieldCell::collection("c1")},
      {"@childrenSummary", FieldCell::number(2)},
      // Built-in keys match exactly; anything else is a property key.
      {"@Title", FieldCell::empty()},
      {"@nothing", FieldCell::empty()},
      {"num", FieldCell::number(21)},
      {"Score", FieldCell::empty()},
      {"unknown", FieldCell::empty()},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.key), c.expected) << c.key;

  // An icon set to an empty text is not the same as no icon: the cell changes from empty to an
  // empty text.
  e.row.icon = "";
  e.row.parent_id = "p9";
  e.row.date_end = kMarch7 + kFieldCellHour;
  EXPECT_EQ(cell("@icon"), FieldCell::text(""));
  EXPECT_EQ(cell("@parent"), FieldCell::ids({"p9"}));
  EXPECT_EQ(cell("@date"), FieldCell::date(kMarch7, true, kMarch7 + kFieldCellHour));
}

TEST_F(FieldCellTest, PropertyCellsByKind) {
  // Two properties have nothing stored and still give cells that aren't empty: the checkbox reads
  // as false and the media property as an empty id list. The "sw" cell is in milliseconds, unlike
  // its formula value.
  struct Case {
    std::string key;
    FieldCell expected;
  } cases[] = {
      {"txt", FieldCell::text("hello")},
      {"doc", FieldCell::text("  word  ")},
      {"num", FieldCell::number(21)},
      {"sc", FieldCell::empty()},  // not finite
      {"chk", FieldCell::boolean(false)},
      {"day", FieldCell::date(kMarch7, true, kMarch7 + 24 * kFieldCellHour)},
      {"tags", FieldCell::ids({"t1", "t2", "t3"})},
      {"rel", FieldCell::ids({"r1", "missing", "r2"})},
      {"pic", FieldCell::ids({})},
      {"js", FieldCell::json(cell_json_of(R"({"bpm": [60, "x", 61.5, null]})"))},
      {"sw", FieldCell::number(60000)},
      {"f", FieldCell::number(42)},
      {"bad", FieldCell::empty()},  // a failing formula gives an empty cell
      {"kids", FieldCell::number(2)},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.key), c.expected) << c.key;
}

TEST_F(FieldCellTest, EmptyAndOddValues) {
  ReadEntry& e = rows.entry_list.front();
  e.values["txt"].text = "";
  e.documents["doc"] = " \n\t ";
  e.values["js"] = json_value("null");
  // The value row exists but has no start date, which must read like a missing row.
  e.values["day"] = ValueData{};
  e.values["chk"] = ValueData{};
  e.values["num"].text = "12";  // a text on a number property
  // Without the number only the text "12" is left. It isn't parsed as a number, because a kind
  // reads just its own field of the row.
  e.values["num"].num.reset();
  for (std::string_view key : {"txt", "doc", "js", "day", "num"}) {
    EXPECT_EQ(cell(key), FieldCell::empty()) << key;
    EXPECT_TRUE(formula_value(key).is_null()) << key;
  }
  // A checkbox without a value is unchecked as a cell, but nothing to a formula.
  EXPECT_EQ(cell("chk"), FieldCell::boolean(false));
  EXPECT_TRUE(formula_value("chk").is_null());
  e.values["chk"].boolean = true;
  EXPECT_TRUE(formula_value("chk").same_as(FormulaValue::boolean(true)));
}

TEST_F(FieldCellTest, FormulaValuesOfProperties) {
  // The document keeps its blanks; the all-day date moves to local midnight 5 hours behind UTC.
  EXPECT_TRUE(formula_value("doc").same_as(FormulaValue::text("  word  ")));
  // The formula value is a single time, 2025-03-07T05:00Z, and carries nothing of the range's end;
  // the cell of the same property keeps UTC midnight and the end.
  EXPECT_TRUE(formula_value("day").same_as(FormulaValue::datetime(kMarch7 + 5 * kFieldCellHour)));
  EXPECT_TRUE(formula_value("num").same_as(FormulaValue::number(21)));
  EXPECT_TRUE(formula_value("sc").is_null());
  EXPECT_TRUE(formula_value("txt").same_as(FormulaValue::text("hello")));
  EXPECT_TRUE(formula_value("pic").is_null());
  EXPECT_TRUE(formula_value("f").is_null());  // formulas never see another formula's value
  EXPECT_TRUE(formula_value("kids").same_as(FormulaValue::number(2)));
  EXPECT_TRUE(formula_value("tags").same_as(FormulaValue::text("a, b")));
  EXPECT_TRUE(formula_value("rel").same_as(FormulaValue::text("First, Second")));

  const FormulaValue bpm = formula_value("js");
  ASSERT_TRUE(bpm.is(ValueKind::Series));
  // The "bpm" array inside the JSON object becomes a series. Members that aren't numbers turn into
  // gaps, so each sample keeps its index: 61.5 stays third.
  EXPECT_EQ(bpm.as_series(), (Series{60.0, std::nullopt, 61.5, std::nullopt}));
  // The count in the text covers the samples present, 2, not the length of 4.
  EXPECT_EQ(display_text(bpm, context.zone), "series (2 samples)");

  const FormulaValue timer = formula_value("sw");
  // Formulas measure durations in minutes: 60000 ms / 60000 = 1, where the cell of the same
  // stopwatch holds 60000.
  EXPECT_TRUE(timer.same_as(FormulaValue::duration(1)));
  EXPECT_EQ(display_text(timer, context.zone), "1m");

  // This replaces the whole map, so t2 and t3 no longer have a name and that of t1 is empty. With
  // nothing left to join, the result is null, not an empty text.
  rows.tag_names = {{"t1", ""}};
  EXPECT_TRUE(formula_value("tags").is_null());
}

// A reader looks a key up once per run of entries of one collection; every cell must still be
// what entry_field_cell gives, also when the collections alternate and a key means a different
// property (or none) in each.
TEST(FieldCellReader, SameCellsAsEntryFieldCell) {
  MemoryRows rows;
  rows.add_property("a", "n", "N", PropertyKind::Number);
  rows.add_property("a", "t", "T", PropertyKind::Text);
  PropertyConfig twice;
  twice.expression = "values.n * 2";
  rows.add_property("a", "f", "F", PropertyKind::Formula, twice);
  // The key "n" is a number in collection a and a text here, so a reader that held on to the
  // property of the collection before would give a wrong cell.
  rows.add_property("b", "n", "N", PropertyKind::Text);
  PropertyConfig text;
  text.expression = "prop(\"N\") + \"!\"";
  text.output = FormulaOutput::Text;
  rows.add_property("b", "f", "F", PropertyKind::Formula, text);
  rows.add_property("b", "only_b", "Only", PropertyKind::Checkbox);
  // The order has runs of one and of two entries, a collection "c" without properties, and returns
  // to "a" after other collections, so the reader has to drop and renew its look-ups several
  // times.
  const char* collections[] = {"a", "a", "b", "a", "b", "b", "c", "a"};
  for (int i = 0; i < 8; ++i) {
    ReadEntry& e = rows.add_entry("e" + std::to_string(i), collections[i], std::nullopt, "Title " + std::to_string(i));
    e.row.date_start = kMarch7 + i * kFieldCellHour;
    if (std::string_view(collections[i]) == "b") {
      e.values["n"].text = "b" + std::to_string(i);
      e.values["only_b"].boolean = i % 2 == 0;
    } else if (i != 3) {
      e.values["n"].num = i;
      e.values["t"].text = "t" + std::to_string(i);
    }
  }
  TimeContext context;
  context.now_ms = kMarch7;
  for (std::string_view key : {"n", "t", "f", "only_b", "missing", "@title", "@date", "@collection", "@other"}) {
    // One reader serves the whole list for a key; a new one per entry would never carry state
    // across a change of collection, which is what is under test.
    FieldCellReader reader(key, rows, context);
    for (const ReadEntry& entry : rows.entry_list) {
      EXPECT_EQ(reader.cell(entry), entry_field_cell(entry, key, rows, context)) << key << " " << entry.row.id;
    }
  }
  // The formula cells are really computed, per collection.
  FieldCellReader f("f", rows, context);
  // Equality with entry_field_cell alone would also hold if both gave empty cells, so these checks
  // pin real values: entry 1 has n = 1, giving 2, and entry 2 has n = "b2", giving "b2!". Entry 6
  // is in "c", where "f" is no property.
  EXPECT_EQ(f.cell(rows.entry_list[1]), FieldCell::number(2));
  EXPECT_EQ(f.cell(rows.entry_list[2]), FieldCell::text("b2!"));
  EXPECT_EQ(f.cell(rows.entry_list[6]), FieldCell::empty());
}

// Entries that keep their values by position, read in long runs with the reads of later
// entries asked ahead, must give the cells and filter results that the same values kept by id
// give one entry at a time: also across changes of collection, for a key that is a different
// property (or a formula, or nothing) in each, and for entries missing values.
TEST(FieldCellReader, ReadingAheadOverLayoutsGivesTheSameCells) {
  MemoryRows by_id;
  PropertyConfig sum;
  sum.expression = "values.n * 2 + values.m";
  by_id.add_property("a", "n", "N", PropertyKind::Number);
  by_id.add_property("a", "t", "T", PropertyKind::Text);
  by_id.add_property("a", "m", "M", PropertyKind::Number);
  by_id.add_property("a", "f", "F", PropertyKind::Formula, sum);
  by_id.add_property("b", "t", "T", PropertyKind::Number);
  by_id.add_property("b", "n", "N", PropertyKind::Text);
  for (int i = 0; i < 60; ++i) {
    // Runs of different lengths, and a collection without properties.
    const char* collection = i % 17 < 9 ? "a" : i % 17 < 15 ? "b" : "c";
    ReadEntry& e = by_id.add_entry("e" + std::to_string(i), collection);
    if (i % 7 == 3) continue;  // no values at all
    if (std::string_view(collection) == "a") {
      e.values["n"].num = i;
      // For entries in "a" that have both numbers the formula gives 2i + (100 - i) = i + 100.
      // Multiples of 5 lack m, which tests a formula over a missing value.
      if (i % 5 != 0) e.values["m"].num = 100 - i;
      e.values["t"].text = i % 3 == 0 ? "Éclair " + std::to_string(i) : "apple " + std::to_string(i);
    } else {
      e.values["t"].num = i * 1.5;
      e.values["n"].text = "B" + std::to_string(i);
    }
  }
  // The copy is moved to layouts below while by_id stays as it is and supplies the expected
  // results.
  MemoryRows by_position = by_id;
  // Properties and entries point into this map. A std::map keeps its elements in place as others
  // are added, so the pointers taken in the loop stay valid; a container that moves its elements
  // would break them.
  std::map<std::string, ValueLayout> layouts;
  // All positions are handed out before any entry is relaid, so each entry meets the finished
  // layout of its collection.
  for (ReadProperty& p : by_position.property_list) {
    ValueLayout& layout = layouts[p.row.collection_id];
    p.layout = &layout;
    p.position = layout.add(p.row.id);
  }
  for (ReadEntry& e : by_position.entry_list) {
    auto it = layouts.find(e.row.collection_id);
    // Collection c has no properties and so no layout; its entries are passed null.
    e.relayout(it == layouts.end() ? nullptr : &it->second);
  }
  // The first entry, e0, had n and t stored by id, so an empty map here means they were moved and
  // not that there was nothing to move.
  ASSERT_TRUE(by_position.entry_list.front().values.empty());  // the layout really holds them

  TimeContext context;
  context.now_ms = kMarch7;
  std::vector<const ReadEntry*> entries;
  for (const ReadEntry& e : by_position.entry_list) entries.push_back(&e);
  for (std::string_view key : {"n", "t", "m", "f", "missing", "@title"}) {
    FieldCellReader reader(key, by_position, context);
    // The reader that gives the hints is the one that reads the cells, as the hints rely on the
    // collection it last read.
    FieldCellReader* const readers[] = {&reader};
    std::vector<FieldCell> cells;
    for_each_reading_ahead(entries, readers, [&](size_t i) { cells.push_back(reader.cell(*entries[i])); });
    // The loop below indexes both lists with the same i, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(cells.size(), by_id.entry_list.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i], entry_field_cell(by_id.entry_list[i], key, by_id, context)) << key << " e" << i;
    }
  }

  Filter filter;
  filter.op = FilterOp::Or;
  Filter text;
  text.field = "t";
  text.op = FilterOp::Contains;
  text.value = tw::json::Value(std::string("ECLAIR"));
  Filter formula;
  formula.field = "f";
  formula.op = FilterOp::Gt;
  // As the formula gives i + 100, entries of "a" with both numbers pass from i = 51 on.
  formula.value = tw::json::Value(150.0);
  filter.rules = {text, formula};
  PreparedFilter prepared(filter, by_position, context);
  const std::vector<char> passes = prepared.matches_each(entries);
  ASSERT_EQ(passes.size(), by_id.entry_list.size());
  size_t passing = 0;
  for (size_t i = 0; i < passes.size(); ++i) {
    EXPECT_EQ(passes[i] != 0, entry_matches_filter(filter, by_id.entry_list[i], by_id, context)) << "e" << i;
    passing += passes[i] != 0 ? 1 : 0;
  }
  // These bounds keep the comparison above from holding trivially with a filter that passes
  // nothing or everything. The formula rule alone lets six entries through: 51, 53, 54, 56, 57 and
  // 58.
  EXPECT_GT(passing, 5u);
  EXPECT_LT(passing, passes.size());
}

TEST(StoredFormulaValue, ByKind) {
  const TimeZone utc = TimeZone::utc();
  // Every field is filled at once, so each result shows which one its kind reads. The JSON has no
  // intervals, so the stopwatch falls back to the number, 2.5 ms. Document, tags and formula kinds
  // take nothing from a value row and give null.
  ValueData all;
  all.text = "t";
  all.num = 2.5;
  all.boolean = false;
  all.date_start = 7;
  all.json = cell_json_of(R"({"bpm": 5})");
  struct Case {
    PropertyKind kind;
    FormulaValue expected;
  } cases[] = {
      {PropertyKind::Text, FormulaValue::text("t")},
      {PropertyKind::Number, FormulaValue::number(2.5)},
      {PropertyKind::Scaler, FormulaValue::number(2.5)},
      {PropertyKind::Checkbox, FormulaValue::boolean(false)},
      {PropertyKind::Date, FormulaValue::datetime(7)},
      {PropertyKind::Json, FormulaValue::json(cell_json_of(R"({"bpm": 5})"))},  // no array: stays json
      {PropertyKind::Stopwatch, FormulaValue::duration(2.5 / 60000)},
      {PropertyKind::Document, FormulaValue::null()},
      {PropertyKind::Tags, FormulaValue::null()},
      {PropertyKind::Formula, FormulaValue::null()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(stored_formula_value(c.kind, &all, utc).same_as(c.expected)) << static_cast<int>(c.kind);
    // No row gives null for each kind in the table, the checkbox included: a formula doesn't see a
    // missing tick as false.
    EXPECT_TRUE(stored_formula_value(c.kind, nullptr, utc).is_null());
  }
}

TEST(StopwatchTotal, IntervalsAndNumbers) {
  // In the case with time texts, only the first interval counts, one minute or 60000 ms; the one
  // from 500 to 100 adds 0, not -400. In the last case the ends are held to the int64 range, so
  // the total is its full width, about 1.8e19, and not 2e300.
  struct Case {
    std::string json;  // empty: no JSON value
    std::optional<double> num;
    std::optional<double> expected;
  } cases[] = {
      {R"({"intervals": [{"start": 1000, "end": 61000}, {"start": 70000}]})", std::nullopt, 60000},
      {R"({"intervals": []})", 5.0, 0},  // the intervals decide, even against a number
      {"", 90000.0, 90000},
      {R"({"other": 1})", 90000.0, 90000},
      {R"({"intervals": 3})", std::nullopt, std::nullopt},
      {"", std::numeric_limits<double>::infinity(), std::nullopt},
      // Time texts, an end before its start, unreadable members and non-objects add nothing.
      {R"({"intervals": [{"start": "2025-03-07T00:00:00Z", "end": "2025-03-07T00:01:00Z"},
                         {"start": 500, "end": 100}, {"start": "soon", "end": 9}, 5, {"end": 9}]})",
       std::nullopt, 60000},
      // The widest interval does not overflow.
      {R"({"intervals": [{"start": -1e300, "end": 1e300}]})", std::nullopt, 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    ValueData v;
    if (!c.json.empty()) v.json = cell_json_of(c.json);
    v.num = c.num;
    EXPECT_EQ(stopwatch_total_ms(v), c.expected) << c.json;
  }
}

TEST(FormulaValueCell, EveryKind) {
  EXPECT_EQ(formula_value_cell(FormulaValue::null()), FieldCell::empty());
  EXPECT_EQ(formula_value_cell(FormulaValue::number(3)), FieldCell::number(3));
  EXPECT_EQ(formula_value_cell(FormulaValue::text("x")), FieldCell::text("x"));
  EXPECT_EQ(formula_value_cell(FormulaValue::boolean(true)), FieldCell::boolean(true));
  EXPECT_EQ(formula_value_cell(FormulaValue::datetime(9)), FieldCell::date(9, false));
  // The unit is lost in the cell: a duration of 90 minutes equals the plain number 90.
  EXPECT_EQ(formula_value_cell(FormulaValue::duration(90)), FieldCell::number(90));
  EXPECT_EQ(formula_value_cell(FormulaValue::series({1.0})), FieldCell::empty());
  EXPECT_EQ(formula_value_cell(FormulaValue::json(cell_json_of("[1]"))), FieldCell::json(cell_json_of("[1]")));
  EXPECT_EQ(formula_value_cell(FormulaValue::children(nullptr)), FieldCell::empty());
}

TEST(JoinNames, DropsEmptyTexts) {
  // Empty texts are dropped before joining, so there is one separator and not "a, , b".
  EXPECT_TRUE(join_names({"a", "", "b"}).same_as(FormulaValue::text("a, b")));
  EXPECT_TRUE(join_names({"", ""}).is_null());
  EXPECT_TRUE(join_names({}).is_null());
}

}  // namespace
}  // namespace tw::pure
