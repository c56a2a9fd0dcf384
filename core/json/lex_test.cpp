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

// Long strings are passed over a block at a time and their ends byte by byte, so every kind of
// byte that ends or changes a plain run is put at every place before, inside and across the
// blocks: each must be found exactly where it stands, whatever its place.
TEST(LexStringTest, EveryByteThatEndsAPlainRunIsFoundWhereverItStands) {
  const std::string kControl = "control character (\\u0000-\\u001F) found while parsing a string";
  for (size_t before = 0; before <= 40; ++before) {
    for (size_t after : {0, 1, 7, 15, 16, 17, 33}) {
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
      // A quote in the middle ends the string there; no quote at all runs to the end.
      EXPECT_EQ(lex("\"" + head + "\"" + tail + "\""), plain(head, at + 1)) << before << " " << after;
      const std::string open = "\"" + head + tail;
      EXPECT_EQ(lex(open), fault("EOF while parsing a string", open.size())) << before << " " << after;
    }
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

}  // namespace
}  // namespace tw::json
