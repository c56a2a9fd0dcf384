// Formula properties: references, refusals, output kinds, and the children() collection.
#include "core/core-pure/formula_property.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core-pure/children_reductions.h"
#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula_references.h"
#include "core/core-pure/read_records_test_support.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;

// UTC midnight of a day that has not begun five hours west of UTC, where the clock still shows
// 19:00 on March 6. With the UTC-5 zone used below, a mix-up of local and UTC days changes the
// result.
constexpr int64_t kFormulaPropMarch7 = 1741305600000;  // 2025-03-07T00:00:00Z
constexpr int64_t kFormulaPropHour = 3600000;

// "= display" for a result, "! message" for a failure.
std::string outcome(const FormulaOutcome& result) {
  // The prefix keeps a null result, whose display text is empty and which reads "= ", apart from a
  // failure, so one string comparison checks both the outcome and its text.
  return result ? "= " + result->display : "! " + result.error();
}

// Evaluates expressions against hand-made property items, with no RowSource behind them. Tests may
// change the entry between runs, because each run reads the entry as it stands at that moment.
class FormulaPropertyTest : public ::testing::Test {
 protected:
  FormulaPropertyTest() {
    context.now_ms = kFormulaPropMarch7;
    // The offset is in seconds, so this is UTC-5 all year round. A fixed zone has no daylight
    // saving rules that could move the expected hours.
    context.zone = TimeZone::fixed(-5 * 3600);
    entry.row.id = "e1";
    entry.row.collection_id = "c1";
    entry.row.date_start = kFormulaPropMarch7;
    entry.row.all_day = true;
    // The epoch itself, which in UTC-5 falls on the evening before: 19:00 on December 31, 1969.
    entry.row.created_at = 0;
  }

  FormulaOutcome run(std::string_view expression, std::optional<FormulaOutput> output = std::nullopt) {
    // The order and the overlaps matter. "Twin" is there twice so that the later one can win, and
    // "score" is the id of the first item as well as the name of the last, with values 7 and 100
    // to tell them apart. Adding or moving an item can change which one a reference finds.
    std::vector<PropertyItem> items = {
        {"Score", "score", FormulaValue::number(7), PropertyKind::Number},
        {"Name", "name", FormulaValue::text("Ann"), PropertyKind::Text},
        {"Calc", "calc", FormulaValue::null(), PropertyKind::Formula},
        {"Twin", "twin1", FormulaValue::number(1), PropertyKind::Number},
        {"Twin", "twin2", FormulaValue::number(2), PropertyKind::Number},
        {"date", "d", FormulaValue::text("named date"), PropertyKind::Text},
        {"Minutes", "mins", FormulaValue::duration(90), PropertyKind::Stopwatch},
        {"Empty", "empty", FormulaValue::null(), PropertyKind::Text},
        {"score", "lower", FormulaValue::number(100), PropertyKind::Number},
    };
    // The items are handed over by move, so they are built anew for each run. No children resolver
    // is passed, which is why children() fails in this fixture.
    return evaluate_property_formula(expression, output, std::move(items), context, entry, std::nullopt);
  }

  ReadEntry entry;
  TimeContext context;
};

