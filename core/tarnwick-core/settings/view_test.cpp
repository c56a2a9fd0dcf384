/*
 * Pins how a saved view and its columns are read from JSON and written back, including what is
 * dropped, reordered or refused. Tables of input and expected output run through helpers that read
 * both from text and from buffered content and expect the same result. Nulls in required places
 * are checked separately, because the two readers describe them differently. Filters and sorts
 * appear here only as parts of a view. The tests share no state.
 */
#include "core/tarnwick-core/settings/view.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::buffered_error;
using test_support::refused_both_ways;
using test_support::rewrite_both_ways;
using test_support::text_error;

// Compared literally at the end of the unknown-kind message, so names and order must match what
// the reader reports.
constexpr std::string_view kKinds =
    "one of `table`, `board`, `mosaic`, `books`, `calendar`, `gallery`, `feed`, `list`";
// The same for footer calculations; a new calculation changes this text as well.
constexpr std::string_view kCalcs =
    "one of `countAll`, `countValues`, `countEmpty`, `countUnique`, `percentEmpty`, `percentNotEmpty`, `sum`, "
    "`average`, `median`, `min`, `max`, `range`, `earliest`, `latest`, `dateRange`, `checked`, `unchecked`, "
    "`percentChecked`, `percentUnchecked`";

TEST(SettingsView, WrittenForm) {
  // Absent optionals and empty lists or maps are left out, but an empty string is a value: the
  // icon "" in the last row is written back. Keys must match exactly, so `ID`, `group_by` and
  // `columns ` with its trailing space are kept as unlisted keys, sorted after the listed ones.
  // `calendar` is a kind but not a key of a view, so it is unlisted too. Footer and options are
  // sorted maps in which a repeated key takes its last value: price goes from sum to average and
  // follows done.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"v1","kind":"table","name":"All"})", R"({"id":"v1","kind":"table","name":"All"})"},
      {R"({"name":"All","kind":"board","id":"v1","groupBy":"status"})",
       R"({"id":"v1","kind":"board","name":"All","groupBy":"status"})"},
      {R"({"id":"v1","kind":{"calendar":null},"name":"x"})", R"({"id":"v1","kind":"calendar","name":"x"})"},
      {R"({"id":"v1","kind":"table","name":"x","icon":null,"dateField":null,"cards":null})",
       R"({"id":"v1","kind":"table","name":"x"})"},
      {R"({"id":"v1","kind":"table","name":"x","filters":[],"columns":[],"options":{},"footer":{}})",
       R"({"id":"v1","kind":"table","name":"x"})"},
      {R"({"id":"v1","kind":"gallery","name":"x","calendar":1,"cards":{"layout":["a"]}})",
       R"({"id":"v1","kind":"gallery","name":"x","cards":{"layout":["a"]},"calendar":1})"},
      {R"({"id":"v1","kind":"table","name":"x","zeta":2,"alpha":null,"zeta":3})",
       R"({"id":"v1","kind":"table","name":"x","alpha":null,"zeta":3})"},
      {R"({"id":"v","kind":"table","name":"x","footer":{"price":"sum","done":"percentChecked","price":"average"}})",
       R"({"id":"v","kind":"table","name":"x","footer":{"done":"percentChecked","price":"average"}})"},
      {R"({"id":"v","kind":"table","name":"x","options":{"b":[1,2],"a":{"x":null}}})",
       R"({"id":"v","kind":"table","name":"x","options":{"a":{"x":null},"b":[1,2]}})"},
      // Falsy card layouts are values.
      {R"({"id":"v","kind":"feed","name":"x","cards":false})", R"({"id":"v","kind":"feed","name":"x","cards":false})"},
      // Every listed key, given in reverse, comes back in declared order; the three group lists
      // keep their order and repeats.
      {R"({"footer":{"a":"sum"},"options":{"o":1},"cards":0,"dateField":"d","columns":[{"field":"c"}],)"
       R"("collapsedGroups":["z","z"],"hiddenGroups":["h"],"groupOrder":["b","a"],"groupBy":"g",)"
       R"("sorts":[{"field":"s","dir":"desc"}],"filters":[{"op":"empty","field":"f"}],"icon":"","name":"",)"
       R"("kind":"list","id":"","ID":1,"group_by":2,"columns ":3})",
       R"({"id":"","kind":"list","name":"","icon":"","filters":[{"field":"f","op":"empty"}],)"
       R"("sorts":[{"field":"s","dir":"desc"}],"groupBy":"g","groupOrder":["b","a"],"hiddenGroups":["h"],)"
       R"("collapsedGroups":["z","z"],"columns":[{"field":"c"}],"dateField":"d","cards":0,"options":{"o":1},)"
       R"("footer":{"a":"sum"},"ID":1,"columns ":3,"group_by":2})"},
  };
  // The input is printed on failure because the rows share this one line; a failing row does not
  // stop the rest.
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<View>(in), out) << in;
}

