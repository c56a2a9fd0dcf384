#include "core/json/direct_read.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/direct_read_test_support.h"

namespace tw::json {
namespace {

enum class DirectShade { Light, Dark };

struct DirectLeaf {
  std::string name;
  std::optional<DirectShade> shade;
  bool operator==(const DirectLeaf&) const = default;
};

// Kept as a free value beside its declared field.
struct DirectLoose {
  int32_t n = 0;
  Unknown rest;
  bool operator==(const DirectLoose&) const = default;
};

struct DirectStrict {
  uint8_t small = 0;
  bool operator==(const DirectStrict&) const = default;
};

struct DirectPick {
  std::string id;
  bool operator==(const DirectPick&) const = default;
};
struct DirectDrop {
  uint64_t n = 0;
  std::optional<Value> why;
  bool operator==(const DirectDrop&) const = default;
};
struct DirectStep : std::variant<DirectPick, DirectDrop> {
  using Base = std::variant<DirectPick, DirectDrop>;
  using Base::Base;
};

// A record whose codec reads more than its fields: a name may not be "-".
struct DirectNamed {
  std::string name;
  bool operator==(const DirectNamed&) const = default;
};

// An alias that is another field's key: the key goes to the field declared first.
struct DirectClash {
  int64_t a = 0;
  int64_t b = 0;
  bool operator==(const DirectClash&) const = default;
};

// Defaulted members whose default is not a zero: a member a text leaves out gets that default.
struct DirectDefaults {
  std::string name;
  uint32_t level = 7;
  std::optional<std::string> tag = "t";
  std::optional<DirectLeaf> leaf;
  std::vector<std::string> words;
  bool operator==(const DirectDefaults&) const = default;
};

// Every kind the direct road reads itself, and each kind it hands to the tree road.
struct DirectAll {
  std::string id;
  uint32_t v = 1;
  int64_t at = 0;
  uint64_t big = 0;
  double scale = 0;
  bool on = false;
  std::optional<std::string> note;
  std::vector<int64_t> list;
  std::map<std::string, uint64_t, std::less<>> seen;
  DirectShade shade = DirectShade::Light;
  DirectLeaf leaf;
  std::vector<DirectLeaf> leaves;
  std::optional<DirectLoose> loose;
  std::optional<DirectStrict> strict;
  std::vector<DirectStep> steps;
  Value free;
  std::optional<DirectNamed> named;
  bool operator==(const DirectAll&) const = default;
};

}  // namespace

template <>
struct Enum<DirectShade> {
  static constexpr std::array<std::string_view, 2> names = {"light", "dark"};
};
template <>
struct Record<DirectLeaf> {
  static constexpr std::string_view name = "DirectLeaf";
  static constexpr auto fields = std::make_tuple(field<&DirectLeaf::name>("name").alias("label"),
                                                 field<&DirectLeaf::shade>("shade").defaulted().when_set());
};
template <>
struct Record<DirectLoose> {
  static constexpr std::string_view name = "DirectLoose";
  static constexpr auto fields = std::make_tuple(field<&DirectLoose::n>("n"), extra<&DirectLoose::rest>());
};
template <>
struct Record<DirectStrict> {
  static constexpr std::string_view name = "DirectStrict";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field<&DirectStrict::small>("small"));
};
template <>
struct Record<DirectPick> {
  static constexpr std::string_view name = "pick";
  static constexpr std::string_view variant_of = "DirectStep";
  static constexpr auto fields = std::make_tuple(field<&DirectPick::id>("id"));
};
template <>
struct Record<DirectDrop> {
  static constexpr std::string_view name = "drop";
  static constexpr std::string_view variant_of = "DirectStep";
  static constexpr auto fields = std::make_tuple(field<&DirectDrop::n>("n"), field<&DirectDrop::why>("why"));
};
template <>
struct Union<DirectStep> {
  static constexpr std::string_view name = "DirectStep";
  static constexpr std::string_view tag = "t";
  static constexpr std::array<std::string_view, 2> tags = {"pick", "drop"};
};
template <>
struct Record<DirectNamed> {
  static constexpr std::string_view name = "DirectNamed";
  static constexpr auto fields = std::make_tuple(field<&DirectNamed::name>("name"));
};
template <>
struct Codec<DirectNamed> : RecordCodec<DirectNamed> {
  static JsonResult<DirectNamed> read(const In& in) {
    auto r = RecordCodec<DirectNamed>::read(in);
    if (r && r->name == "-") return std::unexpected(invalid_value(in, "string \"-\"", "a name"));
    return r;
  }
};
template <>
struct Record<DirectClash> {
  static constexpr std::string_view name = "DirectClash";
  static constexpr auto fields = std::make_tuple(field<&DirectClash::a>("a").alias("b").defaulted(),
                                                 field<&DirectClash::b>("b").defaulted());
};
template <>
struct Record<DirectDefaults> {
  static constexpr std::string_view name = "DirectDefaults";
  static constexpr auto fields = std::make_tuple(
      field<&DirectDefaults::name>("name"), field<&DirectDefaults::level>("level").defaulted(),
      field<&DirectDefaults::tag>("tag").defaulted(), field<&DirectDefaults::leaf>("leaf").defaulted(),
      field<&DirectDefaults::words>("words").defaulted());
};
template <>
struct Record<DirectAll> {
  static constexpr std::string_view name = "DirectAll";
  static constexpr auto fields = std::make_tuple(
      field<&DirectAll::id>("id"), field<&DirectAll::v>("v"), field<&DirectAll::at>("at").alias("time"),
      field<&DirectAll::big>("big").defaulted(), field<&DirectAll::scale>("scale").defaulted(),
      field<&DirectAll::on>("on").defaulted().when_true(), field<&DirectAll::note>("note").when_set(),
      field<&DirectAll::list>("list").defaulted(), field<&DirectAll::seen>("seen").defaulted(),
      field<&DirectAll::shade>("shade").defaulted(), field<&DirectAll::leaf>("leaf"),
      field<&DirectAll::leaves>("leaves").defaulted(), field<&DirectAll::loose>("loose").defaulted().when_set(),
      field<&DirectAll::strict>("strict").defaulted().when_set(), field<&DirectAll::steps>("steps").defaulted(),
      field<&DirectAll::free>("free").defaulted(), field<&DirectAll::named>("named").defaulted().when_set());
};