// The cases give no output kind, so results are fitted to a number: joining text or comparing
// fails at the fitting step, after the expression itself has worked, and the 90 minute duration
// shows as 90. The unset title reads as null, because an empty text would have failed with "got
// text".
TEST_F(FormulaPropertyTest, Expressions) {
  struct Case {
    std::string expression;
    std::string expected;
  } cases[] = {
      {"   ", "! Empty formula"},
      {"", "! Empty formula"},
      {"  values.name + \"!\"  ", "! Expected a number, got text"},
      {"values.score + 1", "= 101"},  // a property named score wins over the id score
      {"prop(\"Score\") * 2", "= 14"},
      {"prop(\"Twin\")", "= 2"},      // the later of two same-named properties
      {"prop(\"twin1\")", "= 1"},     // by id when no name matches
      {"prop(\"score\")", "= 100"},   // a name wins over another property's id
      {"prop(\"@score\")", "= 7"},    // "@" looks up ids only
      {"if(true, 1, prop(\"Calc\"))", "! Formulas can't reference other formula properties"},
      {"prop(\"@calc\") + 1", "! Formulas can't reference other formula properties"},
      {"prop(\"Scroe\")", "! Unknown property 'Scroe'. Did you mean 'Score'?"},
      {"prop(\"q\")", "! Unknown property \"q\""},
      {"prop(\"@nope\")", "! Unknown property \"@nope\""},
      {"prop(\"Name\") + \"!\"", "! Expected a number, got text"},
      {"prop(\"Minutes\")", "= 90"},
      {"prop(\"Empty\")", "= "},
      {"prop(\"@title\")", "= "},
      {"prop(\"Score\") > 1", "! Expected a number, got boolean"},
      {"children(\"x\")", "! children() is only available for an entry with child data"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run(c.expression)), c.expected) << c.expression;
}

TEST_F(FormulaPropertyTest, EntryFieldsAndParseErrors) {
  // An all-day entry date is local midnight, 5 hours after 00:00 UTC.
  auto date = run("prop(\"@date\")", FormulaOutput::Date);
  // Stops the test on a failure, since the next check reaches into the result.
  ASSERT_TRUE(date);
  // 1741305600000 + 5 * 3600000 = 1741323600000, which is 05:00 UTC and therefore midnight in
  // UTC-5.
  EXPECT_TRUE(date->value.same_as(FormulaValue::datetime(kFormulaPropMarch7 + 5 * kFormulaPropHour)));
  // A property named "date" is found by name, not the entry's own date.
  EXPECT_EQ(outcome(run("prop(\"date\")", FormulaOutput::Text)), "= named date");
  // The date output is needed here: with the default number output a datetime is refused.
  EXPECT_EQ(outcome(run("prop(\"@createdAt\")", FormulaOutput::Date)), "= 12/31/1969, 7:00:00 PM");
  entry.row.title = "Run";
  EXPECT_EQ(outcome(run("prop(\"@title\")", FormulaOutput::Text)), "= Run");
  // Parse errors come through unchanged.
  EXPECT_EQ(outcome(run("1 +")).substr(0, 2), "! ");
  // Blanks around the expression are trimmed before parsing, so they leave the message unchanged.
  EXPECT_EQ(outcome(run("1 +")), outcome(run(" 1 + ")));
}

