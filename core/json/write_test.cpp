#include "core/json/write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/json/codec.h"
#include "core/json/sink.h"

namespace tw::json {
namespace {

// One byte at a time, as the writer's rules read: the short escapes, \u00XX for the other
// control bytes, every other byte as it is.
std::string escaped_byte_by_byte(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TEST(JsonWriteText, EveryByteEscapedWhereverItStandsInALongText) {
  // Bytes that need an escape, and their neighbours that must pass unchanged (UTF-8 bytes too).
  std::vector<unsigned char> bytes;
  for (int c = 0; c < 0x20; ++c) bytes.push_back(static_cast<unsigned char>(c));
  for (int c : {int{'"'}, int{'\\'}, int{' '}, int{'!'}, int{'#'}, int{'['}, int{']'}, int{'/'}, 0x7f, 0x80, 0xa0, 0xc3, 0xdc, 0xff}) {
    bytes.push_back(static_cast<unsigned char>(c));
  }
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123";
  for (unsigned char c : bytes) {
    for (size_t at = 0; at <= base.size(); ++at) {
      std::string s = base;
      s.insert(s.begin() + static_cast<ptrdiff_t>(at), static_cast<char>(c));
      std::string out;
      write_string(out, s);
      ASSERT_EQ(out, escaped_byte_by_byte(s)) << "byte " << int(c) << " at " << at;
    }
  }
  // Runs of escapes side by side, texts shorter than eight bytes, and the empty text.
  for (std::string s : {std::string("\"\"\\\\\n\n\t\t\x01\x02", 10), std::string("a\"b"), std::string(), std::string(7, '\x1f'),
                        std::string("naïve 🏃 \"run\"\r\n")}) {
    std::string out;
    write_string(out, s);
    EXPECT_EQ(out, escaped_byte_by_byte(s));
  }
}

// The plain form the writer must give in its plain range: the shortest fixed digits that read
// back the same, whole numbers with ".0".
std::string shortest_fixed(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

TEST(JsonWriteText, FloatsInThePlainRangeAreTheShortestDigitsThatReadBack) {
  std::mt19937_64 random(20261218);
  std::vector<double> values = {0.1,  0.2,    0.3,       1.005,  37.5,       99.99, 1e-5,  1.5e-5, 0.00012,
                                2.675, 1e14,  999999999999999.9, 1125899906842623.0, 1125899906842624.0, 123456789.0,
                                5e-324 * 1e300, 0.7, 4.35, 8.675309, 1.0 / 3, 2.0 / 3};
  // Amounts as people type them: a whole number of hundredths, thousandths, ...
  for (int i = 0; i < 4000; ++i) {
    const int places = static_cast<int>(random() % 10);
    const double whole = static_cast<double>(random() % 10'000'000'000ULL);
    values.push_back(whole / std::pow(10.0, places));
  }
  // Any double at all, of any size.
  for (int i = 0; i < 4000; ++i) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double v : values) {
    for (double d : {v, -v}) {
      std::string out;
      write_float(out, d);
      double back = 0;
      std::from_chars(out.data(), out.data() + out.size(), back);
      ASSERT_EQ(back, d) << out;
      const double mag = std::fabs(d);
      if (mag >= 1e-5 && mag < 1e15) {
        ASSERT_EQ(out, shortest_fixed(d)) << fmt::format("{:.17g}", d);
      } else if (d != 0 && (mag < 1e-5 || mag >= 1e16)) {
        ASSERT_NE(out.find('e'), std::string::npos) << out;
      }
    }
  }
}

// The general form of any finite double, with no short cut: the message form, whose digits the
// writer shares, with the exponent's plus sign the writer adds.
std::string general_form(double d) {
  std::string text = float_for_message(d);
  const size_t e = text.find('e');
  if (e != std::string::npos && text[e + 1] != '-') text.insert(e + 1, "+");
  return text;
}

// The writer takes a short cut for doubles that are a short decimal: its digits must be those of
// the general form for every double, whichever way it is written.
TEST(JsonWriteText, FloatsWrittenByTheShortCutAsByTheGeneralForm) {
  std::mt19937_64 random(20261219);
  std::vector<double> values = {1.0,
                                9.0,
                                10.0,
                                99.0,
                                100.0,
                                0.5,
                                0.05,
                                0.005,
                                0.00001,
                                0.000012345,
                                37.5,
                                5.2,
                                123456.789,
                                1e-5,
                                1e15,
                                1e16,
                                1e17,
                                1e21,
                                1e22,
                                1e23,
                                4503599627370496.0,
                                1125899906842623.5,
                                1125899906842624.0,
                                1125899906842625.0,
                                999999999999999.0,
                                999999999999999.9,
                                0.1 + 0.2,
                                1.0 / 3,
                                100.0 / 7,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::epsilon(),
                                9007199254740993.0,
                                0.0,
                                -0.0};
  // Every whole number up to 20,000, then whole numbers of every length.
  for (int i = 1; i <= 20'000; ++i) values.push_back(i);
  for (int digits = 1; digits <= 18; ++digits) {
    for (int i = 0; i < 200; ++i)
      values.push_back(static_cast<double>(random() % static_cast<uint64_t>(std::pow(10.0, digits))));
  }
  // Short decimals with every number of places, as people type them and as sums leave them.
  for (int places = 0; places <= 22; ++places) {
    for (int i = 0; i < 600; ++i) {
      const double whole = static_cast<double>(random() % (i % 2 ? 1'000ULL : 100'000'000'000ULL));
      const double d = whole / std::pow(10.0, places);
      values.push_back(d);
      values.push_back(d * 3);
      values.push_back(std::nextafter(d, 0.0));
      values.push_back(std::nextafter(d, 1e300));
    }
  }
  // Around the edges of the plain range and of the short cut.
  for (double edge : {1e-5, 1e15, 1e16, 1125899906842624.0}) {
    double d = edge;
    for (int i = 0; i < 50; ++i) d = std::nextafter(d, 0.0);
    for (int i = 0; i < 100; ++i, d = std::nextafter(d, 1e300)) values.push_back(d);
  }
  // Any double at all: every size, subnormals among them.
  for (int i = 0; i < 40'000; ++i) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    // Subnormals, tiny and huge magnitudes.
    const uint64_t low = bits & 0x800FFFFFFFFFFFFFULL;
    std::memcpy(&d, &low, sizeof d);
    values.push_back(d);
  }
  for (double v : values) {
    for (double d : {v, -v}) {
      std::string out;
      write_float(out, d);
      ASSERT_EQ(out, general_form(d)) << fmt::format("{:.17g}", d);
      char room[kMaxNumberText];
      ASSERT_EQ(std::string(room, write_float(room, d)), out);
    }
  }
}

TEST(JsonRawText, CopiedAsItStandsAndReadBackAsItsDocument) {
  const std::string inner = R"([{"a":1,"b":"x\"y"},-2,3.5,null,true,{}])";
  Value answer = Object{{"list", RawText{inner}}, {"total", uint64_t{2}}};
  EXPECT_TRUE(answer.find("list")->is_raw());
  EXPECT_EQ(to_text(answer), R"({"list":)" + inner + R"(,"total":2})");
  EXPECT_EQ(to_text(Value(RawText{inner})), inner);

  Value expanded = answer;
  expand_raw(expanded);
  const auto want = from_text<Value>(R"({"list":)" + inner + R"(,"total":2})");
  ASSERT_TRUE(want);
  EXPECT_EQ(expanded, *want);
  // Raw parts deeper down, and in the reader's own tree.
  Value nested = Array{Value(Object{{"k", RawText{"[1,2]"}}}), RawText{"\"s\""}};
  EXPECT_EQ(to_text(Tree::from_value(nested).to_value(0)), R"([{"k":[1,2]},"s"])");
  expand_raw(nested);
  EXPECT_EQ(nested.as_array()[0].find("k")->as_array().size(), 2u);
  EXPECT_EQ(nested.as_array()[1].as_string(), "s");
}

// One shape, given to both sinks.
template <class Sink>
void put_sample(Sink& out) {
  out.begin_object(4);
  out.plain_key("a");
  out.begin_array();
  out.value(uint64_t{7});
  out.value(true);
  out.null();
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.value(Value(-2.5));
  out.end_array();
  out.member("b", std::string("tab\there"));
  out.key("c \"quoted\" ž");
  out.begin_object();
  out.member("x", "y");
  out.member("z", Value(Object{{"q", 1}}));
  out.end_object();
  out.member("d", false);
  out.end_object();
}

TEST(JsonSink, TextAndTreeOfOneShapeWriteTheSameBytes) {
  TextSink to_text_sink;
  put_sample(to_text_sink);
  const std::string text = std::move(to_text_sink).take();
  // The same shape after an item already there.
  TextSink after_item;
  after_item.begin_array();
  after_item.value(uint64_t{1});
  put_sample(after_item);
  after_item.end_array();
  EXPECT_EQ(std::move(after_item).take(), "[1," + text + "]");
  TreeSink to_tree;
  put_sample(to_tree);
  const Value tree = std::move(to_tree).done();
  EXPECT_EQ(text, to_text(tree));
  EXPECT_EQ(text, R"({"a":[7,true,null,{},[],-2.5],"b":"tab\there","c \"quoted\" ž":{"x":"y","z":{"q":1}},"d":false})");
  EXPECT_EQ(tree.find("c \"quoted\" ž")->find("x")->as_string(), "y");
}

// The text sink copies a text until a byte that needs an escape, then goes on from there in room
// made again: texts of every length from 0 to 19 bytes with a quote, a backslash, a line break,
// a control byte or a plain letter at every place, as keys, values and members, after a first
// item and after a key, must read as write_string writes them.
std::vector<std::string> texts_with_an_escape_anywhere() {
  std::vector<std::string> out;
  for (size_t length = 0; length <= 19; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (char escape : {'"', '\\', '\n', '\x01', 'x'}) {
        std::string s(length, 'a');
        for (size_t k = 0; k < length; ++k) s[k] = static_cast<char>('a' + k % 26);
        if (at < length) s[at] = escape;
        out.push_back(std::move(s));
      }
    }
  }
  return out;
}