namespace {

using test_support::check_roads_over_arbitrary;
using test_support::expect_roads_agree;

TEST(DirectReadTest, ArbitraryRecordsAndTheirMutationsReadAlikeOnBothRoads) {
  check_roads_over_arbitrary<DirectAll>(61, 300, 40);
  check_roads_over_arbitrary<DirectLeaf>(62, 200, 20);
  check_roads_over_arbitrary<DirectLoose>(63, 200, 20);
}

// Texts the tree road reads or refuses in ways a direct reader easily gets wrong, each through
// both roads; `direct` says whether the direct road must take the text itself.
TEST(DirectReadTest, EdgeTextsReadAlikeOnBothRoads) {
  struct Case {
    std::string_view text;
    bool direct;
  };
  const std::string head = R"("id":"a","v":1,"at":2,"leaf":{"name":"n"})";
  const auto with = [&](std::string_view more) { return "{" + head + std::string(more) + "}"; };
  const std::vector<std::pair<std::string, bool>> cases = {
      {with(""), true},
      {" \n\t\r" + with("") + " \r\n", true},
      {with(R"(,"time":3)"), false},                       // a field under its alias and its key
      {R"({"id":"a","v":1,"time":2,"leaf":{"label":"n"}})", true},  // aliases
      {with(R"(,"unknown":{"deep":[1,{"x":null}],"s":"\u00e9\"\\"})"), true},
      {with(R"(,"unknown":[1,])"), false},                  // bad syntax in a skipped value
      {with(R"(,"unknown":01)"), false},
      {with(",\"unknown\":\"tab\x09here\""), false},  // a control character in a skipped string
      {with(R"(,"note":"caf\u00e9 \ud83d\ude00 \/")"), true},  // escapes decoded
      {with(R"(,"note":"\ud800")"), false},                 // a lone surrogate
      {with(R"(,"note":"\ud800\u0041")"), false},
      {with(R"(,"note":null)"), true},
      {with(R"(,"note":"a","note":"b")"), false},           // a duplicate key
      {with(R"(,"big":18446744073709551615)"), true},
      {with(R"(,"big":18446744073709551616)"), false},      // past u64: a double
      {with(R"(,"big":-1)"), false},
      {with(R"(,"scale":-0)"), true},
      {with(R"(,"scale":1e400)"), false},
      {with(R"(,"scale":1e-400)"), true},
      {with(R"(,"scale":2.5E+3)"), true},
      {R"({"id":"a","v":4294967296,"at":2,"leaf":{"name":"n"}})", false},
      {R"({"id":"a","v":1,"at":-9223372036854775808,"leaf":{"name":"n"}})", true},
      {with(R"(,"shade":"dark")"), true},
      {with(R"(,"shade":"dim")"), false},
      {with(R"(,"shade":{"dark":null})"), false},           // an enumeration's object form: the tree road
      {with(R"(,"seen":{"d":1,"d":2})"), true},             // a map keeps the last of a repeated key
      {with(R"(,"loose":{"n":1,"b":true,"a":[1],"b":false})"), true},
      {with(R"(,"strict":{"small":255})"), true},
      {with(R"(,"strict":{"small":256})"), false},
      {with(R"(,"strict":{"small":1,"other":2})"), false},  // an unknown key a record refuses
      {with(R"(,"steps":[{"t":"pick","id":"x"},{"n":3,"t":"drop","why":[1,"two"]}])"), true},
      {with(R"(,"steps":[{"t":"fly"}])"), false},
      {with(R"(,"steps":[["drop",1,null]])"), true},
      {with(R"(,"free":{"b":[true,-1.5,"x"],"a":null})"), true},
      {with(R"(,"named":{"name":"-"})"), false},            // a codec that reads more than its fields
      {with(R"(,"named":{"name":"ok"})"), true},
      {R"(["a",1,2])", false},                              // a record's array form
      {R"({"id":"a","v":1,"at":2})", false},                // a required field missing
      {with(",") , false},                                  // a trailing comma
      {with("") + "x", false},                              // trailing characters
      {with("").substr(0, 20), false},                      // cut short
      {"", false},
      {"null", false},
      {std::string(200, '[') + std::string(200, ']'), false},
      {with(R"(,"unknown":)" + std::string(126, '[') + std::string(126, ']')), true},
      {with(R"(,"unknown":)" + std::string(127, '[') + std::string(127, ']')), false},  // past the depth limit
      {with(R"(,"free":)" + std::string(126, '[') + std::string(126, ']')), true},
      {with(R"(,"free":)" + std::string(127, '[') + std::string(127, ']')), false},
      {with(",\"note\":\"\xc3\xa9\""), true},
      {with(",\"note\":\"\xc3\""), false},  // not UTF-8
      {with(R"(,"on":tru)"), false},
      {with(R"(,"on":true)"), true},
  };
  for (const auto& [text, direct] : cases) {
    EXPECT_EQ(expect_roads_agree<DirectAll>(text), direct) << text;
  }
}

// Short unsigned integers are read where they stand, every other number through its node: each
// kind of integer field, on both sides of the 18 digits read in place and of each kind's limits,
// with what may follow the digits, reads as the tree road reads it. `direct` says whether the
// direct road takes the text itself.
TEST(DirectReadTest, IntegersReadInPlaceReadAsTheTreeRoadReadsThem) {
  struct Case {
    std::string_view field;  // "v" (u32), "at" (i64), "big" (u64) or "small" (u8)
    std::string_view number;
    bool direct;
  };
  const Case cases[] = {
      {"v", "0", true},
      {"v", "7", true},
      {"v", " \n7 ", true},
      {"v", "4294967295", true},
      {"v", "4294967296", false},
      {"v", "999999999999999999", false},
      {"v", "1000000000000000000", false},
      {"v", "01", false},
      {"v", "00", false},
      {"v", "-0", false},
      {"v", "-1", false},
      {"v", "1.0", false},
      {"v", "1e2", false},
      {"v", "1E2", false},
      {"v", "1.", false},
      {"v", "7x", false},
      {"at", "1700000000000", true},
      {"at", "123456789012345678", true},
      {"at", "9223372036854775807", true},
      {"at", "9223372036854775808", false},
      {"at", "-1", true},
      {"at", "-9223372036854775808", true},
      {"at", "-0", false},
      {"big", "999999999999999999", true},
      {"big", "1000000000000000000", true},
      {"big", "18446744073709551615", true},
      {"big", "18446744073709551616", false},
      {"big", "0", true},
      {"big", "0.0", false},
      {"small", "255", true},
      {"small", "256", false},
      {"small", "1000000000000000000", false},
  };
  for (const Case& c : cases) {
    const std::string number(c.number);
    const std::string v = c.field == "v" ? number : "1";
    const std::string at = c.field == "at" ? number : "2";
    std::string text = R"({"id":"a","v":)" + v + R"(,"at":)" + at + R"(,"leaf":{"name":"n"})";
    if (c.field == "big") text += R"(,"big":)" + number;
    if (c.field == "small") text += R"(,"strict":{"small":)" + number + "}";
    text += "}";
    EXPECT_EQ(expect_roads_agree<DirectAll>(text), c.direct) << text;
  }
  // A number that ends the text, with nothing after its digits to look at.
  EXPECT_EQ(read_direct<uint64_t>("42"), std::optional<uint64_t>(42));
  EXPECT_EQ(read_direct<uint64_t>("123456789012345678"), std::optional<uint64_t>(123456789012345678ULL));
  EXPECT_EQ(read_direct<uint32_t>("01"), std::nullopt);
  EXPECT_EQ(read_direct<uint32_t>("4."), std::nullopt);
  EXPECT_EQ(read_direct<uint32_t>("4e"), std::nullopt);
}

// A record's keys are compared where they stand in the text against the field expected next,
// and lexed only when that fails: every way a key can look like the expected one without being
// it, or be it without looking like it, reads as the tree road reads it.
TEST(DirectReadTest, KeysComparedInPlaceReadAsTheirLexedForms) {
  const std::string leaf = R"("leaf":{"name":"n"})";
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"id":"a","v":1,"at":2,)" + leaf + "}", true},
      {R"({"\u0069d":"a","v":1,"at":2,)" + leaf + "}", true},        // the expected key spelt with an escape
      {R"({"id" : "a" ,"v"	:1,"at":2,)" + leaf + "}", true},        // white space around the colon
      {R"({"idx":"a","v":1,"at":2,)" + leaf + "}", false},            // the expected key and more: unknown
      {R"({"i":"a","v":1,"at":2,)" + leaf + "}", false},              // a part of it: unknown
      {R"({"":"a","id":"a","v":1,"at":2,)" + leaf + "}", true},       // the empty key: unknown, passed over
      {R"({"id":"a","id":"b","v":1,"at":2,)" + leaf + "}", false},    // the expected key twice
      {R"({"id":"a","v":1,"v":1,"at":2,)" + leaf + "}", false},
      {R"({"id":"a","v\"":1,"at":2,)" + leaf + "}", false},           // an escaped quote after it
      {"{\"id\":\"a\",\"v\x01\":1,\"at\":2," + leaf + "}", false},  // a control byte after it
      {"{\"id\":\"a\",\"v\xc3\xa9\":1,\"at\":2," + leaf + "}", false},  // a letter after it
      {"{\"id\":\"a\",\"v\xc3\":1,\"at\":2," + leaf + "}", false},      // a broken sequence after it
      {R"({"id":"a","v":1,"time":2,)" + leaf + "}", true},            // an alias where the key is expected
      {"{" + leaf + R"(,"at":2,"v":1,"id":"a"})", true},               // every key out of order
      {R"({"id":"a","v":1,"at":2,)" + leaf + R"(,"named":{"name":"x"}})", true},  // later fields left out
      {R"({"id":"a","v":1,"at":2,"free":1,)" + leaf + R"(,"big":3})", true},      // back to an earlier one
      {R"({"id":"a","v":1,"at":2,"note":"x","big":3,)" + leaf + "}", true},
      {R"({"id":"a","v)", false},                                      // cut inside the key
      {R"({"id":"a","v")", false},
      {R"({"id":"a","v":)", false},
      {R"({"id":"a","v)" + std::string(1, '\0') + R"(":1})", false},
  };
  for (const auto& [text, direct] : cases) {
    EXPECT_EQ(expect_roads_agree<DirectAll>(text), direct) << text;
  }
  // Keys two fields answer to are never compared in place; both roads agree there as well.
  for (std::string_view text : {R"({"b":2,"a":1})", R"({"a":1,"a":2})", R"({"b":2,"b":3})"}) {
    expect_roads_agree<DirectClash>(text);
  }
}