// compute_formula_property reads a property's value only when the formula refers to it; it must
// give exactly what evaluating against every value read first gives, for every output kind, and
// compute_formula_property_value the same value and failure without the display text.
TEST(ComputedFormulaProperty, SameAsReadingEveryValueFirst) {
  MemoryRows rows;
  // Only "t1" gets a name. The entry below also carries the tag "nope", so the Tags property is
  // read with one known and one unknown member.
  rows.tag_names["t1"] = "Red";
  rows.add_property("c1", "score", "Score", PropertyKind::Number);
  rows.add_property("c1", "name", "Name", PropertyKind::Text);
  rows.add_property("c1", "calc", "Calc", PropertyKind::Formula);
  rows.add_property("c1", "twin1", "Twin", PropertyKind::Number);
  rows.add_property("c1", "twin2", "Twin", PropertyKind::Number);
  rows.add_property("c1", "d", "date", PropertyKind::Text);
  rows.add_property("c1", "mins", "Minutes", PropertyKind::Stopwatch);
  rows.add_property("c1", "empty", "Empty", PropertyKind::Text);
  rows.add_property("c1", "lower", "score", PropertyKind::Number);
  rows.add_property("c1", "tags", "Tags", PropertyKind::Tags);
  rows.add_property("c1", "when", "When", PropertyKind::Date);
  // Belongs to another collection. The entry does hold a value under "far", yet prop("Far") has to
  // be treated alike by both ways of reading, which look only at the properties of "c1".
  rows.add_property("other", "far", "Far", PropertyKind::Number);
  // A reference into rows, kept so that the loops can rewrite the expression and output of this
  // one property. It is a formula property itself, so prop("Under test") is a self-reference and
  // is refused.
  ReadProperty& formula = rows.add_property("c1", "f", "Under test", PropertyKind::Formula);
  ReadEntry& entry = rows.add_entry("e1", "c1", std::nullopt, "Run");
  entry.row.date_start = kFormulaPropMarch7;
  entry.row.all_day = true;
  entry.values["score"].num = 7;
  entry.values["name"].text = "Ann";
  entry.values["twin1"].num = 1;
  entry.values["twin2"].num = 2;
  entry.values["d"].text = "named date";
  // Ninety minutes at 60000 milliseconds each, 5400000 in total.
  entry.values["mins"].num = 90 * 60000.0;
  entry.values["lower"].num = 100;
  entry.values["far"].num = 5;
  entry.values["when"].date_start = kFormulaPropMarch7 + kFormulaPropHour;
  entry.members["tags"] = {"t1", "nope"};
  // Has a score and no other values, so the prepared formula meets missing values right after a
  // full entry. A result carried over from the first entry would show: prop("@score") is 7 there
  // and -2 here.
  ReadEntry& bare = rows.add_entry("e2", "c1", std::nullopt, "");
  bare.values["score"].num = -2;
  TimeContext context;
  context.now_ms = kFormulaPropMarch7;
  context.zone = TimeZone::fixed(-5 * 3600);

  // The failing expressions count as much as the working ones, because the error texts are
  // compared too.
  const char* expressions[] = {
      "", "  ", "values.score + 1", "prop(\"Score\") * 2", "prop(\"Twin\")", "prop(\"twin1\")", "prop(\"score\")",
      "prop(\"@score\")", "if(true, 1, prop(\"Calc\"))", "prop(\"@calc\") + 1", "prop(\"Under test\")",
      "prop(\"Scroe\")", "prop(\"q\")", "prop(\"@nope\")", "prop(\"Far\")", "prop(\"Name\") + \"!\"",
      "prop(\"Minutes\")", "prop(\"Empty\")", "prop(\"@title\")", "prop(\"@date\")", "prop(\"date\")",
      "prop(\"@createdAt\")", "prop(\"Tags\")", "prop(\"When\")", "prop(\"Score\") > 1", "1 +",
      "values.score / 3", "values.score * values.score + values.score", "children(\"x\")"};
  // No output kind is tried beside Number, although both fit to a number, so that the default is
  // covered as well.
  const std::optional<FormulaOutput> outputs[] = {std::nullopt,          FormulaOutput::Number, FormulaOutput::Text,
                                                  FormulaOutput::Duration, FormulaOutput::Date,   FormulaOutput::Checkbox};
  for (const char* expression : expressions) {
    for (const std::optional<FormulaOutput>& output : outputs) {
      // The property is changed in place on each round, so a result remembered per property rather
      // than per formula text would be caught here.
      formula.row.config.expression = expression;
      formula.row.config.output = output;
      std::vector<PropertyItem> items;
      // The reference way: each property of the collection is read up front, formula properties
      // included. Their kind has to come along, since the refusal of formula references depends on
      // it.
      for (const ReadProperty* p : rows.properties("c1")) {
        items.push_back({p->row.name, p->row.id, property_formula_value(*p, entry, rows, context), p->row.kind});
      }
      const FormulaOutcome expected = evaluate_property_formula(expression, output, std::move(items), context, entry,
                                                                ChildrenResolver{&entry, &rows});
      const FormulaOutcome got = compute_formula_property(formula, entry, rows, context);
      const auto value = compute_formula_property_value(formula, entry, rows, context);
      // -1 marks the round without an output kind.
      const std::string label = std::string(expression) + " as " + std::to_string(output ? int(*output) : -1);
      // Both outcomes must agree on success before the code below reads a value or an error, as
      // reading the wrong one of the two is not allowed.
      ASSERT_EQ(got.has_value(), expected.has_value()) << label;
      ASSERT_EQ(value.has_value(), expected.has_value()) << label;
      if (expected) {
        EXPECT_EQ(got->display, expected->display) << label;
        EXPECT_TRUE(got->value.same_as(expected->value)) << label;
        EXPECT_TRUE(value->same_as(expected->value)) << label;
      } else {
        EXPECT_EQ(got.error(), expected.error()) << label;
        EXPECT_EQ(value.error(), expected.error()) << label;
      }
      // Prepared once and read for two entries, as a view reads a column: each entry gets what
      // computing it alone gives.
      const std::vector<const ReadProperty*> properties = rows.properties("c1");
      // Built after the expression and output are set, because the constructor already parses and
      // matches references. The property list is borrowed, so it is a named variable declared
      // first and outlives the prepared formula.
      const PreparedFormula prepared(formula, rows, context, properties);
      for (const ReadEntry* e : {&entry, &bare}) {
        const auto alone = compute_formula_property_value(formula, *e, rows, context);
        const auto reused = prepared.value(*e);
        ASSERT_EQ(reused.has_value(), alone.has_value()) << label << " for " << e->row.id;
        if (alone) {
          EXPECT_TRUE(reused->same_as(*alone)) << label << " for " << e->row.id;
        } else {
          EXPECT_EQ(reused.error(), alone.error()) << label << " for " << e->row.id;
        }
      }
    }
  }
}

