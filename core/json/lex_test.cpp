#include "core/json/lex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::json {
namespace {

// What lexing a string gives: the text it stands for, or the fault's message and offset, and
// where the cursor stops.
struct LexedString {
  std::optional<std::string> text;
  bool owned = false;
  std::string fault;
  size_t at = 0;
  bool operator==(const LexedString&) const = default;
};

LexedString lex(std::string_view s) {
  size_t i = 1;  // after the opening quote
  std::string buf = "kept";  // what a buffer held before stays in front
  uint32_t off = 0, len = 0;
  bool owned = false;
  LexedString out;
  if (auto fault = lex_string(s, i, buf, false, off, len, owned)) {
    out.fault = std::string(fault->message);
    out.at = fault->offset;
    return out;
  }
  out.text = std::string(owned ? std::string_view(buf).substr(off, len) : s.substr(off, len));
  out.owned = owned;
  out.at = i;
  return out;
}

LexedString plain(std::string text, size_t at) { return {std::move(text), false, "", at}; }
LexedString decoded(std::string text, size_t at) { return {std::move(text), true, "", at}; }
LexedString fault(std::string message, size_t at) { return {std::nullopt, false, std::move(message), at}; }

// Every kind of byte that ends or changes a plain run, put between `before` letters and `after`
// letters: each must be found exactly where it stands. A quote in the middle ends the string
// there; no quote at all runs to the end.
void check_bytes_that_end_plain_runs(size_t before, size_t after) {
  const std::string kControl = "control character (\\u0000-\\u001F) found while parsing a string";
  const std::string head(before, 'a');
  const std::string tail(after, 'b');
  struct Case {
    std::string special;  // put between head and tail
    LexedString want;
  };
  // Offsets: the opening quote is at 0, so the special byte stands at 1 + before, and the
  // closing quote after the tail at 1 + before + special + after.
  const size_t at = 1 + before;
  const Case cases[] = {
      {"x", plain(head + "x" + tail, at + 1 + after + 1)},
      {"\x7f", plain(head + "\x7f" + tail, at + 1 + after + 1)},
      {" ", plain(head + " " + tail, at + 1 + after + 1)},
      {"\xc3\xa9", plain(head + "\xc3\xa9" + tail, at + 2 + after + 1)},
      {"\xf0\x9f\x98\x80", plain(head + "\xf0\x9f\x98\x80" + tail, at + 4 + after + 1)},
      {"\x01", fault(kControl, at + 1)},
      {"\x1f", fault(kControl, at + 1)},
      {"\t", fault(kControl, at + 1)},
      {"\xe2\x82", fault("invalid unicode code point", at + 1)},
      {"\x80", fault("invalid unicode code point", at + 1)},
      {"\\n", decoded(head + "\n" + tail, at + 2 + after + 1)},
      {"\\\"", decoded(head + "\"" + tail, at + 2 + after + 1)},
      {"\\u00e9", decoded(head + "\xc3\xa9" + tail, at + 6 + after + 1)},
  };
  for (const Case& c : cases) {
    const std::string text = "\"" + head + c.special + tail + "\",1";
    EXPECT_EQ(lex(text), c.want) << "before " << before << " after " << after << " special " << c.special;
  }
  EXPECT_EQ(lex("\"" + head + "\"" + tail + "\""), plain(head, at + 1)) << before << " " << after;
  const std::string open = "\"" + head + tail;
  EXPECT_EQ(lex(open), fault("EOF while parsing a string", open.size())) << before << " " << after;
}

// Long strings are passed over a block at a time and their ends byte by byte, so every kind of
// byte that ends or changes a plain run is put at every place before, inside and across the
// blocks: each must be found exactly where it stands, whatever its place.
TEST(LexStringTest, EveryByteThatEndsAPlainRunIsFoundWhereverItStands) {
  for (size_t before = 0; before <= 40; ++before) {
    for (size_t after : {0, 1, 7, 15, 16, 17, 33}) check_bytes_that_end_plain_runs(before, after);
  }
}

// The next quote is looked for within a window, the bytes before it tested together, and longer
// runs go by short and long blocks: the same bytes at every place on both sides of the window's
// end and of the blocks' ends, with quotes, ends of text and other strings near or far.
TEST(LexStringTest, BytesThatEndAPlainRunAreFoundOnBothSidesOfTheWindowAndTheLongBlocks) {
  for (size_t before : {47, 48, 61, 62, 63, 64, 65, 66, 79, 80, 81, 126, 127, 128, 129, 143, 144, 191, 192, 193, 200,
                        255, 256, 257, 400}) {
    for (size_t after : {0, 1, 2, 15, 16, 17, 48, 63, 64, 65, 66, 130}) check_bytes_that_end_plain_runs(before, after);
  }
  for (size_t before = 40; before <= 140; ++before) check_bytes_that_end_plain_runs(before, 3);
  // A text in another script, two bytes a letter, reads whole and as it stands.
  std::string letters;
  for (int k = 0; k < 3000; ++k) letters += k % 7 == 0 ? "x" : "\xd0\xb6";
  EXPECT_EQ(lex("\"" + letters + "\""), plain(letters, letters.size() + 2));
  // A quote just past the window after plain bytes, and another string after this one.
  for (size_t n : {63, 64, 65, 128}) {
    const std::string body(n, 'q');
    EXPECT_EQ(lex("\"" + body + "\",\"next\""), plain(body, n + 2)) << n;
    EXPECT_EQ(lex("\"" + body + "\\\"" + body + "\""), decoded(body + "\"" + body, 2 * n + 4)) << n;
  }
}

// Short integers are summed as they stand and longer ones go through the library's reading, so
// each kind is checked on both sides of the length where the two roads meet, and at the ends of
// the 64-bit ranges.
TEST(LexNumberTest, IntegersOfEveryLengthKeepTheirKindAndValue) {
  struct Case {
    std::string_view text;
    NodeKind kind;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
  };
  const Case cases[] = {
      {"0", NodeKind::UInt, 0},
      {"7", NodeKind::UInt, 7},
      {"1700000000000", NodeKind::UInt, 1700000000000},
      {"999999999999999999", NodeKind::UInt, 999999999999999999ULL},
      {"1000000000000000000", NodeKind::UInt, 1000000000000000000ULL},
      {"9223372036854775808", NodeKind::UInt, 9223372036854775808ULL},
      {"18446744073709551615", NodeKind::UInt, 18446744073709551615ULL},
      {"18446744073709551616", NodeKind::Float, 0, 0, 18446744073709551616.0},
      {"-0", NodeKind::Float, 0, 0, -0.0},
      {"-1", NodeKind::Int, 0, -1},
      {"-999999999999999999", NodeKind::Int, 0, -999999999999999999LL},
      {"-1000000000000000000", NodeKind::Int, 0, -1000000000000000000LL},
      {"-9223372036854775808", NodeKind::Int, 0, INT64_MIN},
      {"-9223372036854775809", NodeKind::Float, 0, 0, -9223372036854775809.0},
      {"12.5", NodeKind::Float, 0, 0, 12.5},
      {"12e1", NodeKind::Float, 0, 0, 120.0},
  };
  for (const Case& c : cases) {
    for (std::string_view after : {"", ",", "]"}) {
      const std::string text = std::string(c.text) + std::string(after);
      size_t i = 0;
      Node node;
      ASSERT_FALSE(lex_number(text, i, node)) << text;
      EXPECT_EQ(i, c.text.size()) << text;
      EXPECT_EQ(node.end, c.text.size()) << text;
      ASSERT_EQ(node.kind, c.kind) << text;
      if (c.kind == NodeKind::UInt) {
        EXPECT_EQ(node.u, c.u) << text;
      } else if (c.kind == NodeKind::Int) {
        EXPECT_EQ(node.i, c.i) << text;
      } else {
        EXPECT_EQ(node.d, c.d) << text;
        EXPECT_EQ(std::signbit(node.d), std::signbit(c.d)) << text;
      }
    }
  }
}

// Integers are summed while their digits are scanned; what follows the digits decides whether
// the sum stands. Every way a number goes on after its integer digits, or fails, gives the kind,
// value, end or fault it gave when the digits were summed after the scan.
TEST(LexNumberTest, WhatFollowsTheIntegerDigitsDecidesTheNumber) {
  struct Case {
    std::string_view text;
    NodeKind kind;
    double d = 0;
    size_t end = 0;  // 0: the whole text
  };
  const Case cases[] = {
      {"123456789012345678.5", NodeKind::Float, 123456789012345678.5},
      {"123456789012345678e2", NodeKind::Float, 12345678901234567800.0},
      {"123456789012345678E-2", NodeKind::Float, 1234567890123456.78},
      {"-123456789012345678.25", NodeKind::Float, -123456789012345678.25},
      {"0.5", NodeKind::Float, 0.5},
      {"0e1", NodeKind::Float, 0.0},
      {"-0.0", NodeKind::Float, -0.0},
      {"-0e0", NodeKind::Float, -0.0},
      {"1e-400", NodeKind::Float, 0.0},
      {"99999999999999999999", NodeKind::Float, 99999999999999999999.0},
      {"-99999999999999999999", NodeKind::Float, -99999999999999999999.0},
      {"12x", NodeKind::UInt, 12, 2},
      {"-7 ", NodeKind::Int, -7, 2},
  };
  for (const Case& c : cases) {
    size_t i = 0;
    Node node;
    ASSERT_FALSE(lex_number(c.text, i, node)) << c.text;
    const size_t end = c.end == 0 ? c.text.size() : c.end;
    EXPECT_EQ(i, end) << c.text;
    EXPECT_EQ(node.end, end) << c.text;
    ASSERT_EQ(node.kind, c.kind) << c.text;
    const double got = node.kind == NodeKind::UInt  ? static_cast<double>(node.u)
                       : node.kind == NodeKind::Int ? static_cast<double>(node.i)
                                                    : node.d;
    EXPECT_EQ(got, c.d) << c.text;
    EXPECT_EQ(std::signbit(got), std::signbit(c.d)) << c.text;
  }
  struct Fault {
    std::string_view text;
    std::string_view message;
    size_t offset;
  };
  const Fault faults[] = {
      {"01", "invalid number", 2},      {"-01", "invalid number", 3},
      {"-", "EOF while parsing a value", 1}, {"-a", "invalid number", 2},
      {"1.", "EOF while parsing a value", 3}, {"1.x", "invalid number", 3},
      {"1e", "EOF while parsing a value", 2}, {"1e+", "EOF while parsing a value", 3},
      {"1ex", "invalid number", 3},     {"1e400", "number out of range", 5},
      {"123456789012345678e", "EOF while parsing a value", 19},
  };
  for (const Fault& f : faults) {
    size_t i = 0;
    Node node;
    const auto fault = lex_number(f.text, i, node);
    ASSERT_TRUE(fault) << f.text;
    EXPECT_EQ(fault->message, f.message) << f.text;
    EXPECT_EQ(fault->offset, f.offset) << f.text;
  }
}

}  // namespace
}  // namespace tw::json