// Past the field expected next, the later fields' keys are compared in place too, so a key after
// optional fields left out is known without lexing it; what none of them takes as it stands goes
// the lexed way. Every text here is one the direct road must take or decline as the tree road
// reads it, with equal records.
TEST(DirectReadTest, LaterKeysComparedInPlaceReadAsTheirLexedForms) {
  const std::string head = R"({"id":"a","v":1,"at":2,"leaf":{"name":"n"})";
  const std::vector<std::pair<std::string, bool>> cases = {
      {head + R"(,"shade":"dark"})", true},                   // four optional fields left out
      {head + R"(,"named":{"name":"x"}})", true},             // the last field, every one between left out
      {head + R"(,"notes":"x"})", true},                      // a later key and more: unknown, passed over
      {head + R"(,"not":"x"})", true},                        // a part of one: unknown
      {head + R"(,"notes":"x"})", true},                 // a later key, then an escape: unknown
      {head + R"(,"note":"x"})", true},                  // a later key spelt with an escape
      {head + R"(,"shade":"dark","shade":"light"})", false},  // a later key twice
      {head + R"(,"shade":"dark","note":"x"})", true},        // back past it to a field before
      {R"({"id":"a","time":2,"v":1,"leaf":{"name":"n"}})", true},  // an earlier field's alias
      {R"({"id":"a","leaf":{"label":"n"},"v":1,"at":2})", true},   // a later field, then going back
      {head + R"(,"on":nul)", false},                         // literals cut short or misspelt
      {head + R"(,"note":nul})", false},
      {head + R"(,"note":nulL})", false},
      {head + R"(,"note":null})", true},
      {head + R"(,"on":fals})", false},
      {head + R"(,"on":false})", true},
      {head + R"(,"shad)", false},                            // cut inside a later key
      {head + R"(,"shade")", false},
  };
  for (const auto& [text, direct] : cases) {
    EXPECT_EQ(expect_roads_agree<DirectAll>(text), direct) << text;
  }
  for (std::string_view text : {R"({"shade":"dark","name":"n"})", R"({"shade":"dark","label":"n"})"}) {
    EXPECT_TRUE(expect_roads_agree<DirectLeaf>(text)) << text;
  }
}