// Covers fitting alone, without parsing. The UTC zone makes datetime 0 show as midnight on
// 1/1/1970.
TEST(FitFormulaOutput, Kinds) {
  const TimeZone utc = TimeZone::utc();
  struct Case {
    FormulaValue value;
    FormulaOutput output;
    std::string expected;
  } cases[] = {
      {FormulaValue::number(5), FormulaOutput::Date, "! Expected a datetime, got number"},
      {FormulaValue::duration(90), FormulaOutput::Number, "= 90"},
      {FormulaValue::number(2.5), FormulaOutput::Text, "= 2.5"},
      {FormulaValue::null(), FormulaOutput::Checkbox, "= "},
      {FormulaValue::boolean(true), FormulaOutput::Checkbox, "= Yes"},
      {FormulaValue::number(90), FormulaOutput::Duration, "= 1h 30m"},
      {FormulaValue::text("x"), FormulaOutput::Duration, "! Expected a duration, got text"},
      {FormulaValue::json(tw::json::Value(1)), FormulaOutput::Checkbox, "! Expected a boolean, got json"},
      {FormulaValue::text("plain"), FormulaOutput::Text, "= plain"},
      {FormulaValue::datetime(0), FormulaOutput::Number, "! Expected a number, got datetime"},
      {FormulaValue::datetime(0), FormulaOutput::Date, "= 1/1/1970, 12:00:00 AM"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(fit_formula_output(c.value, c.output, utc)), c.expected) << c.expected;
  auto number = fit_formula_output(FormulaValue::duration(90), FormulaOutput::Number, utc);
  ASSERT_TRUE(number);
  // The display "90" does not reveal the kind, so the value is compared as well: the duration must
  // have become a number. The text case below checks the same for 2.5, which becomes the text
  // "2.5".
  EXPECT_TRUE(number->value.same_as(FormulaValue::number(90)));
  auto text = fit_formula_output(FormulaValue::number(2.5), FormulaOutput::Text, utc);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->value.same_as(FormulaValue::text("2.5")));
}

