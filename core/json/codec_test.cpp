/*
 * Checks the JSON codec by exact output and exact error wording. Small types are described to it
 * by specialising Enum, Record, Union and Codec, and the tests then push JSON through three
 * readers: from_text, whose errors carry a line and column, and from_value and from_buffered_text,
 * whose errors here carry none. The three differ on purpose in what they accept and how they word
 * a refusal, so many cases run the same input through more than one. Writing is compared through
 * to_json, to_text and to_value. The specialisations stand between the types and the tests because
 * each must be declared before a use that would instantiate the template.
 */
#include "core/json/codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/message_text.h"
#include "core/json/object_builder.h"

namespace tw::json {
namespace {

enum class Dir { Asc, Desc };
enum class Kind3 { Tag, Relation, File };
enum class Numbered { Low, Mid, High };

// The initialiser of small is also its default on reading: a Row whose input leaves the key out
// keeps 7. The defaulted operator== lets whole rows be compared.
struct Row {
  std::string id;
  std::optional<std::string> note;
  int64_t at = 0;
  bool flag = false;
  std::vector<std::string> tags;
  uint32_t small = 7;
  bool operator==(const Row&) const = default;
};

struct Doc {
  uint32_t version = 1;
  std::optional<double> scale;
  bool pinned = false;
  std::vector<int64_t> list;
  std::optional<Dir> dir;
  // Takes the keys that match no declared field, so that they survive reading and writing again.
  Unknown unknown;
  bool operator==(const Doc&) const = default;
};

struct PutA {
  std::string id;
  Kind3 kind = Kind3::Tag;
  bool operator==(const PutA&) const = default;
};
struct PutB {
  int64_t n = 0;
  std::optional<Value> extra;
  bool operator==(const PutB&) const = default;
};
// A type of its own rather than an alias, so that Union<Change> describes this type and not every
// variant of the same two alternatives. The inherited constructors let a PutA or PutB be turned
// into a Change directly.
struct Change : std::variant<PutA, PutB> {
  using Base = std::variant<PutA, PutB>;
  using Base::Base;
};
struct Holder {
  std::vector<Change> changes;
};
struct Stamp {
  int64_t at = 0;
  std::string sig;
};

}  // namespace

template <>
struct Enum<Dir> {
  // The order must follow the enumerators, since a name's place is its value: "desc" at place 1
  // reads as Dir::Desc. Reordering one side alone would swap meanings without a compile error.
  static constexpr std::array<std::string_view, 2> names = {"asc", "desc"};
};
template <>
struct Enum<Kind3> {
  static constexpr std::array<std::string_view, 3> names = {"tag", "relation", "file"};
};
template <>
struct Enum<Numbered> {
  // Lets buffered content give the place instead of the name, so 2 reads as High. Enumerations
  // without this line refuse numbers there too.
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 3> names = {"low", "mid", "high"};
};
template <>
struct Record<Row> {
  static constexpr std::string_view name = "Row";
  // The order here is both the order of writing and the order of elements in the array form. An
  // alias counts only for reading: "time" fills at, but output and error texts say "at". Being
  // optional, note may be left out without defaulted(), and since it has no when_set() it is
  // written as null when empty.
  static constexpr auto fields =
      std::make_tuple(field<&Row::id>("id"), field<&Row::note>("note"), field<&Row::at>("at").alias("time"),
                      field<&Row::flag>("flag"), field<&Row::tags>("tags"), field<&Row::small>("small").defaulted());
};
template <>
struct Record<Doc> {
  static constexpr std::string_view name = "Doc";
  // defaulted() governs reading and the when_ rules govern writing, so a field that may be left
  // out of the output must also be readable when missing. The two optional fields are so by their
  // type; pinned and list need defaulted() as well. With no when_ rule, version is written even at
  // its default.
  static constexpr auto fields = std::make_tuple(
      field<&Doc::version>("version").defaulted(), field<&Doc::scale>("scale").when_set(),
      field<&Doc::pinned>("pinned").defaulted().when_true(), field<&Doc::list>("list").defaulted().when_not_empty(),
      field<&Doc::dir>("dir").when_set(), extra<&Doc::unknown>());
};
template <>
struct Record<PutA> {
  static constexpr std::string_view name = "A";
  // Used in messages about the array form, which name the alternative as "struct variant
  // Change::A".
  static constexpr std::string_view variant_of = "Change";
  static constexpr auto fields = std::make_tuple(field<&PutA::id>("id"), field<&PutA::kind>("kind"));
};
template <>
struct Record<PutB> {
  static constexpr std::string_view name = "B";
  static constexpr std::string_view variant_of = "Change";
  static constexpr auto fields = std::make_tuple(field<&PutB::n>("n"), field<&PutB::extra>("extra"));
};
template <>
struct Record<Stamp> {
  static constexpr std::string_view name = "Stamp";
  // Turns a key that matches no field into an error, where Row would skip it.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field<&Stamp::at>("at"), field<&Stamp::sig>("sig"));
};
template <>
struct Union<Change> {
  static constexpr std::string_view name = "Change";
  static constexpr std::string_view tag = "t";
  // Matches the alternatives of the variant by place: "a" is PutA and "b" is PutB. The same places
  // serve as the numeric tags that buffered content may use.
  static constexpr std::array<std::string_view, 2> tags = {"a", "b"};
};

namespace {

// Returns a marker on success instead of asserting, so a case that wrongly passes shows up as a
// plain text mismatch beside the expected message.
template <class T>
std::string error_text(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "<no error>" : r.error().text();
}
// Parses to a Value first and converts second. The separate marker for bad JSON keeps a syntax
// mistake in a test's input from passing for a conversion error.
template <class T>
std::string error_value(std::string_view text) {
  auto v = from_text<Value>(text);
  if (!v) return "<bad json>";
  auto r = from_value<T>(*v);
  return r ? "<no error>" : r.error().text();
}
// Reads through buffered content, which still holds repeated keys, unlike the Value used by
// error_value.
template <class T>
std::string error_buffered(std::string_view text) {
  auto r = from_buffered_text<T>(text);
  return r ? "<no error>" : r.error().text();
}

TEST(JsonSyntax, ErrorTextsAndPositions) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& [text, want] : cases) {
    auto r = from_text<Value>(text);
    // Must be ASSERT, not EXPECT: it leaves the test, so error() is not asked of a result that
    // holds a value.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), want) << text;
  }
  // White space around the document is allowed on both sides; other text after it is not.
  EXPECT_TRUE(from_text<Value>(" \t\n{} \r\n"));
}

