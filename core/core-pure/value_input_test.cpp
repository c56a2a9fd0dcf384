// Value input: JSON values read for each property kind, ValueData checked per kind, and entry
// dates checked, each as a table of given value → exact stored value or exact refusal.
#include "core/core-pure/value_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/codec.h"
#include "core/json/tree.h"

namespace tw::pure {
namespace {

using K = PropertyKind;

// Reads a time text with parse_time_text, which the code under test uses too. ASSERT_TRUE cannot
// be used in a function that returns a value, so a bad text is reported here and the case goes on
// with 0.
int64_t value_input_at(std::string_view text) {
  std::optional<int64_t> ms = parse_time_text(text);
  EXPECT_TRUE(ms) << text;
  return ms.value_or(0);
}

tw::json::Value value_input_json(std::string_view text) {
  auto v = tw::json::from_text<tw::json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : tw::json::Value();
}

// A property with as little as the checks need. They take the kind as a separate argument and read
// only config.time from the property, so the time mode is the one setting here that changes a
// result; left out, it stays unset, which differs from TimeMode::None.
ReadProperty property_of(PropertyKind kind, std::optional<TimeMode> time = std::nullopt) {
  ReadProperty p;
  p.row.id = "p1";
  p.row.name = "Field";
  p.row.kind = kind;
  p.row.config.time = time;
  return p;
}

ValueData text_data(std::string s) {
  ValueData d;
  d.text = std::move(s);
  return d;
}
ValueData num_data(double x) {
  ValueData d;
  d.num = x;
  return d;
}
ValueData bool_data(bool b) {
  ValueData d;
  d.boolean = b;
  return d;
}
// all_day is optional because unset and false are different outcomes: date_from_json sets it for
// every date it accepts, while normalize_value_data can leave an unset one unset. It stands before
// end in the parameters, unlike in EntryDate.
ValueData date_data(int64_t start, std::optional<bool> all_day, std::optional<int64_t> end = std::nullopt,
                    std::optional<std::string> tz = std::nullopt) {
  ValueData d;
  d.date_start = start;
  d.date_end = end;
  d.date_tz = std::move(tz);
  d.all_day = all_day;
  return d;
}
ValueData json_data(tw::json::Value v, std::optional<double> num = std::nullopt) {
  ValueData d;
  d.json = std::move(v);
  d.num = num;
  return d;
}

// ValueInputResult has two layers, a std::expected around an optional. These helpers spell out the
// optional so that a value lands in the inner layer, in the intended alternative of ValueInput.
ValueInputResult data(ValueData d) { return std::optional<ValueInput>(std::move(d)); }
ValueInputResult members(std::vector<std::string> ids) { return std::optional<ValueInput>(MemberInput{std::move(ids)}); }
ValueInputResult document(std::string md) { return std::optional<ValueInput>(DocumentInput{std::move(md)}); }
// Success with an empty optional, as null gives. It is not a refusal, and it also differs from
// members({}), which is a value holding no ids.
ValueInputResult cleared() { return std::optional<ValueInput>(); }
ValueInputResult refused(std::string message) { return std::unexpected(std::move(message)); }

// Tests the outer layer before the inner one, since *r may be read only when r holds a value, and
// **r only when the optional does too.
std::string describe(const ValueInputResult& r) {
  if (!r) return "refused \"" + r.error() + "\"";
  if (!*r) return "nothing";
  return ::testing::PrintToString(**r);
}

// The date refusal as the caller sees it, with single braces and up to the quoted value; a case
// appends the JSON. That JSON is the compact form with its keys sorted: {"start": 0, "end": "bad"}
// is quoted as {"end":"bad","start":0}.
const std::string kDate = R"(A date must be a time (ms or ISO text) or {"start", "end"}, got )";

// Runs value_input_from_json over kinds other than dates, which have a table of their own. A kind
// that moves to another branch of the switch shows up as a changed value or message.
TEST(ValueInput, JsonValuesByKind) {
  struct Case {
    PropertyKind kind;
    std::optional<TimeMode> time;
    // A Value instead of text, because NaN and infinity cannot be written in JSON and must be put
    // in directly.
    tw::json::Value given;
    ValueInputResult expected;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Results to trace: the stopwatch interval from 0 to 60000 yields a num of 60000 next to the
  // untouched object, an empty list yields 0, and {"laps": 3} has no "intervals" and so no num.
  // The tags ["a", 2, true] are refused at 2, the first element that is not text, and true is not
  // reached.
  const std::vector<Case> cases = {
      // Null clears every kind, computed ones included.
      {K::Text, {}, value_input_json("null"), cleared()},
      {K::Tags, {}, value_input_json("null"), cleared()},
      {K::Formula, {}, value_input_json("null"), cleared()},
      // Text takes strings, and numbers and booleans as their JSON text.
      {K::Text, {}, value_input_json(R"("hello")"), data(text_data("hello"))},
      {K::Text, {}, value_input_json("12"), data(text_data("12"))},
      {K::Text, {}, value_input_json("1.5"), data(text_data("1.5"))},
      {K::Text, {}, value_input_json("-3"), data(text_data("-3"))},
      {K::Text, {}, value_input_json("true"), data(text_data("true"))},
      {K::Text, {}, value_input_json("[1]"), refused("A text value must be text, got [1]")},
      {K::Text,
       {},
       value_input_json(R"({"b": 1, "a": "x"})"),
       refused(R"(A text value must be text, got {"a":"x","b":1})")},
      // Documents and grids take Markdown text.
      {K::Document, {}, value_input_json(R"("# Plan")"), document("# Plan")},
      {K::Grid, {}, value_input_json(R"("| a |")"), document("| a |")},
      {K::Document, {}, value_input_json("5"), refused("A document value must be text, got 5")},
      {K::Grid, {}, value_input_json("[]"), refused("A document value must be text, got []")},
      // Numbers and scalers take finite numbers.
      {K::Number, {}, value_input_json("3"), data(num_data(3))},
      {K::Number, {}, value_input_json("-2.5"), data(num_data(-2.5))},
      {K::Scaler, {}, value_input_json("7"), data(num_data(7))},
      {K::Number, {}, value_input_json(R"("3")"), refused(R"(A number value must be a number, got "3")")},
      {K::Scaler, {}, value_input_json("true"), refused("A number value must be a number, got true")},
      {K::Number, {}, tw::json::Value(nan), refused("A number must be finite")},
      {K::Scaler, {}, tw::json::Value(-inf), refused("A number must be finite")},
      // Checkboxes take booleans only.
      {K::Checkbox, {}, value_input_json("false"), data(bool_data(false))},
      {K::Checkbox,
       {},
       value_input_json(R"("true")"),
       refused(R"(A checkbox value must be true or false, got "true")")},
      {K::Checkbox, {}, value_input_json("1"), refused("A checkbox value must be true or false, got 1")},
      // JSON takes anything.
      {K::Json,
       {},
       value_input_json(R"({"bpm": [60, 61]})"),
       data(json_data(value_input_json(R"({"bpm": [60, 61]})")))},
      {K::Json, {}, value_input_json(R"("x")"), data(json_data(value_input_json(R"("x")")))},
      // Stopwatches take a total in ms or an object, whose intervals give the total.
      {K::Stopwatch, {}, value_input_json("0"), data(num_data(0))},
      {K::Stopwatch, {}, value_input_json("90000"), data(num_data(90000))},
      {K::Stopwatch, {}, value_input_json("-0.0"), data(num_data(-0.0))},
      {K::Stopwatch, {}, value_input_json("-5"), refused("A stopwatch total must be a positive number of ms")},
      {K::Stopwatch,
       {},
       value_input_json(R"({"intervals": [{"start": 0, "end": 60000}]})"),
       data(json_data(value_input_json(R"({"intervals": [{"start": 0, "end": 60000}]})"), 60000))},
      {K::Stopwatch,
       {},
       value_input_json(R"({"intervals": []})"),
       data(json_data(value_input_json(R"({"intervals": []})"), 0))},
      {K::Stopwatch, {}, value_input_json(R"({"laps": 3})"), data(json_data(value_input_json(R"({"laps": 3})")))},
      {K::Stopwatch,
       {},
       value_input_json(R"("5")"),
       refused(R"(A stopwatch value must be ms or {"intervals"}, got "5")")},
      {K::Stopwatch, {}, value_input_json("[1]"), refused(R"(A stopwatch value must be ms or {"intervals"}, got [1])")},
      // Computed kinds take nothing.
      {K::Formula, {}, value_input_json("5"), refused("A formula property is computed and takes no value")},
      {K::Children, {}, value_input_json(R"(["a"])"), refused("A children property is computed and takes no value")},
      // Member kinds take one id or a list of ids.
      {K::Tags, {}, value_input_json(R"("t1")"), members({"t1"})},
      {K::Relation, {}, value_input_json(R"(["e2", "e1", "e2"])"), members({"e2", "e1", "e2"})},
      {K::Media, {}, value_input_json("[]"), members({})},
      {K::Tags, {}, value_input_json(R"(["a", 2, true])"), refused("An id must be text, got 2")},
      {K::Relation, {}, value_input_json(R"([["a"]])"), refused(R"(An id must be text, got ["a"])")},
      {K::Tags, {}, value_input_json("5"), refused("Expected a list of ids, got 5")},
      {K::Media, {}, value_input_json(R"({"id": "m"})"), refused(R"(Expected a list of ids, got {"id":"m"})")},
  };
  for (const Case& c : cases) {
    const ReadProperty property = property_of(c.kind, c.time);
    ValueInputResult r = value_input_from_json(c.kind, property, c.given);
    // Compares both layers of the result at once. describe writes the two results out for the
    // message, which EXPECT_TRUE alone would show only as false.
    EXPECT_TRUE(r == c.expected) << static_cast<int>(c.kind) << " given " << tw::json::to_text(c.given) << " gave "
                                 << describe(r) << ", expected " << describe(c.expected);
  }
}

// Dates are read and normalized in one pass, so the expected values are those after the move to
// midnight, not what date_from_json returns. The time mode matters as much as the text: {"start":
// 1000, "end": 500} is refused with a time of day but gives 0 to 0 without one.
TEST(ValueInput, JsonDates) {
  struct Case {
    std::optional<TimeMode> time;
    std::string_view given;
    ValueInputResult expected;
  };
  // Only None is treated apart. Optional, Required and unset all keep the time of day, which the
  // first cases show with one and the same instant.
  const std::optional<TimeMode> none = TimeMode::None, optional = TimeMode::Optional, required = TimeMode::Required,
                                unset = std::nullopt;
  const int64_t day = value_input_at("2024-03-07");
  // 10:30 UTC is the same instant as 12:30 at +02:00 and as 1709807400000 ms, so cases written
  // differently share this expected value.
  const int64_t morning = value_input_at("2024-03-07T10:30:00Z");
  // An allDay of false on a None property still ends as true, and {"start": "2024-03-07"} stays
  // timed because the plain-date rule covers bare texts only. -1 on a None property lands on the
  // day before 1970, at -86400000. 1e300 is refused for its range and not as unreadable, since
  // reading it succeeds.
  const std::vector<Case> cases = {
      // Texts: a timestamp is all-day only without a time of day; a plain date always is.
      {none, R"("2024-03-07T10:30:00Z")", data(date_data(day, true))},
      {optional, R"("2024-03-07T10:30:00Z")", data(date_data(morning, false))},
      {required, R"("2024-03-07T12:30:00+02:00")", data(date_data(morning, false))},
      {unset, R"("2024-03-07T10:30:00Z")", data(date_data(morning, false))},
      {optional, R"("2024-03-07")", data(date_data(day, true))},
      {optional, R"("  2024-03-07 ")", data(date_data(day, true))},
      {optional, R"("2024-02-30")", refused(kDate + R"("2024-02-30")")},
      {optional, R"("next week")", refused(kDate + R"("next week")")},
      // Numbers of ms, truncated; all-day only without a time of day.
      {optional, "1709807400000", data(date_data(morning, false))},
      {none, "1709807400000", data(date_data(day, true))},
      {optional, "1500.7", data(date_data(1500, false))},
      {optional, "-1500.7", data(date_data(-1500, false))},
      {none, "-1", data(date_data(-86'400'000, true))},
      // Objects: start required, end optional, tz and allDay taken when of the right kind.
      {optional, R"({"start": 1000, "end": 500})", refused("The end is before the start")},
      {none, R"({"start": 1000, "end": 500})", data(date_data(0, true, 0))},
      {optional, R"({"start": 1000, "end": 1000})", data(date_data(1000, false, 1000))},
      {optional, R"({"start": 1000, "end": null})", data(date_data(1000, false))},
      {optional, R"({"end": 1000})", refused(kDate + R"({"end":1000})")},
      {optional, R"({"start": null})", refused(kDate + R"({"start":null})")},
      {optional, R"({"start": "bad"})", refused(kDate + R"({"start":"bad"})")},
      {optional, R"({"start": 0, "end": "bad"})", refused(kDate + R"({"end":"bad","start":0})")},
      {optional, R"({"start": 0, "end": true})", refused(kDate + R"({"end":true,"start":0})")},
      {optional, R"({"start": "2024-03-07T10:30:00Z", "end": "2024-03-07T12:00:00Z", "tz": "Europe/Berlin"})",
       data(date_data(morning, false, value_input_at("2024-03-07T12:00:00Z"), "Europe/Berlin"))},
      {optional, R"({"start": 1000, "tz": 5, "allDay": "yes"})", data(date_data(1000, false))},
      {none, R"({"start": 1000, "allDay": false})", data(date_data(0, true))},
      {optional, R"({"start": "2024-03-07"})", data(date_data(day, false))},
      // An all-day range ending on its start's UTC day, later or earlier, collapses to that day.
      {optional, R"({"start": "2024-03-07T05:00:00Z", "end": "2024-03-07T20:00:00Z", "allDay": true})",
       data(date_data(day, true, day))},
      {optional, R"({"start": "2024-03-07T20:00:00Z", "end": "2024-03-07T05:00:00Z", "allDay": true})",
       data(date_data(day, true, day))},
      // Other JSON.
      {optional, "true", refused(kDate + "true")},
      {optional, "[1000]", refused(kDate + "[1000]")},
      // Far beyond the supported years (clamped to the 64-bit range on reading).
      {optional, "1e300", refused("A date must lie between the years -9999 and 9999")},
      {none, R"({"start": 0, "end": -1e300})", refused("A date must lie between the years -9999 and 9999")},
  };
  for (const Case& c : cases) {
    const ReadProperty property = property_of(K::Date, c.time);
    ValueInputResult r = value_input_from_json(K::Date, property, value_input_json(c.given));
    EXPECT_TRUE(r == c.expected) << c.given << " (time " << (c.time ? static_cast<int>(*c.time) : -1) << ") gave "
                                 << describe(r) << ", expected " << describe(c.expected);
  }
}

// Calls normalize_value_data directly, which reaches rows that JSON input cannot produce: an end
// without a start, an unset all_day, or a number beside "intervals".
TEST(ValueInput, NormalizeValueData) {
  struct Case {
    PropertyKind kind;
    std::optional<TimeMode> time;
    ValueData given;
    std::expected<ValueData, std::string> expected;
  };
  using Out = std::expected<ValueData, std::string>;
  auto no = [](std::string m) { return Out(std::unexpect, std::move(m)); };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  ValueData end_only;
  end_only.date_end = 5;
  // Has no num, date_start, date_end or json, so it passes the number, date and stopwatch branches
  // unchanged, even on a date property without a time of day.
  ValueData text_only = text_data("kept");
  // The first interval lasts 61000 - 1000 = 60000 ms. The second has no end and adds nothing, so
  // the total is 60000.
  const tw::json::Value intervals =
      value_input_json(R"({"intervals": [{"start": 1000, "end": 61000}, {"start": 70000}]})");
  const std::string kTotal = "A stopwatch total must be a positive number of ms";
  // When "intervals" is not a list, the total falls back to the number given: 500 is kept, NaN is
  // dropped so that num ends up unset, and -500 is refused. A plain NaN without "intervals" is
  // refused instead. The finite check belongs to the number and stopwatch branches, which is why
  // NaN passes unchanged under Text.
  const std::vector<Case> cases = {
      {K::Number, {}, num_data(nan), no("A number must be finite")},
      {K::Scaler, {}, num_data(inf), no("A number must be finite")},
      {K::Number, {}, num_data(-1e308), num_data(-1e308)},
      {K::Number, {}, text_only, text_only},
      // Dates: made all-day without a time of day, then checked.
      {K::Date, TimeMode::None, date_data(value_input_at("2024-03-07T10:30:00Z"), std::nullopt),
       date_data(value_input_at("2024-03-07"), true)},
      {K::Date, TimeMode::Optional, date_data(1000, std::nullopt), date_data(1000, std::nullopt)},
      {K::Date, TimeMode::Optional, date_data(1000, std::nullopt, 500), no("The end is before the start")},
      {K::Date, TimeMode::Optional, date_data(1000, true, 500, "Asia/Tokyo"), date_data(0, true, 0, "Asia/Tokyo")},
      {K::Date, TimeMode::Optional, end_only, no("A date range needs a start")},
      {K::Date, TimeMode::None, text_only, text_only},
      // Stopwatches: intervals give the total; a plain total must be a finite count >= 0.
      {K::Stopwatch, {}, json_data(intervals, -5), json_data(intervals, 60000)},
      {K::Stopwatch,
       {},
       json_data(value_input_json(R"({"intervals": []})"), 90000),
       json_data(value_input_json(R"({"intervals": []})"), 0)},
      {K::Stopwatch,
       {},
       json_data(value_input_json(R"({"intervals": "x"})")),
       json_data(value_input_json(R"({"intervals": "x"})"))},
      {K::Stopwatch,
       {},
       json_data(value_input_json(R"({"intervals": "x"})"), nan),
       json_data(value_input_json(R"({"intervals": "x"})"))},
      {K::Stopwatch,
       {},
       json_data(value_input_json(R"({"intervals": "x"})"), 500),
       json_data(value_input_json(R"({"intervals": "x"})"), 500)},
      {K::Stopwatch, {}, json_data(value_input_json(R"({"intervals": "x"})"), -500), no(kTotal)},
      {K::Stopwatch,
       {},
       json_data(value_input_json(R"({"laps": 2})"), 500),
       json_data(value_input_json(R"({"laps": 2})"), 500)},
      {K::Stopwatch, {}, num_data(-0.0), num_data(-0.0)},
      {K::Stopwatch, {}, num_data(-1), no(kTotal)},
      {K::Stopwatch, {}, num_data(nan), no(kTotal)},
      {K::Stopwatch, {}, num_data(inf), no(kTotal)},
      {K::Stopwatch, {}, text_only, text_only},
      // Other kinds pass unchanged.
      {K::Text, {}, num_data(nan), num_data(nan)},
      {K::Checkbox, {}, date_data(1000, std::nullopt, 500), date_data(1000, std::nullopt, 500)},
  };
  for (const Case& c : cases) {
    const ReadProperty property = property_of(c.kind, c.time);
    Out r = normalize_value_data(c.kind, property, c.given);
    const std::string given = ::testing::PrintToString(c.given);
    // For an expected refusal the whole std::expected is compared, so a row returned by mistake
    // fails as well as a wrong message.
    if (!c.expected) {
      EXPECT_EQ(r, c.expected) << given;
      continue;
    }
    ASSERT_TRUE(r) << given << ": " << r.error();
    // NaN never equals itself; compare the printed forms for those.
    EXPECT_EQ(::testing::PrintToString(*r), ::testing::PrintToString(*c.expected)) << given;
    // A stream prints a double with six significant digits by default, so printed forms can agree
    // where the values differ. This compares the values themselves wherever NaN does not rule it
    // out.
    if (!(r->num && std::isnan(*r->num))) {
      EXPECT_EQ(*r, *c.expected) << given;
    }
    // -0.0 == 0.0 holds, so the equality above cannot tell a lost sign, but signbit can. This pins
    // that a stopwatch total of -0.0 is passed through and not rewritten as 0.
    if (r->num) {
      EXPECT_EQ(std::signbit(*r->num), std::signbit(*c.expected->num)) << given;
    }
  }
}

// Covers the range, the move to midnight and the order of start and end, which check_entry_date
// handles in that sequence. Several cases pass or fail only because of the sequence.
TEST(ValueInput, CheckEntryDate) {
  struct Case {
    EntryDate given;
    std::expected<EntryDate, std::string> expected;
  };
  using Out = std::expected<EntryDate, std::string>;
  const std::string kRange = "A date must lie between the years -9999 and 9999";
  // The outermost instants accepted. One ms past either is refused, also when only the end is past
  // it, and also with all_day set, where the move to midnight is not reached.
  const int64_t last = kMaxInstantMs;
  const int64_t first = kMinInstantMs;
  const int64_t day = value_input_at("2024-03-07");
  // The fields of given stand in the order start, end, tz, all_day. With all_day, 1000 to 500
  // becomes 0 to 0 and passes, but a start at 00:00 on 2024-03-08 with an end 1 ms earlier falls
  // on two different days and is refused. The first supported instant lies inside 2 January of the
  // year -9999, so its all-day date starts at that day's midnight, before kMinInstantMs.
  const std::vector<Case> cases = {
      {{1000, 500, {}, false}, Out(std::unexpect, "The end is before the start")},
      {{1000, 1000, "UTC", false}, EntryDate{1000, 1000, "UTC", false}},
      {{1000, {}, {}, false}, EntryDate{1000, {}, {}, false}},
      {{1000, 500, "Europe/Paris", true}, EntryDate{0, 0, "Europe/Paris", true}},
      {{value_input_at("2024-03-07T23:59:59.999Z"), value_input_at("2024-03-08T00:00:00Z"), {}, true},
       EntryDate{day, day + 86'400'000, {}, true}},
      {{value_input_at("2024-03-08T00:00:00Z"), value_input_at("2024-03-07T23:59:59.999Z"), {}, true},
       Out(std::unexpect, "The end is before the start")},
      {{-1, {}, {}, true}, EntryDate{-86'400'000, {}, {}, true}},
      // The supported years, at and one past each end.
      {{last, last, {}, false}, EntryDate{last, last, {}, false}},
      {{last + 1, {}, {}, false}, Out(std::unexpect, kRange)},
      {{0, last + 1, {}, false}, Out(std::unexpect, kRange)},
      {{first, {}, {}, false}, EntryDate{first, {}, {}, false}},
      {{first, {}, {}, true}, EntryDate{days_from_civil(-9999, 1, 2) * 86'400'000, {}, {}, true}},
      {{first - 1, {}, {}, true}, Out(std::unexpect, kRange)},
      {{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), {}, false},
       Out(std::unexpect, kRange)},
  };
  for (const Case& c : cases) {
    Out r = check_entry_date(c.given);
    EXPECT_EQ(r, c.expected) << ::testing::PrintToString(c.given) << " gave "
                             << (r ? ::testing::PrintToString(*r) : "refused \"" + r.error() + "\"");
  }
  // The last supported day, all-day.
  EXPECT_EQ(check_entry_date({last, {}, {}, true}), Out(EntryDate{value_input_at("9999-12-30"), {}, {}, true}));
}

// The zone name decides tz. UTC and America/New_York have one and it is recorded; the fixed offset
// of 3600 and the POSIX rule have none, so tz stays unset although those zones differ from UTC.
// The start is now_ms unchanged, and the date is neither all-day nor a range.
TEST(ValueInput, EntryDateFromContext) {
  const int64_t now = value_input_at("2024-06-19T15:30:00Z");
  EXPECT_EQ(entry_date_from_context({now, TimeZone::utc()}), (EntryDate{now, {}, "UTC", false}));
  EXPECT_EQ(entry_date_from_context({now, *TimeZone::from_name("America/New_York")}),
            (EntryDate{now, {}, "America/New_York", false}));
  EXPECT_EQ(entry_date_from_context({now, TimeZone::fixed(3600)}), (EntryDate{now, {}, {}, false}));
  EXPECT_EQ(entry_date_from_context({now, *TimeZone::from_posix("EST5EDT,M3.2.0,M11.1.0")}),
            (EntryDate{now, {}, {}, false}));
}

}  // namespace
}  // namespace tw::pure