TEST(DirectReadTest, AKeyTwoFieldsAnswerToGoesToTheFirstDeclared) {
  for (std::string_view text : {R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})", R"({"b":2,"a":1})"}) {
    expect_roads_agree<DirectClash>(text);
  }
  const auto b = from_text_direct<DirectClash>(R"({"b":2})");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->a, 2);
  EXPECT_EQ(b->b, 0);
}

TEST(DirectReadTest, FromTextDirectGivesTheTreeRoadsErrorsWordForWord) {
  const auto missing = from_text_direct<DirectLeaf>(R"({"shade":"dark"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "missing field `name` at line 1 column 16");
  const auto twice = from_text_direct<DirectLeaf>("{\"name\":\"a\",\n\"label\":\"b\"}");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "duplicate field `name` at line 2 column 7");
  const auto kind = from_text_direct<DirectLeaf>(R"({"name":5})");
  ASSERT_FALSE(kind.has_value());
  EXPECT_EQ(kind.error().text(), "invalid type: integer `5`, expected a string at line 1 column 9");
}

// A raw string is a view into the text itself, so a caller may keep it while the text lives; any
// string the cursor would have to decode, and anything that is not a whole string, is refused.
TEST(DirectReadTest, RawStringsAreViewsIntoTheTextAndEscapedOnesAreRefused) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> raw;  // nothing: refused
  };
  const Case cases[] = {
      {R"("abc")", "abc"},
      {" \n\t\"abc\" ", "abc"},
      {R"("")", ""},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {R"("a\"b")", std::nullopt},
      {R"("\u0041")", std::nullopt},
      {R"("a\/b")", std::nullopt},
      {R"("abc)", std::nullopt},
      {"\"a\x01b\"", std::nullopt},
      {"\"a\xc3\"", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    direct::Cursor cursor(c.text);
    std::string_view out;
    const bool read = cursor.raw_string(out);
    ASSERT_EQ(read, c.raw.has_value()) << c.text;
    if (!read) continue;
    EXPECT_EQ(out, *c.raw) << c.text;
    EXPECT_EQ(out.data(), c.text.data() + c.text.find('"') + 1) << c.text;
  }
  // A raw string read after an escaped one still points into the text.
  const std::string_view text = R"(["a\nb","cd"])";
  direct::Cursor cursor(text);
  std::string_view first, second;
  ASSERT_EQ(cursor.peek(), '[');
  ASSERT_TRUE(cursor.open());
  ASSERT_TRUE(cursor.string(first));
  EXPECT_EQ(first, "a\nb");
  ASSERT_TRUE(cursor.eat(','));
  ASSERT_TRUE(cursor.raw_string(second));
  EXPECT_EQ(second.data(), text.data() + 9);
  EXPECT_EQ(second, "cd");
}