// A name is suggested when its distance is within the limit, a third of the length but at least 2.
// "Scroe" has five letters, so the limit is 2, and its two swapped letters cost two edits. "x" is
// five edits from "Score" and gets no suggestion.
TEST(UnknownNameMessage, Suggestions) {
  const std::vector<std::string> names = {"Score", "Sleep", "Weight"};
  struct Case {
    std::string name;
    std::vector<std::string> candidates;
    std::string expected;
  } cases[] = {
      {"Scroe", names, "Unknown property 'Scroe'. Did you mean 'Score'?"},  // distance 2, limit 2
      {"x", names, "Unknown property \"x\""},
      {"score", names, "Unknown property 'score'. Did you mean 'Score'?"},  // letter case costs nothing
      {"Weihgt", names, "Unknown property 'Weihgt'. Did you mean 'Weight'?"},
      {"abc", {}, "Unknown property \"abc\""},
      // Equal distances: the smaller text as written wins.
      {"ab", {"b", "a"}, "Unknown property 'ab'. Did you mean 'a'?"},
      // Full Unicode lower-casing: ÉTÉ and été are the same name.
      {"ÉTÉ", {"été"}, "Unknown property 'ÉTÉ'. Did you mean 'été'?"},
      // A twelve-letter name allows four edits, a third of its length; five are too many.
      {"abcdefghijkl", {"abcdefghwxyz"}, "Unknown property 'abcdefghijkl'. Did you mean 'abcdefghwxyz'?"},
      {"abcdefghijkl", {"abcdefgvwxyz"}, "Unknown property \"abcdefghijkl\""},
      // Characters beyond the Basic Multilingual Plane count twice for the limit: three emoji
      // are six units, so the limit stays 2; nine are eighteen units, so five edits are allowed.
      {"😀😀😀", {"abc"}, "Unknown property \"😀😀😀\""},
      {"😀😀😀😀😀😀😀😀😀", {"😀😀😀😀"}, "Unknown property '😀😀😀😀😀😀😀😀😀'. Did you mean '😀😀😀😀'?"},
  };
  for (const auto& c : cases) EXPECT_EQ(unknown_name_message("property", c.name, c.candidates), c.expected) << c.name;
  // The first argument is the noun in the message. Two edits, z to s and an added s, are just
  // within the limit for eight letters.
  EXPECT_EQ(unknown_name_message("collection", "Exercize", std::vector<std::string>{"Exercises"}),
            "Unknown collection 'Exercize'. Did you mean 'Exercises'?");
}

TEST(EditDistance, CodePoints) {
  // Replace k by s and e by i, then append g.
  EXPECT_EQ(edit_distance(U"kitten", U"sitting"), 3u);
  EXPECT_EQ(edit_distance(U"", U"abc"), 3u);
  EXPECT_EQ(edit_distance(U"abc", U""), 3u);
  EXPECT_EQ(edit_distance(U"é", U"e"), 1u);
  // Lower-casing depends on context: a sigma that ends a word takes its final form, while one
  // standing alone does not.
  EXPECT_EQ(lower_code_points("ΟΔΟΣ Σ"), U"οδος σ");
  // One code point becomes two, an i and a combining dot, so the lower-cased text can be longer
  // than its source.
  EXPECT_EQ(lower_code_points("İ"), std::u32string(U"i\u0307"));
}

// Entry "p" has sub-entries in four collections: "a" and "c" in "ex", "b" in "sets", "d" in "dup1"
// and "e" in "dup2". The last two collections share a name, which makes that name ambiguous.
class ChildrenTest : public ::testing::Test {
 protected:
  ChildrenTest() {
    rows.collection_names = {{"ex", "Exercises"}, {"sets", "Sets"}, {"dup1", "Twins"}, {"dup2", "Twins"},
                             {"cfg", "Configured"}};
    PropertyConfig child;
    // Makes "cfg" a candidate through the parent's configuration alone, as no entry is ever added
    // to it.
    child.child_collection = "cfg";
    rows.add_property("parent", "kids", "Kids", PropertyKind::Children, child);
    rows.add_property("ex", "reps", "Repetitions", PropertyKind::Number);
    rows.add_property("ex", "done", "Done", PropertyKind::Checkbox);
    ReadEntry& parent = rows.add_entry("p", "parent");
    parent.row.date_start = 0;
    rows.add_entry("a", "ex", "p").values["reps"].num = 10;
    rows.add_entry("b", "sets", "p");
    rows.add_entry("c", "ex", "p").values["done"].boolean = true;
    rows.add_entry("d", "dup1", "p");
    rows.add_entry("e", "dup2", "p");
    // Same collection but a different parent, so it must stay out of the results for "p".
    rows.add_entry("z", "ex", "other");
  }