TEST(JsonSink, TextsOfEveryLengthWithAnEscapeAnywhereAsWriteStringWritesThem) {
  for (const std::string& s : texts_with_an_escape_anywhere()) {
    TextSink out;
    out.begin_array();
    out.value(s);
    out.begin_object();
    out.key(s);
    out.value(s);
    out.plain_key("z");
    out.value(s);
    out.end_object();
    out.value(std::string_view(s));
    out.member("m", s);
    out.end_array();
    std::string one;
    write_string(one, s);
    ASSERT_EQ(std::move(out).take(), "[" + one + ",{" + one + ":" + one + ",\"z\":" + one + "}," + one + ",\"m\":" + one + "]")
        << debug_quoted(s);
  }
}

// Every kind of value, alone, under a key, and nested, as to_text writes it; and texts long enough,
// and pieces enough, that the sink's room grows many times on the way.
TEST(JsonSink, ValuesOfEveryKindAndLongTextsAsToTextWritesThem) {
  const std::vector<Value> values = {
      Value(),
      Value(false),
      Value(true),
      Value(uint64_t{18446744073709551615ULL}),
      Value(int64_t{-9223372036854775807LL - 1}),
      Value(-1.5e-300),
      Value(0.05),
      Value(-123.456),
      Value(1e15),
      Value(-0.0),
      Value(std::string(5, '\x02')),
      Value(std::string(3000, '"')),
      Value(std::string(70'000, 'x') + "\n" + std::string(70'000, 'y')),
      Value(RawText{"[1,2]"}),
      Value(Array{}),
      Value(Object{}),
      Value(Array{Value("a\"b"), Value(Object{{"k\n", Array{Value(1.25), Value(true)}}, {"z", Value()}}), Value(int64_t{-7})}),
  };
  TextSink all;
  all.begin_array();
  std::string want = "[";
  for (const Value& v : values) {
    TextSink alone;
    alone.value(v);
    ASSERT_EQ(std::move(alone).take(), to_text(v));
    all.value(v);
    all.begin_object();
    all.member("k", v);
    all.end_object();
    want += to_text(v) + ",{\"k\":" + to_text(v) + "},";
  }
  // Many small pieces after the long ones.
  for (uint64_t i = 0; i < 20'000; ++i) {
    all.value(i);
    want += std::to_string(i) + ",";
  }
  all.end_array();
  want.back() = ']';
  EXPECT_EQ(std::move(all).take(), want);
}

