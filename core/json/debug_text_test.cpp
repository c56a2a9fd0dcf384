/*
 * Pins down the exact text that debug_string gives for enumerations, records, unions, plain values
 * and JSON values. Small local types are described through specialisations of Enum, Record, Union
 * and DebugRecord, and the tests compare their renderings with literal strings. The
 * specialisations stand between two unnamed namespaces because they belong to tw::json itself, and
 * they must come before the first test that would instantiate them. The last test drives
 * debug_text through a DebugSink of limited size to check how a rendering stops.
 */
#include "core/json/debug_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::json {
namespace {

enum class Access { Any, Ask, Local, None };
enum class Mode { Auto, AskFirst, Plan };
enum class Side { Near, Far };

struct Stop {
  std::string stopId;
  std::optional<Access> ai;
  std::optional<double> weight;
  std::vector<std::string> tags;
  std::map<std::string, Value, std::less<>> options;
  std::string hlc;
  Unknown unknown;
};
struct Empty {};
// Holds a vector of itself while still incomplete, which std::vector allows; this gives the tests
// a record of unbounded depth.
struct Loop {
  std::string name;
  std::vector<Loop> inner;
};
struct Ping {
  int64_t at = 0;
};
struct Pong {
  std::optional<Mode> mode;
};
// A class of its own rather than an alias, so that it and Signal, with the same alternatives, can
// each have their own Union description. The inherited constructors let a Ping or Pong be passed
// straight in.
struct Message : std::variant<Ping, Pong> {
  using Base = std::variant<Ping, Pong>;
  using Base::Base;
};
struct Signal : std::variant<Ping, Pong> {
  using Base = std::variant<Ping, Pong>;
  using Base::Base;
};
// Described only by a DebugRecord, so it shows that a type can be rendered without a Record.
struct Tally {
  uint32_t count = 0;
  bool capped = false;
};

}  // namespace