  ValueResult children(std::string_view name) { return resolve_children(*rows.entry("p"), name, rows); }

  MemoryRows rows;
};

TEST_F(ChildrenTest, PicksOneCollection) {
  ValueResult ex = children("Exercises");
  ASSERT_TRUE(ex);
  // Refers into ex, which therefore has to stay alive while the table is read.
  const ChildrenTable& table = *ex->as_children();
  EXPECT_EQ(table.entry_ids, (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(table.columns.size(), 2u);
  EXPECT_EQ(table.columns[0].name, "Repetitions");
  EXPECT_EQ(table.columns[0].id, "reps");
  EXPECT_EQ(table.columns[0].kind, PropertyKind::Number);
  ASSERT_EQ(table.columns[0].values.size(), 2u);
  // Values line up with entry_ids by position: index 0 is "a" with 10 repetitions, index 1 is "c".
  // "c" has no repetitions, and that stays an absent value instead of turning into 0.
  EXPECT_EQ(table.columns[0].values[0]->num, 10);
  EXPECT_FALSE(table.columns[0].values[1].has_value());
  EXPECT_EQ(table.columns[1].values[1]->boolean, true);

  // By id with "@", by id as a fallback, and a configured collection without sub-entries in it.
  EXPECT_EQ(children("@ex")->as_children()->size(), 2u);
  EXPECT_EQ(children("ex")->as_children()->size(), 2u);
  ValueResult configured = children("Configured");
  ASSERT_TRUE(configured);
  // A known collection without sub-entries gives an empty table, not a failure.
  EXPECT_EQ(configured->as_children()->size(), 0u);
}

TEST_F(ChildrenTest, Failures) {
  EXPECT_EQ(children("Twins").error(), "Collection 'Twins' is ambiguous");
  // Names are matched with their letter case, unlike the distance behind the suggestion, so
  // "exercises" fails and still points to "Exercises".
  EXPECT_EQ(children("exercises").error(), "Unknown collection 'exercises'. Did you mean 'Exercises'?");
  EXPECT_EQ(children("Nothing like it").error(), "Unknown collection \"Nothing like it\"");
  // A known collection named with "@" and its id is a candidate even without sub-entries in it.
  rows.collection_names["far"] = "Far away";
  ValueResult far = children("@far");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->as_children()->size(), 0u);
}

TEST_F(ChildrenTest, ComputedFormulaProperty) {
  PropertyConfig sum;
  sum.expression = "sum(children(\"Exercises\"), \"Repetitions\") + count(children(\"Exercises\"))";
  ReadProperty& total = rows.add_property("parent", "total", "Total", PropertyKind::Formula, sum);
  TimeContext context;
  // The sum is 10, from "a" alone because "c" has no repetitions, and the count is 2 because "c"
  // is still a sub-entry: 10 + 2 = 12. Counting "z" would give 13.
  EXPECT_EQ(outcome(compute_formula_property(total, *rows.entry("p"), rows, context)), "= 12");

  // A formula that reads itself is refused.
  PropertyConfig self;
  // The refusal rests on the kind of the property referred to, so a self-reference ends with a
  // message instead of endless recursion.
  self.expression = "prop(\"Self\") + 1";
  ReadProperty& me = rows.add_property("parent", "self", "Self", PropertyKind::Formula, self);
  EXPECT_EQ(outcome(compute_formula_property(me, *rows.entry("p"), rows, context)),
            "! Formulas can't reference other formula properties");
  // No expression at all.
  ReadProperty& none = rows.add_property("parent", "none", "None", PropertyKind::Formula);
  // A property whose configuration was never given an expression fails just as a blank one does.
  EXPECT_EQ(outcome(compute_formula_property(none, *rows.entry("p"), rows, context)), "! Empty formula");
}

}  // namespace
}  // namespace tw::pure
