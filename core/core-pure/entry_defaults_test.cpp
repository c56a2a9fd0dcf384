// Defaults and presets: fixed and dynamic defaults as values to store, and the starting title,
// icon, values and problems of new entries made with and without presets, in a fixed moment and
// zone.
#include "core/core-pure/entry_defaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/parser.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/json/codec.h"
#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::pure {
namespace {

using K = PropertyKind;

// A text that does not parse fails the test but still yields 0, so the remaining checks run.
int64_t defaults_at(std::string_view text) {
  std::optional<int64_t> ms = parse_time_text(text);
  EXPECT_TRUE(ms) << text;
  return ms.value_or(0);
}

// Invalid JSON is reported together with its text and replaced by a default-constructed value,
// which avoids dereferencing a failed result.
tw::json::Value j(std::string_view text) {
  auto v = tw::json::from_text<tw::json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : tw::json::Value();
}

// 11:30 on Wednesday 19 June 2024 in New York (UTC-4).
TimeContext new_york() {
  // The offset is four hours, so 15:30 UTC is 11:30 local and the local day starts at 04:00 UTC.
  // The expected dates below rest on these two numbers.
  return TimeContext{defaults_at("2024-06-19T15:30:00Z"), *TimeZone::from_name("America/New_York")};
}

// Without default_json the setting stays absent, which is a different case from the JSON text
// "null".
PropertyConfig config(std::optional<std::string_view> default_json, std::optional<TimeMode> time = std::nullopt) {
  PropertyConfig c;
  if (default_json) c.default_value = j(*default_json);
  c.time = time;
  return c;
}

// These three helpers build the three outcomes of a ValueInputResult: a value, success without a
// value, and an error. The explicit optional makes clear which layer is filled.
ValueInputResult defaults_data(ValueData d) { return std::optional<ValueInput>(std::move(d)); }
ValueInputResult defaults_nothing() { return std::optional<ValueInput>(); }
ValueInputResult defaults_refused(std::string message) { return std::unexpected(std::move(message)); }
ValueData defaults_text_data(std::string s) {
  ValueData d;
  d.text = std::move(s);
  return d;
}
ValueData defaults_num_data(double x) {
  ValueData d;
  d.num = x;
  return d;
}
ValueData defaults_date_data(int64_t start, bool all_day) {
  ValueData d;
  d.date_start = start;
  d.all_day = all_day;
  return d;
}

// Used for failure messages only. It tests the error first and the empty optional second, because
// dereferencing in another order would read a value that is not there.
std::string defaults_describe(const ValueInputResult& r) {
  if (!r) return "refused \"" + r.error() + "\"";
  if (!*r) return "nothing";
  return ::testing::PrintToString(**r);
}

// The trailing space is part of the message; each case appends the reference in parentheses, such
// as (prop("x")).
const std::string kReference = "A default value can't reference other properties — the entry doesn't exist yet ";

// Each row sets up one property and compares the whole result, so a row covers both the value and
// the exact error text.
TEST(EntryDefaults, PropertyDefaults) {
  struct Case {
    PropertyKind kind;
    std::optional<std::string_view> default_json;
    std::optional<TimeMode> time;
    ValueInputResult expected;
  };
  ValueData checked;
  checked.boolean = true;
  // The product is 1 times 10^10 taken 31 times, or 10^310, which is above the largest double
  // (about 1.8 * 10^308) and so becomes infinite. With 30 factors it would be 10^300, still
  // finite, and the refusal would not be tested.
  std::string infinite = "1";
  for (int i = 0; i < 31; ++i) infinite += " * 10000000000";
  const std::string infinite_setting = R"j({"expr": ")j" + infinite + R"j("})j";
  // The date rows show how the time mode changes one expression: today() is stored as 2024-06-19
  // all-day when the property takes no time, and otherwise as the moment 2024-06-19T04:00:00Z, New
  // York's midnight. The weekday row expects true because that Wednesday counts as 3.
  const std::vector<Case> cases = {
      // No setting, or a null one: no value.
      {K::Text, std::nullopt, {}, defaults_nothing()},
      {K::Checkbox, "null", {}, defaults_nothing()},
      // Fixed defaults are read like any value given.
      {K::Number, "5", {}, defaults_data(defaults_num_data(5))},
      {K::Text, "12", {}, defaults_data(defaults_text_data("12"))},
      {K::Tags, R"j(["t1", "t2"])j", {}, std::optional<ValueInput>(MemberInput{{"t1", "t2"}})},
      {K::Date, R"j("2024-03-07T10:30:00Z")j", TimeMode::None,
       defaults_data(defaults_date_data(defaults_at("2024-03-07"), true))},
      {K::Number, R"j("5")j", {}, defaults_refused(R"j(A number value must be a number, got "5")j")},
      // A blank or non-text "expr" is a fixed value, refused as one.
      {K::Text, R"j({"expr": "   "})j", {}, defaults_refused(R"j(A text value must be text, got {"expr":"   "})j")},
      {K::Text, R"j({"expr": 5})j", {}, defaults_refused(R"j(A text value must be text, got {"expr":5})j")},
      {K::Json, R"j({"expr": 5})j", {}, defaults_data([] {
         // A Json property can hold an object, so {"expr": 5}, which is no expression because 5 is
         // not text, is stored whole where a Text property refuses it.
         ValueData d;
         d.json = j(R"j({"expr": 5})j");
         return d;
       }())},
      // Dynamic defaults, fitted to the kind.
      {K::Number, R"j({"expr": "1 + 1"})j", {}, defaults_data(defaults_num_data(2))},
      {K::Number,
       R"j({"expr": "dateAdd(today(), 90, \"minutes\") - today()"})j",
       {},
       defaults_data(defaults_num_data(90))},
      {K::Checkbox, R"j({"expr": "weekday(today()) == 3"})j", {}, defaults_data(checked)},
      {K::Date, R"j({"expr": "today()"})j", TimeMode::None,
       defaults_data(defaults_date_data(defaults_at("2024-06-19"), true))},
      {K::Date, R"j({"expr": "today()"})j", TimeMode::Optional,
       defaults_data(defaults_date_data(defaults_at("2024-06-19T04:00:00Z"), false))},
      {K::Date, R"j({"expr": "today()"})j", std::nullopt,
       defaults_data(defaults_date_data(defaults_at("2024-06-19T04:00:00Z"), false))},
      {K::Date, R"j({"expr": "\"2024-06-19\""})j", TimeMode::None,
       defaults_data(defaults_date_data(defaults_at("2024-06-19"), true))},
      {K::Date, R"j({"expr": "\"2024-06-19\""})j", TimeMode::Required,
       defaults_refused("A datetime default needs a datetime result, got text")},
      {K::Text, R"j({"expr": "now()"})j", {}, defaults_data(defaults_text_data("6/19/2024, 11:30:00 AM"))},
      {K::Text, R"j({"expr": "today()"})j", {}, defaults_data(defaults_text_data("2024-06-19"))},
      {K::Document,
       R"j({"expr": "concat(\"# \", today())"})j",
       {},
       std::optional<ValueInput>(DocumentInput{"# 2024-06-19T04:00:00.000Z"})},
      {K::Number, R"j({"expr": "empty()"})j", {}, defaults_nothing()},
      {K::Number, R"j({"expr": "values.x"})j", {}, defaults_refused(kReference + R"j((prop("x")))j")},
      {K::Text, R"j({"expr": "prop(\"Name\")"})j", {}, defaults_refused(kReference + R"j((prop("Name")))j")},
      {K::Tags,
       R"j({"expr": "\"t1\""})j",
       {},
       defaults_refused("Dynamic defaults aren't supported on tags properties")},
      {K::Grid, R"j({"expr": "\"x\""})j", {}, defaults_refused("Dynamic defaults aren't supported on grid properties")},
      {K::Number,
       R"j({"expr": "count(children(\"Tasks\"))"})j",
       {},
       defaults_refused("children() is only available for an entry with child data")},
      // A computed number no command could store is refused like one.
      {K::Number, infinite_setting, {}, defaults_refused("A number must be finite")},
  };
  // All rows share one fixed moment, so results of now() and today() do not depend on when or
  // where the test runs.
  const TimeContext context = new_york();
  for (const Case& c : cases) {
    ReadProperty property;
    property.row.id = "p";
    property.row.name = "Field";
    property.row.kind = c.kind;
    property.row.config = config(c.default_json, c.time);
    ValueInputResult r = property_default_input(property, context);
    // The comparison is done inside EXPECT_TRUE so that the message can name the setting and
    // describe both results in words.
    EXPECT_TRUE(r == c.expected) << c.default_json.value_or("(none)") << " gave " << defaults_describe(r)
                                 << ", expected " << defaults_describe(c.expected);
  }
}

