// Default-value expressions: which settings are dynamic, and each expression checked and
// evaluated for a target and a kind in a fixed moment and zone, to an exact value, nothing, or
// an exact message.
#include "core/core-pure/formula/default_expressions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/parser.h"
#include "core/json/codec.h"
#include "core/json/tree.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

// Turns a time text into UTC milliseconds for the tables; a date without a time stands for 00:00
// UTC, which the all-day cases rely on. A bad literal fails the test through EXPECT and yields 0,
// because ASSERT cannot be used in a function that returns a value.
int64_t at(std::string_view text) {
  std::optional<int64_t> ms = parse_time_text(text);
  EXPECT_TRUE(ms) << text;
  return ms.value_or(0);
}

// Builds the fixed moment and zone that a table runs in. An unknown zone name is reported here and
// UTC takes its place, so the rows still run but may then fail as well.
TimeContext context_in(std::string_view zone_name, std::string_view now_text) {
  std::optional<TimeZone> zone = TimeZone::from_name(zone_name);
  EXPECT_TRUE(zone) << zone_name;
  return TimeContext{at(now_text), zone.value_or(TimeZone::utc())};
}

// Renders a result for failure messages only; the comparison itself is done with ==. The checks
// must stay in this order: the result has to be a success before *r is read, and the optional
// inside it has to be filled before **r is visited.
std::string defaults_expr_describe(const DefaultExprResult& r) {
  if (!r) return "error \"" + r.error() + "\"";
  if (!*r) return "nothing";
  std::ostringstream os;
  std::visit(
      [&os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // `if constexpr` drops the lines whose type does not match, since v.text would not compile
        // for a DefaultNumber. An alternative without a line of its own would print nothing.
        if constexpr (std::is_same_v<T, DefaultText>) os << "text \"" << v.text << '"';
        if constexpr (std::is_same_v<T, DefaultNumber>) os << "number " << v.number;
        if constexpr (std::is_same_v<T, DefaultCheckbox>) os << "checkbox " << v.checked;
        if constexpr (std::is_same_v<T, DefaultDate>) os << "date " << utc_iso_text(v.ms) << (v.all_day ? " all-day" : "");
      },
      **r);
  return os.str();
}

DefaultExprResult value(DynamicDefault d) { return std::optional<DynamicDefault>(std::move(d)); }
// Success with an empty optional: no default, but no failure either. It never equals error(),
// which fills the other side of the std::expected.
DefaultExprResult nothing() { return std::optional<DynamicDefault>(); }
DefaultExprResult error(std::string message) { return std::unexpected(std::move(message)); }

// Parses a setting from JSON text. Text that does not parse is reported and replaced by a
// default-constructed Value, so the caller still has something to check.
tw::json::Value json(std::string_view text) {
  auto v = tw::json::from_text<tw::json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : tw::json::Value();
}

TEST(DefaultExpressions, DynamicSettingsAreObjectsWithANonBlankExpr) {
  struct DefaultsExprCase {
    std::string_view setting;
    std::optional<std::string> expr;
  };
  const DefaultsExprCase cases[] = {
      {R"j({"expr": "today()"})j", "today()"},
      {R"j({"expr": "  today() "})j", "  today() "},  // returned as stored
      {R"j({"expr": "   "})j", std::nullopt},
      {R"j({"expr": "\u00a0\u2003"})j", std::nullopt},  // Unicode white space only
      {R"j({"expr": ""})j", std::nullopt},
      {R"j({"expr": 5})j", std::nullopt},
      {R"j({"expr": null})j", std::nullopt},
      {R"j({"value": "today()"})j", std::nullopt},
      {R"j("today()")j", std::nullopt},
      {R"j(["today()"])j", std::nullopt},
      {"12", std::nullopt},
      {"null", std::nullopt},
  };
  for (const DefaultsExprCase& c : cases) EXPECT_EQ(default_expr_text(json(c.setting)), c.expr) << c.setting;
}

// One row: an expression, the target and kind it is checked for, and the whole expected result, so
// an error row fixes the complete message and not just the fact of failing.
struct DefaultsExprCase {
  std::string_view expr;
  DefaultTarget target;
  PropertyKind kind;
  DefaultExprResult expected;
};

// EXPECT lets the remaining rows run after a mismatch. Target and kind appear in the message as
// their enum numbers, so a failing row is found most easily by its expression.
void defaults_expr_run(const std::vector<DefaultsExprCase>& cases, const TimeContext& context) {
  for (const DefaultsExprCase& c : cases) {
    DefaultExprResult r = check_default_expr(c.expr, c.target, c.kind, context);
    EXPECT_TRUE(r == c.expected) << c.expr << " (target " << static_cast<int>(c.target) << ", kind "
                                 << static_cast<int>(c.kind) << ") gave " << defaults_expr_describe(r) << ", expected "
                                 << defaults_expr_describe(c.expected);
  }
}

using K = PropertyKind;
using T = DefaultTarget;