// Names stand in the order of the enumerators, here and in the other Enum descriptions:
// Access::None has value 3 and takes the fourth name.
template <>
struct Enum<Access> {
  static constexpr std::array<std::string_view, 4> names = {"any", "ask", "local", "none"};
};
template <>
struct Enum<Mode> {
  static constexpr std::array<std::string_view, 3> names = {"auto", "ask_first", "plan"};
};
template <>
struct Enum<Side> {
  static constexpr std::array<std::string_view, 2> names = {"near", "far"};
  // Shown in place of names in debug text: Side::Far gives Distant, not Far.
  static constexpr std::array<std::string_view, 2> debug_names = {"Close", "Distant"};
};
template <>
struct Record<Stop> {
  static constexpr std::string_view name = "Stop";
  // The extra member must stay last, since the direct reader takes the tuple's last entry as the
  // holder of unknown members. The weight field is keyed weightKg in JSON but shown as weight, and
  // hlc is shown inside Hlc(...).
  static constexpr auto fields = std::make_tuple(
      field<&Stop::stopId>("stopId"), field<&Stop::ai>("ai"), field<&Stop::weight>("weightKg").debug_as("weight"),
      field<&Stop::tags>("tags"), field<&Stop::options>("options"), field<&Stop::hlc>("hlc").debug_wrapped("Hlc"),
      extra<&Stop::unknown>());
};
template <>
struct Record<Empty> {
  static constexpr std::string_view name = "Empty";
  // With no fields the rendering is the bare name, without braces.
  static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<Loop> {
  static constexpr std::string_view name = "Loop";
  static constexpr auto fields = std::make_tuple(field<&Loop::name>("name"), field<&Loop::inner>("inner"));
};
template <>
struct Record<Ping> {
  static constexpr std::string_view name = "Ping";
  static constexpr std::string_view variant_of = "Message";
  static constexpr auto fields = std::make_tuple(field<&Ping::at>("at"));
};
template <>
struct Record<Pong> {
  // Differs from the C++ type name, so the expected texts prove that the name shown comes from
  // here.
  static constexpr std::string_view name = "PongRecord";
  static constexpr std::string_view variant_of = "Message";
  static constexpr auto fields = std::make_tuple(field<&Pong::mode>("mode"));
};
template <>
struct Union<Message> {
  static constexpr std::string_view name = "Message";
  static constexpr std::string_view tag = "t";
  static constexpr std::array<std::string_view, 2> tags = {"ping", "pong"};
};
template <>
struct Union<Signal> {
  static constexpr std::string_view name = "Signal";
  static constexpr std::string_view tag = "op";
  // One tag in camel case and one in snake case, in the order of the alternatives; both become
  // Pascal case in debug text, SendPing and SendPong.
  static constexpr std::array<std::string_view, 2> tags = {"sendPing", "send_pong"};
  static constexpr bool debug_tuple = true;
};
template <>
struct DebugRecord<Tally> {
  static constexpr std::string_view name = "Tally";
  static constexpr auto fields = std::make_tuple(field<&Tally::count>("count"), field<&Tally::capped>("capped"));
};

namespace {

// Takes the value without looking at the result for an error, so the text passed must be valid
// JSON.
Value parsed(std::string_view text) { return *from_text<Value>(text); }

TEST(DebugText, RecordFormWithMemberNamesInSnakeCase) {
  Stop s;
  s.stopId = "s1";
  s.ai = Access::None;
  // Renders as Some(None), where None is the enumerator; an empty optional renders as plain None.
  s.weight = 5;
  s.tags = {"a", "b"};
  // Inserted out of order on purpose: the map sorts its keys by bytes, so they show as a, ab, b.
  s.options = {{"b", Value(1)}, {"a", Value(true)}, {"ab", Value()}};
  s.hlc = "0001-00";
  s.unknown.members = {{"x", Value(uint64_t{1})}};
  EXPECT_EQ(debug_string(s),
            R"(Stop { stop_id: "s1", ai: Some(None), weight: Some(5.0), tags: ["a", "b"], )"
            R"(options: {"a": Bool(true), "ab": Null, "b": Number(1)}, hlc: Hlc("0001-00"), unknown: {"x": Number(1)} })");
  EXPECT_EQ(debug_string(Stop{}),
            R"(Stop { stop_id: "", ai: None, weight: None, tags: [], options: {}, hlc: Hlc(""), unknown: {} })");
  EXPECT_EQ(debug_string(Empty{}), "Empty");
  EXPECT_EQ(debug_string(Tally{3, true}), "Tally { count: 3, capped: true }");
}

TEST(DebugText, RecursiveRecordsAndNestedOptionals) {
  const Loop tree{"root", {Loop{"leaf", {}}, Loop{"twig", {Loop{"bud", {}}}}}};
  EXPECT_EQ(debug_string(tree), R"(Loop { name: "root", inner: [Loop { name: "leaf", inner: [] }, )"
                                R"(Loop { name: "twig", inner: [Loop { name: "bud", inner: [] }] }] })");
  EXPECT_EQ(debug_string(std::optional<std::optional<std::string>>()), "None");
  // The outer optional is engaged and holds an empty one, because the argument is taken as the
  // inner value and not converted to an empty outer optional.
  EXPECT_EQ(debug_string(std::optional<std::optional<std::string>>(std::optional<std::string>())), "Some(None)");
  EXPECT_EQ(debug_string(std::optional<std::optional<std::string>>(std::string("x"))), R"(Some(Some("x")))");
  EXPECT_EQ(debug_string(std::pair<std::string, uint32_t>("c1", 4)), R"(("c1", 4))");
}

TEST(DebugText, EnumerationNamesInPascalCaseOrAsDescribed) {
  const std::pair<std::string, std::string_view> cases[] = {
      {debug_string(Access::Any), "Any"},         {debug_string(Access::None), "None"},
      {debug_string(Mode::AskFirst), "AskFirst"}, {debug_string(Side::Far), "Distant"},
      {pascal_case("heartRate"), "HeartRate"},     {pascal_case("read_only"), "ReadOnly"},
      {pascal_case("createTag"), "CreateTag"},     {pascal_case("value_member"), "ValueMember"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(DebugText, UnionsAsTheirVariantOrAsATuple) {
  // Message does not set debug_tuple, so only the alternative shows and its tag appears nowhere.
  EXPECT_EQ(debug_string(Message(Ping{7})), "Ping { at: 7 }");
  EXPECT_EQ(debug_string(Message(Pong{Mode::Plan})), "PongRecord { mode: Some(Plan) }");
  EXPECT_EQ(debug_string(Signal(Ping{-2})), "SendPing(Ping { at: -2 })");
  EXPECT_EQ(debug_string(Signal(Pong{})), "SendPong(PongRecord { mode: None })");
  // A plain std::variant with no Union description also shows just its alternative.
  EXPECT_EQ(debug_string(std::variant<Tally, Ping>(Tally{})), "Tally { count: 0, capped: false }");
}

TEST(DebugText, LeafRenderings) {
  // The doubles sit on both sides of the switch to exponents: 1e-4 and 1e15 are written out, 1e-5
  // and 1e16 are not. In strings an accented letter stays as it is, while a no-break space and a
  // combining accent are escaped by code point.
  const std::pair<std::string, std::string_view> cases[] = {
      {debug_string(std::string("say \"hi\"\\\n")), R"("say \"hi\"\\\n")"},
      {debug_string(std::string("it's")), R"("it's")"},
      {debug_string(std::string("no\u00a0break")), R"("no\u{a0}break")"},
      {debug_string(std::string("\u00e9 e\u0301")), "\"\u00e9 e\\u{301}\""},
      {debug_string(int64_t{-42}), "-42"},
      {debug_string(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {debug_string(int32_t{0}), "0"},
      {debug_string(true), "true"},
      {debug_string(5.0), "5.0"},
      {debug_string(1e16), "1e16"},
      {debug_string(1.5e-7), "1.5e-7"},
      {debug_string(1e-4), "0.0001"},
      {debug_string(1e-5), "1e-5"},
      {debug_string(1e15), "1000000000000000.0"},
      {debug_string(-0.0), "-0.0"},
      {debug_string(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {debug_string(-std::numeric_limits<double>::infinity()), "-inf"},
      {debug_string(std::optional<double>(5)), "Some(5.0)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(DebugText, JsonValues) {
  // Numbers inside a JSON value follow other rules than bare doubles: 1e16 gains a plus sign, and
  // 1e-5 is written out as 0.00001. Integers stay apart from doubles, 5 against 5.0, and object
  // members show sorted by key whatever their order in the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"5", "Number(5)"},
      {"-3", "Number(-3)"},
      {"0", "Number(0)"},
      {"5.0", "Number(5.0)"},
      {"1e16", "Number(1e+16)"},
      {"2.5e20", "Number(2.5e+20)"},
      {"1e-5", "Number(0.00001)"},
      {"1e-6", "Number(1e-6)"},
      {"-0.0", "Number(-0.0)"},
      {R"("v")", R"(String("v"))"},
      {"[]", "Array []"},
      {"{}", "Object {}"},
      {R"({"b":1,"a":2,"ab":3})", R"(Object {"a": Number(2), "ab": Number(3), "b": Number(1)})"},
      {R"([{"k":[true]}])", R"(Array [Object {"k": Array [Bool(true)]}])"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(debug_string(parsed(text)), want) << text;
  // Finished text held as such shows as the document it holds.
  EXPECT_EQ(debug_string(Value(RawText{R"({"a":[1,2.0]})"})), "Object {\"a\": Array [Number(1), Number(2.0)]}");
}

TEST(DebugText, TheFirstFailedWriteEndsTheRendering) {
  Stop s;
  s.stopId = "s1";
  s.tags = {"alpha", "beta"};
  const std::string whole = debug_string(s);
  // Tries each limit short of the full length, so the failure falls at every possible point,
  // inside names, quotes and brackets alike.
  for (size_t limit = 0; limit < whole.size(); ++limit) {
    // A new sink for each limit, since a failed one stays failed.
    DebugSink sink(limit);
    EXPECT_FALSE(debug_text(sink, s)) << limit;
    EXPECT_TRUE(sink.failed());
    // At most the limit rather than equal to it: a piece that does not fit need not be written in
    // part.
    EXPECT_LE(sink.text().size(), limit);
    // What was written is the start of the whole text: nothing after the failure.
    EXPECT_EQ(whole.substr(0, sink.text().size()), sink.text());
    // Even a single byte is refused after a failure, whatever room is left.
    EXPECT_FALSE(sink.write("x"));
  }
  // The limit is inclusive: a sink of exactly the full length takes the whole text.
  DebugSink exact(whole.size());
  EXPECT_TRUE(debug_text(exact, s));
  EXPECT_EQ(exact.text(), whole);
}

}  // namespace
}  // namespace tw::json