// A collection of tasks: one property of each interesting sort.
struct Tasks {
  test_support::MemoryRows rows;
  Tasks() {
    // The order of these calls is the property order that the tests below expect in values and
    // problems.
    rows.add_property("c", "p_status", "Status", K::Text, config(R"j("Open")j"));
    rows.add_property("c", "p_due", "Due", K::Date, config(R"j({"expr": "today()"})j", TimeMode::None));
    // This default fails on purpose, because it refers to another property. A test that leaves it
    // in force must expect a problem for Estimate.
    rows.add_property("c", "p_est", "Estimate", K::Number, config(R"j({"expr": "values.x"})j"));
    rows.add_property("c", "p_tags", "Tags", K::Tags, config(R"j(["t1"])j"));
    // Calc and Subtasks carry defaults although their kinds are computed, which shows that such
    // settings are ignored without a problem.
    rows.add_property("c", "p_calc", "Calc", K::Formula, config("5"));
    rows.add_property("c", "p_kids", "Subtasks", K::Children, config("3"));
    rows.add_property("c", "p_notes", "Notes", K::Document, config(std::nullopt));
    // False is a real starting value, so Done must appear among the values and not be treated as
    // unset.
    rows.add_property("c", "p_done", "Done", K::Checkbox, config("false"));
  }
  // The tests keep the Tasks object alive for as long as they use these pointers.
  std::vector<const ReadProperty*> properties() const { return rows.properties("c"); }
};