// The target and the kind decide together what a result may become. For T::Text the kind does not
// matter: K::Tags and K::Date both give text there, while the same K::Tags is refused for
// T::DateTime in the Failures test. A null result skips the type check, so empty() passes even for
// a checkbox or a number.
TEST(DefaultExpressions, ResultsFitTheTargetAndKind) {
  // 11:30 on Wednesday 19 June 2024 in New York (UTC-4).
  const TimeContext ny = context_in("America/New_York", "2024-06-19T15:30:00Z");
  // Worked values: midnight in New York is 04:00 UTC, so today() is 2024-06-19T04:00:00Z for a
  // datetime target, and 2024-06-19 at 00:00 UTC with the all-day flag for a date-only one. now()
  // minus today() is 15:30 less 04:00, that is 11h 30m as text and 690 minutes as a number. Text
  // passes as a date only when it is a bare date for a date-only target; a time part or a leading
  // space is refused.
  defaults_expr_run(
      {
          // Dates: today() is the zone's midnight; a date-only target keeps its civil day at
          // 00:00 UTC.
          {"today()", T::DateOnly, K::Date, value(DefaultDate{at("2024-06-19"), true})},
          {"today()", T::DateTime, K::Date, value(DefaultDate{at("2024-06-19T04:00:00Z"), false})},
          {"now()", T::DateOnly, K::Date, value(DefaultDate{at("2024-06-19"), true})},
          {"now()", T::DateTime, K::Date, value(DefaultDate{at("2024-06-19T15:30:00Z"), false})},
          {R"(dateAdd(today(), 1, "days"))", T::DateOnly, K::Date, value(DefaultDate{at("2024-06-20"), true})},
          {R"("2024-06-19")", T::DateOnly, K::Date, value(DefaultDate{at("2024-06-19"), true})},
          {R"("2024-06-19")", T::DateTime, K::Date, error("A datetime default needs a datetime result, got text")},
          {R"("2024-06-19T10:00:00Z")", T::DateOnly, K::Date,
           error("A date default needs a datetime result, got text")},
          {R"(" 2024-06-19")", T::DateOnly, K::Date, error("A date default needs a datetime result, got text")},
          {"5", T::DateOnly, K::Date, error("A date default needs a datetime result, got number")},
          {"true", T::DateTime, K::Date, error("A datetime default needs a datetime result, got boolean")},
          // Text: a moment at the start of its local day is a date; any other moment its display
          // text in the zone.
          {"today()", T::DateTime, K::Text, value(DefaultText{"2024-06-19"})},
          {"now()", T::DateTime, K::Text, value(DefaultText{"6/19/2024, 11:30:00 AM"})},
          {"now()", T::DateOnly, K::Document, value(DefaultText{"6/19/2024, 11:30:00 AM"})},
          {R"(concat("Log ", formatDate(today(), "ymd")))", T::DateTime, K::Text, value(DefaultText{"Log 2024/6/19"})},
          {"1 + 1.5", T::DateTime, K::Text, value(DefaultText{"2.5"})},
          {"1 > 0", T::DateTime, K::Text, value(DefaultText{"Yes"})},
          {"now() - today()", T::DateTime, K::Text, value(DefaultText{"11h 30m"})},
          // Numbers take numbers and the minutes of durations.
          {"42", T::DateTime, K::Number, value(DefaultNumber{42})},
          {"now() - today()", T::DateTime, K::Number, value(DefaultNumber{690})},
          {R"(dateAdd(today(), 90, "minutes") - today())", T::DateOnly, K::Number, value(DefaultNumber{90})},
          {R"("42")", T::DateTime, K::Number, error("A number default needs a number result, got text")},
          {"today()", T::DateTime, K::Number, error("A number default needs a number result, got datetime")},
          // Checkboxes take booleans only.
          {"weekday(today()) == 3", T::DateTime, K::Checkbox, value(DefaultCheckbox{true})},
          {"1", T::DateTime, K::Checkbox, error("A checkbox default needs a boolean result, got number")},
          // A null result is no default, for every target and kind.
          {"empty()", T::DateTime, K::Date, nothing()},
          {"empty()", T::DateOnly, K::Number, nothing()},
          {"empty()", T::Text, K::Text, nothing()},
          {"empty()", T::DateTime, K::Checkbox, nothing()},
          // The text target (a preset's title) takes any kind.
          {"now()", T::Text, K::Tags, value(DefaultText{"6/19/2024, 11:30:00 AM"})},
          {"today()", T::Text, K::Number, value(DefaultText{"2024-06-19"})},
          {"7", T::Text, K::Date, value(DefaultText{"7"})},
      },
      ny);
}