TEST(SettingsView, Columns) {
  // A false `hidden` and a null `width` equal the defaults and are dropped. Width is held as a
  // double, so 240 comes back as 240.0, and a negative width such as -5.5 passes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"field":"title"})", R"({"field":"title"})"},
      {R"({"field":"title","hidden":false,"width":null})", R"({"field":"title"})"},
      {R"({"field":"title","hidden":true,"width":240})", R"({"field":"title","hidden":true,"width":240.0})"},
      {R"({"field":"t","width":-5.5})", R"({"field":"t","width":-5.5})"},
      {R"({"width":120.0,"field":"t","x":[]})", R"({"field":"t","width":120.0,"x":[]})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<ViewColumn>(in), out) << in;
  // Whole and decimal spellings give the same stored width, so the original spelling cannot be
  // recovered when writing.
  EXPECT_EQ(json::from_text<ViewColumn>(R"({"field":"t","width":120})")->width,
            json::from_text<ViewColumn>(R"({"field":"t","width":120.0})")->width);

  EXPECT_EQ(refused_both_ways<ViewColumn>(R"({"hidden":true})"), "missing field `field`");
  EXPECT_EQ(refused_both_ways<ViewColumn>(R"({"field":"title","hidden":"true"})"),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(refused_both_ways<ViewColumn>(R"(["title"])"), "invalid type: sequence, expected struct ViewColumn");
  // Numbers in quotes are not converted, just as "true" is not taken for a boolean above.
  EXPECT_EQ(refused_both_ways<ViewColumn>(R"({"field":"t","width":"120"})"),
            "invalid type: string \"120\", expected f64");
  // Unlike `width`, `hidden` is not optional, so null is refused rather than read as false. Column
  // 30 is the last letter of null.
  EXPECT_EQ(text_error<ViewColumn>(R"({"field":"title","hidden":null})"),
            "invalid type: null, expected a boolean at line 1 column 30");
  EXPECT_EQ(buffered_error<ViewColumn>(R"({"field":"title","hidden":null})"),
            "invalid type: unit value, expected a boolean");
}

TEST(SettingsView, Refusals) {
  // Missing keys are reported in declared order: an empty object names `id` first, and once `id`
  // is given the message moves on to `kind`, then `name`. `ID` does not stand in for `id`. A
  // repeated listed key such as `icon` is refused even when its first value is null, while repeats
  // inside `footer` are accepted. Errors from nested sorts and columns surface with their own
  // wording.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":"v1"})", "missing field `kind`"},
      {R"({"id":"v1","kind":"list"})", "missing field `name`"},
      {R"({"kind":"list","name":"x"})", "missing field `id`"},
      {R"({"ID":"v1","kind":"list","name":"x"})", "missing field `id`"},
      {R"({"id":"v1","kind":"Table","name":"x"})", "unknown variant `Table`, expected " + std::string(kKinds)},
      {R"({"id":"v1","kind":"grid","name":"x"})", "unknown variant `grid`, expected " + std::string(kKinds)},
      {R"({"id":"v1","kind":"table","name":"x","icon":null,"icon":"star"})", "duplicate field `icon`"},
      {R"({"id":"v1","kind":"table","name":"x","hiddenGroups":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"v","kind":"table","name":"x","footer":{"price":"total"}})",
       "unknown variant `total`, expected " + std::string(kCalcs)},
      {R"({"id":"v","kind":"table","name":"x","options":[]})", "invalid type: sequence, expected a map"},
      {R"({"id":"v","kind":"table","name":"x","columns":[["title"]]})",
       "invalid type: sequence, expected struct ViewColumn"},
      {R"({"id":"v","kind":"table","name":"x","sorts":[{"field":"a"}]})", "missing field `dir`"},
      {R"({"id":"v","kind":"table","name":"x","groupBy":7})", "invalid type: integer `7`, expected a string"},
      {R"(["v1","table","x"])", "invalid type: sequence, expected struct View"},
  };
  // Only the message is compared here, without a position, so one expected text serves both
  // readers.
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<View>(text), want) << text;

  // Nulls where a value is required: the wrong kind, named null from text and a unit value from
  // buffered content; an enumeration's null, from text, is "expected value".
  const std::string_view head = R"({"id":"v1","kind":"table","name":"x",)";
  // Two lists and two maps stand for the collection keys. Leaving one out or giving it empty is
  // accepted, but null is not a way to say empty, though it does mean absent for `icon`,
  // `dateField` and `cards`.
  for (std::string_view key : {"filters", "groupOrder", "options", "footer"}) {
    const std::string text = std::string(head) + "\"" + std::string(key) + "\":null}";
    const std::string expected = key == "options" || key == "footer" ? "a map" : "a sequence";
    // Reads the bare message instead of using text_error, whose line and column would differ with
    // the length of each key.
    EXPECT_EQ(json::from_text<View>(text).error().message, "invalid type: null, expected " + expected) << key;
    EXPECT_EQ(buffered_error<View>(text), "invalid type: unit value, expected " + expected) << key;
  }
  // Column 55 is the first letter of null, where the enumeration reader stops; the wrong-kind
  // errors point at the last letter instead.
  EXPECT_EQ(text_error<View>(R"({"id":"v","kind":"table","name":"x","footer":{"price":null}})"),
            "expected value at line 1 column 55");
  // The wording names a map because an enumeration may also be written as an object with one key,
  // as in {"calendar":null}.
  EXPECT_EQ(buffered_error<View>(R"({"id":"v","kind":"table","name":"x","footer":{"price":null}})"),
            "invalid type: unit value, expected string or map");
  // A null kind counts as present, so the error is about its value and not a missing field. Column
  // 18 is again where null begins.
  EXPECT_EQ(text_error<View>(R"({"id":"v","kind":null,"name":"x"})"), "expected value at line 1 column 18");
  EXPECT_EQ(buffered_error<View>(R"({"id":"v","kind":null,"name":"x"})"),
            "invalid type: unit value, expected string or map");
}

}  // namespace
}  // namespace tw::core