Preset preset_of(std::string_view values_json, std::optional<std::string> icon = std::nullopt) {
  Preset preset;
  preset.icon = std::move(icon);
  // The parsed value gets a name so that it outlives the loop over its members.
  const tw::json::Value values = j(values_json);
  for (const auto& [key, value] : values.as_object()) preset.values.emplace(key, value);
  return preset;
}

// Keeps the order of out.values, so comparing the ids checks both which properties got a value and
// their sequence.
std::vector<std::string> ids_of(const PresetValues& out) {
  std::vector<std::string> ids;
  for (const auto& [id, value] : out.values) ids.push_back(id);
  return ids;
}

TEST(EntryDefaults, WithoutAPresetDefaultsFillTheEntry) {
  Tasks tasks;
  // With a null preset the steps for title, icon and keys are skipped, so title and icon must stay
  // unset.
  PresetValues out = resolve_preset(tasks.properties(), nullptr, {}, new_york());
  // The problem is labelled with the property's name, Estimate, and not its id, and it does not
  // keep later properties from getting values.
  EXPECT_EQ(out.problems, std::vector<std::string>{"Estimate: " + kReference + R"j((prop("x")))j"});
  // Of the eight properties four drop out: p_est fails, p_calc and p_kids are computed, and
  // p_notes has no default.
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"p_status", "p_due", "p_tags", "p_done"}));
  // An assertion, not an expectation, because the indexed reads below would run past the end of a
  // shorter vector.
  ASSERT_EQ(out.values.size(), 4u);
  EXPECT_EQ(out.values[0].second, ValueInput(defaults_text_data("Open")));
  EXPECT_EQ(out.values[1].second, ValueInput(defaults_date_data(defaults_at("2024-06-19"), true)));
  EXPECT_EQ(out.values[2].second, ValueInput(MemberInput{{"t1"}}));
  ValueData unchecked;
  unchecked.boolean = false;
  EXPECT_EQ(out.values[3].second, ValueInput(unchecked));
  EXPECT_FALSE(out.title);
  EXPECT_FALSE(out.icon);
}

TEST(EntryDefaults, APresetOverridesDefaultsAndReportsEveryProblemInOrder) {
  Tasks tasks;
  // The preset mixes usable values with each sort of problem. Its p_calc names an existing
  // property, so it is not an unknown key; the value is just skipped because Calc is a formula.
  const Preset preset = preset_of(R"j({
      "@title": {"expr": "concat(\"Log \", formatDate(today(), \"ymd\"))"},
      "@icon": "fire",
      "@color": "red",
      "@date": 5,
      "nope": 1,
      "p_status": "Doing",
      "p_est": {"expr": "2 * 3"},
      "p_notes": "# Plan",
      "p_done": "yes",
      "p_calc": 3,
      "p_tags": ["t9"]
  })j",
                                  "memo");
  // Both ids are left to the caller: p_tags has a preset value and a default, p_due only a
  // default, and neither may show up in the result.
  const std::set<std::string, std::less<>> given = {"p_tags", "p_due"};
  PresetValues out = resolve_preset(tasks.properties(), &preset, given, new_york());
  EXPECT_EQ(out.title, "Log 2024/6/19");
  // The "@icon" value wins over the preset's own icon, "memo".
  EXPECT_EQ(out.icon, "fire");
  // Unknown keys come in byte order, where '@' sorts before letters. Done comes last although its
  // key was in the preset too, since bad values are found later, in the walk over the properties.
  EXPECT_EQ(out.problems, (std::vector<std::string>{
                              "@color: a preset cannot set this field",
                              "@date: a preset cannot set this field",
                              "nope: no such property in this collection",
                              R"j(Done: A checkbox value must be true or false, got "yes")j",
                          }));
  // The caller's own properties take neither the preset's value nor their default; computed
  // properties take nothing.
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"p_status", "p_est", "p_notes"}));
  ASSERT_EQ(out.values.size(), 3u);
  EXPECT_EQ(out.values[0].second, ValueInput(defaults_text_data("Doing")));
  // The preset's 2 * 3 gives 6 and replaces the failing default of Estimate, so that default
  // reports nothing here.
  EXPECT_EQ(out.values[1].second, ValueInput(defaults_num_data(6)));
  EXPECT_EQ(out.values[2].second, ValueInput(DocumentInput{"# Plan"}));
}