// Guards against taking the day from UTC. The moment is 02:00 UTC on the 19th, but four hours
// behind it is still the 18th, so today() must start at 2024-06-18T04:00:00Z and the date-only
// value must be the 18th. A UTC-based day would be one too late in all four rows.
TEST(DefaultExpressions, TheCivilDayIsTheZones) {
  // 22:00 on 18 June in New York is already 19 June in UTC.
  const TimeContext ny = context_in("America/New_York", "2024-06-19T02:00:00Z");
  defaults_expr_run(
      {
          {"today()", T::DateOnly, K::Date, value(DefaultDate{at("2024-06-18"), true})},
          {"now()", T::DateOnly, K::Date, value(DefaultDate{at("2024-06-18"), true})},
          {"today()", T::DateTime, K::Date, value(DefaultDate{at("2024-06-18T04:00:00Z"), false})},
          {"today()", T::Text, K::Text, value(DefaultText{"2024-06-18"})},
      },
      ny);
  // Where a day begins after a jump over midnight, that start still reads as the date.
  const TimeContext havana = context_in("America/Havana", "2024-03-10T12:00:00Z");
  defaults_expr_run(
      {
          {"today()", T::DateTime, K::Text, value(DefaultText{"2024-03-10"})},
          {"today()", T::DateOnly, K::Date, value(DefaultDate{at("2024-03-10"), true})},
      },
      havana);
}

// Each row fixes the exact message, which also shows the order of the checks: the kind is looked
// at first, then blankness and syntax, and property references only fail once evaluation reaches
// them. That is why "(((" on a tags property reports the kind and not a syntax error.
TEST(DefaultExpressions, Failures) {
  const TimeContext utc{at("2024-06-19T15:30:00Z"), TimeZone::utc()};
  // The common start of the reference errors; each row adds the property in its prop("...") form,
  // even when the expression wrote values.estimate. The trailing space belongs to the message.
  const std::string ref = "A default value can't reference other properties — the entry doesn't exist yet ";
  defaults_expr_run(
      {
          // References: the entry does not exist yet, whatever the form.
          {"values.estimate", T::DateTime, K::Number, error(ref + R"((prop("estimate")))")},
          {R"(prop("Due date"))", T::DateOnly, K::Date, error(ref + R"((prop("Due date")))")},
          {R"(concat("x", prop("Name")))", T::Text, K::Text, error(ref + R"((prop("Name")))")},
          {R"(if(true, 1, prop("Other")))", T::DateTime, K::Number, value(DefaultNumber{1})},
          // No sub-entries either.
          {R"(count(children("Tasks")))", T::DateTime, K::Number,
           error("children() is only available for an entry with child data")},
          // Kinds without dynamic defaults are refused before the expression is even parsed.
          {"now()", T::DateTime, K::Tags, error("Dynamic defaults aren't supported on tags properties")},
          {"(((", T::DateOnly, K::Tags, error("Dynamic defaults aren't supported on tags properties")},
          {"1", T::DateTime, K::Grid, error("Dynamic defaults aren't supported on grid properties")},
          {"1", T::DateTime, K::Relation, error("Dynamic defaults aren't supported on relation properties")},
          {"1", T::DateTime, K::Media, error("Dynamic defaults aren't supported on media properties")},
          {"1", T::DateTime, K::Json, error("Dynamic defaults aren't supported on json properties")},
          {"1", T::DateTime, K::Stopwatch, error("Dynamic defaults aren't supported on stopwatch properties")},
          {"1", T::DateOnly, K::Scaler, error("Dynamic defaults aren't supported on scaler properties")},
          {"1", T::DateTime, K::Formula, error("Dynamic defaults aren't supported on formula properties")},
          {"1", T::DateTime, K::Children, error("Dynamic defaults aren't supported on children properties")},
          // Blank expressions.
          {"", T::Text, K::Text, error("Empty default expression")},
          {" \t\n\u00a0", T::DateTime, K::Number, error("Empty default expression")},
          // Parser and evaluator messages come through alone.
          {"1 / 0", T::DateTime, K::Number, error("Division by zero")},
      },
      utc);
}

// Takes the expected messages from parse_formula itself, so a reworded parser error does not break
// this test; what is fixed is that the message arrives without anything added, such as where the
// error was found.
TEST(DefaultExpressions, ParseFailuresGiveTheMessageWithoutPosition) {
  const TimeContext utc{0, TimeZone::utc()};
  for (std::string_view expr : {"1 +", "  (1", "\"open", "1 2"}) {
    // Trimmed first because the expected error must come from the text without its surrounding
    // blanks; "  (1" is the row with leading spaces.
    auto parsed = parse_formula(tw::schema::trim_unicode_space(expr));
    // Must stop the test here, since reading error() of a successful parse is undefined.
    ASSERT_FALSE(parsed) << expr;
    EXPECT_EQ(check_default_expr(expr, T::DateTime, K::Number, utc), error(parsed.error().error)) << expr;
  }
  // The length limit of formulas holds here too.
  const std::string long_expr(kMaxFormulaBytes + 1, '1');
  auto r = check_default_expr(long_expr, T::DateTime, K::Number, utc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), parse_formula(long_expr).error().error);
  // So does the nesting limit, at and one past it.
  const auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
  // The expression inside the parentheses takes a level too, so kMaxParseNesting - 1 pairs are the
  // most that still parse, and one more pair is refused.
  EXPECT_TRUE(check_default_expr(nested(kMaxParseNesting - 1), T::DateTime, K::Number, utc) ==
              value(DefaultNumber{1}));
  EXPECT_TRUE(check_default_expr(nested(kMaxParseNesting), T::DateTime, K::Number, utc) ==
              error("Formula is nested too deeply"));
}

}  // namespace
}  // namespace tw::pure