// A record read over an earlier reading is the record a fresh one reads: every member the text
// leaves out goes back to T{}'s, in nested records and optional values too, and a reading the
// direct road declined half way leaves nothing behind for the next. Over arbitrary records and
// their mutations read one after another into one record, and a table of defaults that are not
// zeros.
TEST(DirectReadTest, ReadingOverAnEarlierRecordGivesTheFreshRecord) {
  test_support::Gen g(64);
  DirectAll kept;
  int took = 0;
  for (int r = 0; r < 400; ++r) {
    std::string text = to_json(test_support::arbitrary<DirectAll>(g));
    if (r % 3 == 2) text = test_support::mutated_text(g, text);
    const std::optional<DirectAll> fresh = read_direct<DirectAll>(text);
    ASSERT_EQ(read_direct_into(text, kept), fresh.has_value()) << text;
    if (!fresh) continue;
    ASSERT_EQ(kept, *fresh) << text;
    ++took;
  }
  EXPECT_GT(took, 100);

  const std::vector<std::pair<std::string_view, DirectDefaults>> cases = {
      {R"({"name":"a"})", DirectDefaults{"a", 7, "t", std::nullopt, {}}},
      {R"({"name":"b","level":0,"tag":null,"leaf":{"name":"l","shade":"dark"},"words":["x","y"]})",
       DirectDefaults{"b", 0, std::nullopt, DirectLeaf{"l", DirectShade::Dark}, {"x", "y"}}},
      {R"({"name":"c","leaf":{"name":"m"}})", DirectDefaults{"c", 7, "t", DirectLeaf{"m", std::nullopt}, {}}},
      {R"({"name":"d","tag":"u","words":[]})", DirectDefaults{"d", 7, "u", std::nullopt, {}}},
  };
  for (const auto& [first, first_want] : cases) {
    for (const auto& [second, want] : cases) {
      DirectDefaults read;
      ASSERT_TRUE(read_direct_into(first, read)) << first;
      ASSERT_EQ(read, first_want) << first;
      ASSERT_TRUE(read_direct_into(second, read)) << second;
      EXPECT_EQ(read, want) << first << " then " << second;
    }
  }
}

// Texts and lists read over earlier ones keep their room: a second long text of no greater
// length is written where the first one was.
TEST(DirectReadTest, ReadingOverAnEarlierRecordKeepsTheRoomOfItsTexts) {
  const std::string long_a(100, 'a');
  const std::string long_b(90, 'b');
  DirectDefaults read;
  ASSERT_TRUE(read_direct_into(R"({"name":")" + long_a + R"(","tag":")" + long_a + R"(","words":["w"]})", read));
  const char* name = read.name.data();
  const char* tag = read.tag->data();
  const std::string* words = read.words.data();
  ASSERT_TRUE(read_direct_into(R"({"name":")" + long_b + R"(","tag":")" + long_b + R"(","words":["v"]})", read));
  EXPECT_EQ(read.name, long_b);
  EXPECT_EQ(read.tag, long_b);
  EXPECT_EQ(read.name.data(), name);
  EXPECT_EQ(read.tag->data(), tag);
  EXPECT_EQ(read.words.data(), words);
}

}  // namespace
}  // namespace tw::json