// Tests both sides of the limit: 127 open brackets are read, and the 128th is refused even though
// the text is well formed.
TEST(JsonSyntax, NestingLimitIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(from_text<Value>(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = from_text<Value>(deep);
  ASSERT_FALSE(r);
  // Compares the bare message, so the position is left unchecked here.
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

// Whole numbers stay exact as long as 64 bits hold them. 18446744073709551615 is the largest
// unsigned value; one more becomes a Float rather than an error, and likewise one below the
// smallest signed value. "-0" is a Float because an integer would lose the sign.
TEST(JsonSyntax, NumbersKeepTheirKind) {
  EXPECT_EQ(from_text<Value>("18446744073709551615")->kind(), Value::Kind::UInt);
  EXPECT_EQ(from_text<Value>("-9223372036854775808")->kind(), Value::Kind::Int);
  EXPECT_EQ(from_text<Value>("18446744073709551616")->kind(), Value::Kind::Float);
  EXPECT_EQ(from_text<Value>("-9223372036854775809")->kind(), Value::Kind::Float);
  EXPECT_EQ(from_text<Value>("-0")->kind(), Value::Kind::Float);
  EXPECT_EQ(from_text<Value>("1.0")->kind(), Value::Kind::Float);
  EXPECT_EQ(from_text<Value>("\"\\u00e9\\ud83d\\ude00\"")->as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
}

// Whole doubles get ".0", so that they read back as Float and not as an integer. The plain form
// holds up to 1e15 and down to 1e-5 in these cases, and the exponent form starts at 1e16 and 1e-6.
// 9007199254740993 has no exact double, so the literal itself already rounds to 9007199254740992.
TEST(JsonWrite, FloatForm) {
  const std::pair<double, std::string_view> cases[] = {
      {3, "3.0"},       {0.1, "0.1"},          {1e16, "1e+16"},        {1.5e16, "1.5e+16"},
      {-0.0, "-0.0"},   {0.0, "0.0"},          {1e-5, "0.00001"},      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"}, {9007199254740993.0, "9007199254740992.0"}, {1e15, "1000000000000000.0"},
      {-2.5, "-2.5"},   {123.456, "123.456"},
  };
  for (const auto& [d, want] : cases) {
    std::string out;
    write_float(out, d);
    EXPECT_EQ(out, want);
  }
  // JSON has no number for NaN or the infinities, so they are written as null; what was a number
  // is then lost on reading back.
  std::string nan;
  write_float(nan, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan, "null");
  std::string inf;
  write_float(inf, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(inf, "null");
  // Messages use their own float form: no plus sign in the exponent, while write_float gives
  // "1e+16".
  EXPECT_EQ(float_for_message(1e20), "1e20");
  EXPECT_EQ(float_for_message(2.0), "2.0");
}

TEST(JsonWrite, ShownInMessageCapsAndEscapesCallerText) {
  const std::string hundred(kMessageQuoteLimit, 'a');
  // Holds one character more than the limit but three bytes more. A cut by bytes would fall inside
  // the first accented letter; a cut by characters keeps that letter whole and drops the second.
  const std::string accents = std::string(kMessageQuoteLimit - 1, 'x') + "\u017d\u017d";  // "Ž", two bytes each
  struct Case {
    std::string given;
    std::string shown;
  };
  // Quotes and backslashes pass through unchanged. Control characters are escaped, including
  // U+0085 above the ASCII range, and bytes that are not valid UTF-8 appear as \x{..}. The string
  // with an embedded NUL is built with its length, as a plain literal would end at the NUL.
  const Case cases[] = {
      {"0190a1b2-0000-7000-8000-000000000001", "0190a1b2-0000-7000-8000-000000000001"},
      {"Leaf \"quoted\" \\ back \u017dalia", "Leaf \"quoted\" \\ back \u017dalia"},  // plain text unchanged
      {"", ""},
      {hundred, hundred},  // exactly at the cap: whole
      {hundred + "b", hundred + "\u2026"},
      {accents, std::string(kMessageQuoteLimit - 1, 'x') + "\u017d\u2026"},  // counted in characters
      {std::string("a\0b", 3), "a\\0b"},
      {"line\nnext\r\t\x1b[31m\x7f", "line\\nnext\\r\\t\\u{1b}[31m\\u{7f}"},
      {"c1:\u0085", "c1:\\u{85}"},
      {"bad\xff\xc3", "bad\\x{ff}\\x{c3}"},
  };
  // The given text may hold control or broken bytes, so the failure message prints it quoted.
  for (const Case& c : cases) EXPECT_EQ(shown_in_message(c.given), c.shown) << debug_quoted(c.given);

  // A megabyte of NUL bytes shows as the capped escapes, not the megabyte.
  const std::string flood(1 << 20, '\0');
  // The limit counts characters of the input, not of the output: each NUL uses up one place though
  // it shows as two characters.
  std::string want;
  for (size_t i = 0; i < kMessageQuoteLimit; ++i) want += "\\0";
  EXPECT_EQ(shown_in_message(flood), want + "\u2026");
}

// The input holds a backslash followed by the letter n and then a real newline, which must stay
// distinct: the first becomes \\n and the second \n. The slash and the UTF-8 bytes are written
// unescaped. The length 11 must match the literal's byte count.
TEST(JsonWrite, StringEscapes) {
  std::string out;
  write_string(out, std::string("q\"b\\n\n\x01\x1f/\xc3\xa9", 11));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\u0001\\u001f/\xc3\xa9\"");
}

// The second b replaces the first, whatever its type, and nested objects are sorted as well.
// Numbers are written from their value and not their spelling: 1.50 becomes 1.5, 100 stays an
// integer and 1e2 comes out as 100.0.
TEST(JsonValue, ObjectsAreSortedAndKeepTheLastKey) {
  auto v = from_text<Value>(R"({"b":1,"a":{"y":2,"x":3},"b":[1.50,100,1e2]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_text(*v), R"({"a":{"x":3,"y":2},"b":[1.5,100,100.0]})");
}

TEST(JsonValue, BuiltObjectsEndSortedWhateverTheOrderOfAdding) {
  struct Case {
    std::vector<std::pair<std::string, int>> members;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{{"a", 1}, {"b", 2}, {"c", 3}}, R"({"a":1,"b":2,"c":3})"},
      {{{"c", 1}, {"a", 2}, {"b", 3}}, R"({"a":2,"b":3,"c":1})"},
      // Equal keys side by side, or apart: the last one stays either way.
      {{{"a", 1}, {"a", 2}, {"b", 3}}, R"({"a":2,"b":3})"},
      {{{"b", 1}, {"a", 2}, {"b", 3}}, R"({"a":2,"b":3})"},
      // Byte order: a key sorts before the longer keys it starts, and "_" before small letters.
      {{{"child_count", 1}, {"children", 2}, {"collection", 3}, {"collection_id", 4}},
       R"({"child_count":1,"children":2,"collection":3,"collection_id":4})"},
      {{{"collection_id", 4}, {"children", 2}, {"collection", 3}, {"child_count", 1}},
       R"({"child_count":1,"children":2,"collection":3,"collection_id":4})"},
      // Bytes, not signed chars: a key of UTF-8 sorts after every ASCII key; an empty key first.
      {{{"z", 1}, {"\xc3\xa9", 2}}, "{\"z\":1,\"\xc3\xa9\":2}"},
      {{{"\xc3\xa9", 2}, {"z", 1}, {"", 0}}, "{\"\":0,\"z\":1,\"\xc3\xa9\":2}"},
  };
  for (const Case& c : cases) {
    ObjectBuilder b(c.members.size());
    for (const auto& [k, v] : c.members) b.add(k, v);
    // done() is called on an rvalue, so the builder is given up here; each case starts with a new
    // one.
    Value built = std::move(b).done();
    EXPECT_EQ(to_text(built), c.text);
    // The same members as a plain list, unsorted and with repeats, must give an equal Value, so
    // both ways of building an object agree.
    Object listed;
    for (const auto& [k, v] : c.members) listed.emplace_back(k, v);
    EXPECT_EQ(built, Value(std::move(listed))) << c.text;
  }
}

// Unknown keys are skipped with their whole value, and "junk" may even repeat, since the duplicate
// rule covers declared fields. Output follows the order of the description, not of the input.
TEST(JsonRecord, ObjectFormReadsAndWrites) {
  auto r = from_text<Row>(R"({"tags":["x"],"id":"r1","time":5,"flag":true,"note":null,"junk":[{"a":1}],"junk":2})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, "r1");
  EXPECT_EQ(r->at, 5);
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->small, 7u) << "a defaulted field keeps its default";
  EXPECT_EQ(to_json(*r), R"({"id":"r1","note":null,"at":5,"flag":true,"tags":["x"],"small":7})");
}

// The column tells when a fault is noticed. A repeated key is placed at its closing quote, and an
// alias counts as the same field, so "time" after "at" is a duplicate. A missing field is placed
// at the closing brace, a wrong scalar at its last character, and a wrong map just before its
// opening brace. A number of the wrong kind, such as 1.0, is an invalid type, while an integer out
// of range is an invalid value.
TEST(JsonRecord, RuleErrorsFromText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"a","id":"b","at":1,"flag":true,"tags":[]})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","at":1,"time":2,"flag":true,"tags":[]})", "duplicate field `at` at line 1 column 23"},
      {R"({"id":"a","flag":true,"tags":[]})", "missing field `at` at line 1 column 32"},
      {R"({"id":5,"at":1,"flag":true,"tags":[]})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null,"at":1,"flag":true,"tags":[]})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","at":1,"flag":1,"tags":[]})", "invalid type: integer `1`, expected a boolean at line 1 column 25"},
      {R"({"id":"a","at":1,"flag":"true","tags":[]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 30"},
      {R"({"id":"a","at":1.0,"flag":true,"tags":[]})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 18"},
      {R"({"id":"a","at":9223372036854775808,"flag":true,"tags":[]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
      {R"({"id":"a","at":1,"flag":true,"tags":{}})", "invalid type: map, expected a sequence at line 1 column 36"},
      {R"({"id":"a","at":1,"flag":true,"tags":[],"small":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 49"},
      {R"("x")", "invalid type: string \"x\", expected struct Row at line 1 column 3"},
      {R"(["a",null,1,true])", "invalid length 4, expected struct Row with 6 elements at line 1 column 17"},
      {R"(["a",null,1,true,[],1,2])", "trailing characters at line 1 column 23"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_text<Row>(text), want) << text;
}

// Five elements are enough in the array form, because only the sixth, small, has a default.
TEST(JsonRecord, ArrayFormAndDocumentsAndBufferedDiffer) {
  auto arr = from_text<Row>(R"(["r",null,3,false,["t"]])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->at, 3);
  EXPECT_EQ(arr->small, 7u);
  // A parsed document keeps the last of a repeated key, without an error.
  auto doc = from_value<Row>(*from_text<Value>(R"({"id":"a","id":"b","at":1,"flag":true,"tags":[]})"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->id, "b");
  EXPECT_EQ(error_value<Row>(R"({"id":5,"at":1,"flag":true,"tags":[]})"),
            "invalid type: integer `5`, expected a string");
  // One surplus element gets three wordings: a Value counts all 7 against "fewer elements in
  // array", buffered content names the 6 it wanted, and direct text stops at the surplus element
  // with "trailing characters".
  EXPECT_EQ(error_value<Row>(R"(["a",null,1,true,[],1,2])"), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(error_buffered<Row>(R"(["a",null,1,true,[],1,2])"), "invalid length 7, expected 6 elements in sequence");
  EXPECT_EQ(error_buffered<Row>(R"({"id":"a","id":"b","at":1,"flag":true,"tags":[]})"), "duplicate field `id`");
}

// The tag may stand after the members it decides about, so the members have to be held until it is
// known. Writing puts the tag first in either case.
TEST(JsonUnion, TagAnywhereAndItsErrors) {
  auto first = from_text<Change>(R"({"t":"a","id":"x","kind":"file"})");
  auto last = from_text<Change>(R"({"id":"x","kind":"file","t":"a"})");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(std::get<PutA>(*first), std::get<PutA>(*last));
  EXPECT_EQ(std::get<PutA>(*first).kind, Kind3::File);
  EXPECT_EQ(to_json(*last), R"({"t":"a","id":"x","kind":"file"})");

  // Faults of the tag itself are placed at the tag, as it is checked while reading. In the array
  // form the tag is the first element and is not counted, so ["a","x"] has length 1 where PutA
  // wants 2. Names are matched by case: "A" is not "a".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"t":"a","t":"a","id":"x","kind":"tag"})", "duplicate field `t` at line 1 column 12"},
      {R"({"id":"x"})", "missing field `t` at line 1 column 10"},
      {R"({"t":"A","id":"x"})", "unknown variant `A`, expected `a` or `b` at line 1 column 8"},
      {R"({"t":0,"id":"x","kind":"tag"})", "invalid type: integer `0`, expected variant identifier at line 1 column 6"},
      // Faults inside the variant are found after the whole object was read.
      {R"({"t":"a","id":5,"kind":"tag"})", "invalid type: integer `5`, expected a string at line 1 column 29"},
      {R"({"t":"a","id":"x","kind":"Tag"})",
       "unknown variant `Tag`, expected one of `tag`, `relation`, `file` at line 1 column 31"},
      {R"([])", "missing field `t` at line 1 column 2"},
      {R"(["a","x"])", "invalid length 1, expected struct variant Change::A with 2 elements at line 1 column 9"},
      {R"(["a","x","tag",1])", "invalid length 3, expected 2 elements in sequence at line 1 column 17"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Change at line 1 column 1"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_text<Change>(text), want) << text;

  // The elements after the tag fill the fields in order, n and then extra. The free value comes
  // out with its keys sorted, while the members around it keep the described order.
  auto arr = from_text<Change>(R"(["b",4,{"z":1,"a":2}])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(to_json(*arr), R"({"t":"b","n":4,"extra":{"a":2,"z":1}})");
}

TEST(JsonRecord, MessagesQuoteALongTextCut) {
  const std::string long_text(5000, 'q');
  const std::string cut = std::string(kMessageQuoteLimit, 'q') + "\u2026";
  // The position still names the end of the whole value.
  const std::string flag = R"({"id":"a","at":1,"flag":")" + long_text + R"(","tags":[]})";
  // The opening quote of the long string is column 25; adding the 5000 letters and the closing
  // quote gives 5026. The column therefore counts the full text and not the shortened quote.
  EXPECT_EQ(error_text<Row>(flag), "invalid type: string \"" + cut + "\", expected a boolean at line 1 column " +
                                       std::to_string(25 + long_text.size() + 1));
  const std::string kind = R"({"t":"a","id":"x","kind":")" + long_text + R"("})";
  // The fault lies inside a variant, so its place is the end of the object, which is the length of
  // the text.
  EXPECT_EQ(error_text<Change>(kind), "unknown variant `" + cut +
                                          "`, expected one of `tag`, `relation`, `file` at line "
                                          "1 column " +
                                          std::to_string(kind.size()));
  // Quotes and control characters in the quoted part are escaped, as in shorter texts.
  EXPECT_EQ(error_text<Row>(R"({"id":"a","at":1,"flag":"a\"b\nc","tags":[]})"),
            R"(invalid type: string "a\"b\nc", expected a boolean at line 1 column 33)");
}

// Tag 1 picks the second alternative, PutB. With two alternatives, 2 is an integer out of range
// and so an invalid value, while -1 is not taken as an index at all and is an invalid type.
TEST(JsonUnion, IndexTagsOnlyFromBufferedContent) {
  auto b = from_buffered_text<Change>(R"({"t":1,"n":2})");
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<PutB>(*b).n, 2);
  EXPECT_EQ(error_buffered<Change>(R"({"t":2,"n":2})"), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(error_buffered<Change>(R"({"t":-1,"n":2})"), "invalid type: integer `-1`, expected variant identifier");
}

// Kind3 is reached here through a Change. In buffered content an object with one key stands for
// that name if its value is null or an empty object. No key or two keys are refused before the
// names matter.
TEST(JsonEnum, BufferedForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"t":"a","id":"x","kind":{"file":null}})", "<no error>"},
      {R"({"t":"a","id":"x","kind":{"file":{}}})", "<no error>"},
      {R"({"t":"a","id":"x","kind":{"file":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"t":"a","id":"x","kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"t":"a","id":"x","kind":{"tag":null,"file":null}})", "invalid value: map, expected map with a single key"},
      {R"({"t":"a","id":"x","kind":1})", "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_buffered<Change>(text), want) << text;
}

TEST(JsonEnum, VariantNumberOnlyWhereDeclaredAndOnlyFromBufferedContent) {
  EXPECT_EQ(from_buffered_text<Numbered>("2"), Numbered::High);
  EXPECT_EQ(from_buffered_text<Numbered>("0"), Numbered::Low);
  // Each row gives one text and what the three readers make of it. Only buffered content takes the
  // number 1; a parsed Value refuses it by type, and direct text refuses it at its first
  // character.
  const struct {
    std::string_view text;
    std::string_view buffered;
    std::string_view value;
    std::string_view json_text;
  } cases[] = {
      {"3", "invalid value: integer `3`, expected variant index 0 <= i < 3",
       "invalid type: integer `3`, expected string or map", "expected value at line 1 column 1"},
      {"1", "<no error>", "invalid type: integer `1`, expected string or map", "expected value at line 1 column 1"},
      {"-1", "invalid type: integer `-1`, expected string or map", "invalid type: integer `-1`, expected string or map",
       "expected value at line 1 column 1"},
      {"1.5", "invalid type: floating point `1.5`, expected string or map",
       "invalid type: floating point `1.5`, expected string or map", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_buffered<Numbered>(c.text), c.buffered) << c.text;
    EXPECT_EQ(error_value<Numbered>(c.text), c.value) << c.text;
    EXPECT_EQ(error_text<Numbered>(c.text), c.json_text) << c.text;
  }
  // An enumeration that does not declare it keeps to names, also in buffered content.
  EXPECT_EQ(error_buffered<Kind3>("1"), "invalid type: integer `1`, expected string or map");
}

// Direct text is stricter than buffered content: the value must be null, so {"desc":{}} fails
// here. After a known name and its null the object must close, so the comma at column 13 is the
// fault. An unknown name is instead placed at the end of the whole object, column 24.
TEST(JsonEnum, TextObjectFormIsTheNameWithNullAndNothingElse) {
  EXPECT_EQ(from_text<Dir>(R"({"desc":null})"), Dir::Desc);
  EXPECT_EQ(from_text<Dir>(" { \"asc\" : null } "), Dir::Asc);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"desc":{}})", "invalid type: map, expected unit at line 1 column 8"},
      {R"({"desc":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"desc":null,"asc":null})", "expected value at line 1 column 13"},
      {R"({"Desc":null,"asc":null})", "unknown variant `Desc`, expected `asc` or `desc` at line 1 column 24"},
      {R"({})", "expected value at line 1 column 2"},
      {R"(7)", "expected value at line 1 column 1"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_text<Dir>(text), want) << text;
  // Buffered content keeps its own wording for the same objects.
  EXPECT_EQ(error_buffered<Dir>(R"({"desc":null,"asc":null})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_buffered<Dir>(R"({})"), "invalid value: map, expected map with a single key");
}

// Column 12 is the closing quote of "by", so the refusal comes before the nested value is read.
// Fields may still come in any order, and the array form stays open because it has no keys to
// refuse.
TEST(JsonRecord, DeniedUnknownFieldIsRefusedAtOnce) {
  auto ok = from_text<Stamp>(R"({"sig":"s","at":-4})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->at, -4);
  EXPECT_EQ(error_text<Stamp>(R"({"at":1,"by":{"x":[1]},"sig":"s"})"),
            "unknown field `by`, expected `at` or `sig` at line 1 column 12");
  // Members are taken in order, so the repeated sig is reported before the unknown key after it is
  // reached.
  EXPECT_EQ(error_buffered<Stamp>(R"({"sig":"s","sig":"t","by":1})"), "duplicate field `sig`");
  EXPECT_EQ(error_value<Stamp>(R"({"at":1,"by":1,"sig":"s"})"), "unknown field `by`, expected `at` or `sig`");
  EXPECT_TRUE(from_text<Stamp>(R"([1,"s"])"));
}

// Keys are matched by case, so "Version" is an unknown key and version keeps its default 1.
// Repeated unknown keys give no error and the last stays. They are written after the declared
// fields in byte order, which puts "Version" before "alpha".
TEST(JsonRecord, CatchAllKeepsUnknownKeysAndWritesThemLast) {
  auto d = from_text<Doc>(R"({"zeta":1,"alpha":{"b":1,"a":2},"Version":2,"zeta":3})");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->version, 1u);
  EXPECT_EQ(to_json(*d), R"({"version":1,"Version":2,"alpha":{"a":2,"b":1},"zeta":3})");
  // An integer is accepted for a double field and is written back as 3.0.
  auto e = from_text<Doc>(R"({"scale":3,"pinned":true,"list":[1],"dir":"desc","x":null})");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(to_json(*e), R"({"version":1,"scale":3.0,"pinned":true,"list":[1],"dir":"desc","x":null})");
  // A record with a catch-all has no array form, since elements without keys could not be told
  // apart as unknown. The column is 0 because the fault is placed before the opening bracket.
  EXPECT_EQ(error_text<Doc>("[]"), "invalid type: sequence, expected struct Doc at line 1 column 0");
  EXPECT_EQ(error_text<Doc>(R"({"dir":{"asc":{}}})"), "invalid type: map, expected unit at line 1 column 14");
  EXPECT_EQ(error_text<Doc>(R"({"version":1,"version":1})"), "duplicate field `version` at line 1 column 22");
  // 4294967296 is 2 to the power 32, one more than a u32 can hold.
  EXPECT_EQ(error_text<Doc>(R"({"version":4294967296})"), "invalid value: integer `4294967296`, expected u32 at line 1 column 21");
}

TEST(JsonRecord, ListOfUnionsPlacesVariantErrorsAfterEachElement) {
  auto r = from_text<std::vector<Change>>("[{\"t\":\"b\",\"n\":1},\n{\"t\":\"b\",\"n\":\"x\"}]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid type: string \"x\", expected i64 at line 2 column 17");
}

}  // namespace
}  // namespace tw::json

namespace tw::json {
namespace {

// Empty containers stay on one line, and commas or braces inside a string must not cause a line
// break. There is no newline at the end.
TEST(JsonWrite, IndentedForm) {
  EXPECT_EQ(indent_json(R"({"a":1,"b":[],"c":{"d":"x,{y}"},"e":[1,2]})"),
            "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {\n    \"d\": \"x,{y}\"\n  },\n  \"e\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace tw::json

// A value type with a "no key" state of its own (absent, null, a number) and a flag whose
// default is true: when_set() asks the type's codec, when_false() writes only false.
namespace tw::json {
namespace {

struct Tri {
  enum class State { Absent, Null, Set } state = State::Absent;
  // Has meaning only in state Set. Keep it 0 otherwise, because operator== compares it in the
  // other states as well.
  int64_t n = 0;
  bool operator==(const Tri&) const = default;
};
struct Edit {
  Tri note;
  bool keep = true;
  bool operator==(const Edit&) const = default;
};

}  // namespace

template <>
struct Codec<Tri> {
  // Asked by when_set() before writing, which is how an Absent value loses its key instead of
  // becoming null.
  static bool is_absent(const Tri& t) { return t.state == Tri::State::Absent; }
  // Null has to be caught before the integer codec is tried, as it is a state here and not a
  // number. Errors of that codec are passed on unchanged. Absent does not come from here: it is
  // the member's default when the key is missing.
  static JsonResult<Tri> read(const In& in) {
    if (in.node().kind == NodeKind::Null) return Tri{Tri::State::Null, 0};
    auto n = Codec<int64_t>::read(in);
    if (!n) return std::unexpected(n.error());
    return Tri{Tri::State::Set, *n};
  }
  // An Absent value would also come out as null if written, so the difference between the two
  // rests on when_set() leaving the key out first.
  static void write(std::string& out, const Tri& t) {
    if (t.state == Tri::State::Set) {
      write_int(out, t.n);
    } else {
      out += "null";
    }
  }
};
template <>
struct Record<Edit> {
  static constexpr std::string_view name = "Edit";
  // note needs defaulted() so that a missing key leaves it Absent; keep needs it because true is
  // left out of the output and must return as the default.
  static constexpr auto fields = std::make_tuple(field<&Edit::note>("note").defaulted().when_set(),
                                                 field<&Edit::keep>("keep").defaulted().when_false());
};

namespace {

// The array [null] sets note to Null by place and leaves keep at its default, which the object
// form then omits.
TEST(JsonRecord, CodecDecidesAbsenceAndFalseOnlyFlags) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", R"({})"},
      {R"({"note":null})", R"({"note":null})"},
      {R"({"note":3,"keep":true})", R"({"note":3})"},
      {R"({"keep":false})", R"({"keep":false})"},
      {R"([null])", R"({"note":null})"},
  };
  for (const auto& [text, want] : cases) {
    auto r = from_text<Edit>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(to_json(*r), want) << text;
    // Reading the output again must give the same record, which shows that each omitted key is
    // restored by its default.
    EXPECT_EQ(from_text<Edit>(to_json(*r)), *r) << text;
  }
  EXPECT_EQ(error_text<Edit>(R"({"keep":null})"), "invalid type: null, expected a boolean at line 1 column 12");
}

// The value form is built from the descriptions, not by writing and parsing; it must still be
// exactly the document the compact text reads back as, for every codec, including one that
// writes text only (Tri), which the value form takes from its text.
TEST(JsonValueForm, IsTheDocumentTheTextReadsBackAs) {
  // The reference for the checks below: writes the compact text and turns that text into a Value,
  // independent of the path taken by to_value.
  auto read_back = [](const auto& v) { return detail::value_of_written(to_json(v)); };
  // Chosen for the edges: the largest i64 and u32, a control character that needs escaping, an
  // empty list, and note and small missing.
  const std::string_view rows[] = {
      R"({"id":"r","note":null,"at":-5,"flag":true,"tags":["a","\u0001"],"small":4294967295})",
      R"({"id":"","at":9223372036854775807,"flag":false,"tags":[]})",
  };
  for (std::string_view text : rows) {
    auto r = from_text<Row>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(to_value(*r), read_back(*r)) << text;
  }
  // Covers the empty document, floats whose text form is special, such as 1e16 and -0.0, and
  // unknown keys given out of order.
  const std::string_view docs[] = {
      R"({})",
      R"({"version":0,"scale":1e16,"pinned":true,"list":[-1,0,1],"dir":"desc","b":{"z":[1.5]},"a":null})",
      R"({"scale":-0.0,"zz":1,"aa":2})",
  };
  for (std::string_view text : docs) {
    auto d = from_text<Doc>(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(to_value(*d), read_back(*d)) << text;
  }
  // Built in memory: a double that is not finite, finished text in a free value, an unknown key
  // that is also a declared one (the text holds it twice; the later, unknown, value is kept).
  Doc odd;
  odd.scale = std::numeric_limits<double>::infinity();
  odd.unknown.members = {{"list", Value(RawText{R"({"b":2,"a":[1]})"})}, {"version", Value("v")}};
  // An empty list would be left out by when_not_empty(), and then the unknown "list" would clash
  // with nothing.
  odd.list = {7};
  EXPECT_EQ(to_text(to_value(odd)), R"({"list":{"a":[1],"b":2},"scale":null,"version":"v"})");
  EXPECT_EQ(to_value(odd), read_back(odd));
  // A union: the tag among the members in key order.
  const std::vector<Change> h = {Change(PutA{"x", Kind3::File}),
                                 Change(PutB{-3, Value(std::numeric_limits<double>::quiet_NaN())}),
                                 Change(PutB{4, std::nullopt})};
  // Unlike to_json, which writes the tag first, the value form sorts it with the other keys, so
  // "t" follows "kind" and "n". NaN and a missing extra both end as null.
  EXPECT_EQ(to_text(to_value(h)),
            R"([{"id":"x","kind":"file","t":"a"},{"extra":null,"n":-3,"t":"b"},{"extra":null,"n":4,"t":"b"}])");
  EXPECT_EQ(to_value(h), read_back(h));
  // A codec with no value form of its own.
  for (const Edit& e : {Edit{}, Edit{Tri{Tri::State::Null, 0}, false}, Edit{Tri{Tri::State::Set, -9}, true}}) {
    EXPECT_EQ(to_value(e), read_back(e)) << to_json(e);
  }
  // Sorting puts keep before note, the reverse of the described order, which the text form
  // follows.
  EXPECT_EQ(to_text(to_value(Edit{Tri{Tri::State::Set, -9}, false})), R"({"keep":false,"note":-9})");
}

}  // namespace
}  // namespace tw::json
