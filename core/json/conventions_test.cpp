// The writing rules every record writer follows, as tables: the float form, absent values, texts,
// key order of maps and of the value form, the indented layout. Cases that other tests of this
// library already hold are not repeated: the escapes of every byte at every place
// (write_test.cpp, JsonWriteText.EveryByteEscapedWhereverItStandsInALongText), the shortest
// digits of any double (JsonWriteText.FloatsWrittenByTheShortCutAsByTheGeneralForm), extra
// members after the declared ones (codec_test.cpp, JsonRecord.CatchAllKeepsUnknownKeysAndWritesThemLast).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/sink.h"
#include "core/json/write.h"

namespace tw::json {
namespace {

// A record with members of several kinds, written directly and through its value form.
struct ConventionSample {
  std::string name;
  std::optional<int64_t> count;
  double amount = 0;
  std::map<std::string, std::string, std::less<>> labels;
  std::vector<std::string> order;
  bool on = false;
  bool operator==(const ConventionSample&) const = default;
};

}  // namespace

template <>
struct Record<ConventionSample> {
  using R = ConventionSample;
  static constexpr std::string_view name = "ConventionSample";
  static constexpr auto fields =
      std::make_tuple(field<&R::name>("zName"), field<&R::count>("count"), field<&R::amount>("amount"),
                      field<&R::labels>("labels"), field<&R::order>("order"), field<&R::on>("On"));
};

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each float through every way a writer gives one: appended alone, at a pointer, as a value, as
// a member of the text sink and of a record, and in the value form.
TEST(JsonConventions, FloatsInEveryForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {12.5, "12.5"},
      {5.0, "5.0"},
      {2.5e20, "2.5e+20"},
      {2.5e100, "2.5e+100"},
      {-1.5e-7, "-1.5e-7"},
      {kNan, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string alone;
    write_float(alone, c.value);
    EXPECT_EQ(alone, c.text);
    char room[kMaxNumberText];
    EXPECT_EQ(std::string_view(room, write_float(room, c.value)), c.text);
    EXPECT_EQ(to_text(Value(c.value)), c.text);
    TextSink sink;
    sink.begin_object();
    sink.member("x", Value(c.value));
    sink.end_object();
    EXPECT_EQ(std::move(sink).take(), "{\"x\":" + std::string(c.text) + "}");
    ConventionSample record;
    record.amount = c.value;
    const std::string direct = to_json(record);
    EXPECT_NE(direct.find("\"amount\":" + std::string(c.text) + ","), std::string::npos) << direct;
    const std::string printed = to_text(to_value(record));
    EXPECT_NE(printed.find("\"amount\":" + std::string(c.text) + ","), std::string::npos) << printed;
  }
  // An integer keeps its form: 2 is not 2.0, in a value and in a record.
  EXPECT_EQ(to_text(Value(int64_t{2})), "2");
  EXPECT_EQ(to_text(Value(uint64_t{2})), "2");
  EXPECT_EQ(to_text(Value(int64_t{-2})), "-2");
  EXPECT_EQ(to_json(std::optional<int64_t>(2)), "2");
}

TEST(JsonConventions, AbsentOptionalIsNullInBothForms) {
  ConventionSample record;
  record.name = "n";
  EXPECT_EQ(to_json(record), R"({"zName":"n","count":null,"amount":0.0,"labels":{},"order":[],"On":false})");
  EXPECT_EQ(to_text(to_value(record)), R"({"On":false,"amount":0.0,"count":null,"labels":{},"order":[],"zName":"n"})");
  const Value value = to_value(record);
  const Value* count = value.find("count");
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(count->is_null());
}

TEST(JsonConventions, TextsEscapeOnlyWhatTheyMust) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      // a quote, a backslash, a tab, U+0001, a slash, é: in this order, as the rule's example.
      {"\"\\\t\x01/\xc3\xa9", "\"\\\"\\\\\\t\\u0001/\xc3\xa9\""},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"\x1f", R"("\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x86\x92", "\"\xe2\x86\x92\""},  // U+2192 as its three bytes
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(out, c.text);
    EXPECT_EQ(out, c.written) << debug_quoted(c.text);
    EXPECT_EQ(to_text(Value(c.text)), c.written);
  }
}

TEST(JsonConventions, MapsAndValueObjectsListKeysInByteOrder) {
  struct Case {
    std::vector<std::string> keys;  // in the order they are put
    std::string written;
  };
  const Case cases[] = {
      {{"b", "a", "B"}, R"({"B":1,"a":1,"b":1})"},
      {{}, "{}"},
      {{"aiKey", "ai"}, R"({"ai":1,"aiKey":1})"},
      {{"z", "Z", "_", "0"}, R"({"0":1,"Z":1,"_":1,"z":1})"},
      {{"\xc3\xa9", "z"}, "{\"z\":1,\"\xc3\xa9\":1}"},
  };
  for (const Case& c : cases) {
    std::map<std::string, int64_t, std::less<>> map;
    Value object = Object{};
    Value set_one_by_one;
    for (const std::string& k : c.keys) {
      map[k] = 1;
      object.set(k, Value(int64_t{1}));
      set_one_by_one.set(k, Value(int64_t{1}));
    }
    EXPECT_EQ(to_json(map), c.written);
    EXPECT_EQ(to_text(object), c.written);
    if (!c.keys.empty()) {
      EXPECT_EQ(to_text(set_one_by_one), c.written);
    }
  }
  // Putting a key again keeps one member, with the later value.
  Value again = Object{};
  again.set("k", Value(int64_t{1}));
  again.set("k", Value("two"));
  EXPECT_EQ(to_text(again), R"({"k":"two"})");
}

TEST(JsonConventions, ValueFormSortsWhileTheDirectFormKeepsDeclarationOrder) {
  ConventionSample record;
  record.name = "x";
  record.count = -3;
  record.amount = 1.25;
  record.labels = {{"b", "2"}, {"a", "1"}};
  record.order = {"b", "a", "b"};  // a list keeps its order and its repeats
  record.on = true;
  const std::string direct = to_json(record);
  EXPECT_EQ(direct, R"({"zName":"x","count":-3,"amount":1.25,"labels":{"a":"1","b":"2"},"order":["b","a","b"],"On":true})");
  const std::string printed = to_text(to_value(record));
  EXPECT_EQ(printed, R"({"On":true,"amount":1.25,"count":-3,"labels":{"a":"1","b":"2"},"order":["b","a","b"],"zName":"x"})");
  for (const std::string& text : {direct, printed}) {
    auto back = from_text<ConventionSample>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, record) << text;
  }
}

TEST(JsonConventions, IndentedLayout) {
  struct Case {
    std::string_view compact;
    std::string_view indented;
  };
  const Case cases[] = {
      {R"({"v":1})", "{\n  \"v\": 1\n}"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"({"a":[],"b":{}})", "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {R"({"a":{"b":{"c":[1,"x"]}}})",
       "{\n  \"a\": {\n    \"b\": {\n      \"c\": [\n        1,\n        \"x\"\n      ]\n    }\n  }\n}"},
      {R"(["{,}:[]"])", "[\n  \"{,}:[]\"\n]"},  // brackets inside a text stay as they are
      {R"({"k":"a\"b"})", "{\n  \"k\": \"a\\\"b\"\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indent_json(c.compact), c.indented) << c.compact;
  }
}

}  // namespace
}  // namespace tw::json