// Texts and values as the answers have always written them, byte for byte, through every way a
// writer can give them: alone, as a key, as a member, through the tree and through the text sink.
TEST(JsonSink, TrickyTextsAndValuesKeepTheirBytesInEveryWriter) {
  using namespace std::string_literals;
  struct Case {
    Value value;
    std::string text;
  };
  const std::vector<Case> texts = {
      {Value(""), R"("")"},
      {Value("plain words"), R"("plain words")"},
      {Value("\0"s), R"("\u0000")"},
      {Value("a\0b"s), R"("a\u0000b")"},
      {Value("\x01\x1f\x0b\x7f"), "\"\\u0001\\u001f\\u000b\x7f\""},
      {Value("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
      {Value("say \"hi\" \\ back\\"), R"("say \"hi\" \\ back\\")"},
      {Value("</script> a/b"), R"("</script> a/b")"},
      {Value("naïve 🏃 Ежедневник"), R"("naïve 🏃 Ежедневник")"},
      {Value("line\xe2\x80\xa8sep"), "\"line\xe2\x80\xa8sep\""},
      {Value("\xff\xfe bad \xc3"), "\"\xff\xfe bad \xc3\""},
      {Value(std::string(5000, 'x') + "\""), "\"" + std::string(5000, 'x') + "\\\"\""},
  };
  const std::vector<Case> others = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(uint64_t{0}), "0"},
      {Value(uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Value(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Value(0.0), "0.0"},
      {Value(-0.0), "-0.0"},
      {Value(12.5), "12.5"},
      {Value(-3.0), "-3.0"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(1e-5), "0.00001"},
      {Value(1e-7), "1e-7"},
      {Value(1e16), "1e+16"},
      {Value(1.5e300), "1.5e+300"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(-std::numeric_limits<double>::infinity()), "null"},
      {Value(Array{Value("\n"), Value(Object{{"\"", Value(1.0)}})}), R"(["\n",{"\"":1.0}])"},
  };
  for (const std::vector<Case>* cases : {&texts, &others}) {
    for (const Case& c : *cases) {
      SCOPED_TRACE(c.text.substr(0, 40));
      EXPECT_EQ(to_text(c.value), c.text);
      TextSink alone;
      alone.value(c.value);
      EXPECT_EQ(std::move(alone).take(), c.text);
      TextSink in_object;
      in_object.begin_object();
      in_object.member("k", c.value);
      in_object.end_object();
      EXPECT_EQ(std::move(in_object).take(), "{\"k\":" + c.text + "}");
    }
  }
  for (const Case& c : texts) {
    const std::string& s = c.value.as_string();
    SCOPED_TRACE(c.text.substr(0, 40));
    std::string appended = "[";
    write_string(appended, s);
    EXPECT_EQ(appended, "[" + c.text);
    TextSink sink;
    sink.begin_array();
    sink.value(s);
    sink.begin_object();
    sink.key(s);
    sink.value(std::string_view(s));
    sink.member("m", s);
    sink.end_object();
    sink.end_array();
    EXPECT_EQ(std::move(sink).take(), "[" + c.text + ",{" + c.text + ":" + c.text + ",\"m\":" + c.text + "}]");
  }
}

}  // namespace
}  // namespace tw::json