TEST(EntryDefaults, PresetTitlesAndIcons) {
  const std::vector<const ReadProperty*> none;
  // The expected wording is taken from the parser itself, so a reworded parse message does not
  // break this test. Reading error() is valid because "1 +" is incomplete and cannot parse.
  const std::string parse_error = parse_formula("1 +").error().error;
  struct Case {
    std::string_view values;
    std::optional<std::string> preset_icon;
    std::optional<std::string> title;
    std::optional<std::string> icon;
    std::vector<std::string> problems;
  };
  // The rows separate a title of "" from an unset one: an empty string is kept, while null and
  // empty() leave the title unset without a problem. The expression 42 shows that a number becomes
  // the text "42".
  const std::vector<Case> cases = {
      {R"j({"@title": "Plain"})j", std::nullopt, "Plain", std::nullopt, {}},
      {R"j({"@title": ""})j", "memo", "", "memo", {}},
      {R"j({"@title": null, "@icon": 5})j", "memo", std::nullopt, "memo", {}},
      {R"j({"@title": 5})j", std::nullopt, std::nullopt, std::nullopt, {"Title: a title must be text, got 5"}},
      {R"j({"@title": {"expr": "  "}})j", std::nullopt, std::nullopt, std::nullopt,
       {R"j(Title: a title must be text, got {"expr":"  "})j"}},
      {R"j({"@title": {"expr": "1 +"}})j", std::nullopt, std::nullopt, std::nullopt, {"Title: " + parse_error}},
      {R"j({"@title": {"expr": "values.full_name"}})j", std::nullopt, std::nullopt, std::nullopt,
       {"Title: " + kReference + R"j((prop("full_name")))j"}},
      {R"j({"@title": {"expr": "empty()"}})j", std::nullopt, std::nullopt, std::nullopt, {}},
      {R"j({"@title": {"expr": "now()"}, "@icon": "pin"})j", "memo", "6/19/2024, 11:30:00 AM", "pin", {}},
      {R"j({"@title": {"expr": "42"}, "@x": 1, "@icon": "a"})j", std::nullopt, "42", "a",
       {"@x: a preset cannot set this field"}},
  };
  for (const Case& c : cases) {
    const Preset preset = preset_of(c.values, c.preset_icon);
    // No properties are passed, so neither values nor property problems can arise and each problem
    // must come from an "@" key.
    PresetValues out = resolve_preset(none, &preset, {}, new_york());
    EXPECT_EQ(out.title, c.title) << c.values;
    EXPECT_EQ(out.icon, c.icon) << c.values;
    EXPECT_EQ(out.problems, c.problems) << c.values;
    EXPECT_TRUE(out.values.empty()) << c.values;
  }
}

TEST(EntryDefaults, APresetNullClearsTheDefault) {
  Tasks tasks;
  // Null on p_est matters twice: it clears the default and keeps its failing expression from being
  // evaluated.
  const Preset preset = preset_of(R"j({"p_status": null, "p_est": null, "p_done": true})j");
  PresetValues out = resolve_preset(tasks.properties(), &preset, {}, new_york());
  // The streamed front() runs only when the check fails, and then the vector has at least one
  // element.
  EXPECT_TRUE(out.problems.empty()) << out.problems.front();
  // p_due and p_tags are missing from the preset, so they keep their defaults, while the two null
  // keys give no value.
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"p_due", "p_tags", "p_done"}));
  ValueData checked;
  checked.boolean = true;
  // Done is the last property of the collection, so its value is at the back.
  EXPECT_EQ(out.values.back().second, ValueInput(checked));
}

}  // namespace
}  // namespace tw::pure
