/*
 * Checks the stamp functions and the display name rule, mostly through tables of input and
 * expected result. The format tests fix the exact text and its sort order, the parse tests fix
 * which texts count as stamps, and the next_hlc tests combine both by feeding a stamp back in. A
 * table row prints its text or name on failure, so a broken case can be found without a debugger.
 */
#include "core/schema/hlc.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tw::schema {
namespace {

TEST(HlcFormat, WritesFixedWidthFields) {
  EXPECT_EQ(format_hlc(1, 255, "A"), "000000000000001:000000ff:A");
  // Negative time is clamped to 0 while the counter is still written as given: 255 is ff, padded
  // to 000000ff.
  EXPECT_EQ(format_hlc(-5, 255, "A"), "000000000000000:000000ff:A");
  // A colon in the device is kept as it is, since parsing takes everything after the second colon
  // as the device.
  EXPECT_EQ(format_hlc(1'700'000'000'123, 0xDEADBEEF, "dev:1"), "001700000000123:deadbeef:dev:1");
  EXPECT_EQ(zero_hlc("dev"), "000000000000000:00000000:dev");
  // A time beyond the 15-digit field keeps the width, so the stamp still parses and sorts.
  EXPECT_EQ(format_hlc(std::numeric_limits<int64_t>::max(), 0, "A"), "999999999999999:00000000:A");
}

TEST(HlcFormat, TextOrderIsTimeOrder) {
  // Each pair gives the smaller stamp the larger later fields, so the order can only come from the
  // field under test: milliseconds first, then counter, then device.
  EXPECT_LT(format_hlc(9, 0xffffffff, "z"), format_hlc(10, 0, "a"));
  // Padding matters here: as bare text f would sort after 10, but 0000000f sorts before 00000010.
  EXPECT_LT(format_hlc(10, 0xf, "z"), format_hlc(10, 0x10, "a"));
  EXPECT_LT(format_hlc(10, 1, "a"), format_hlc(10, 1, "b"));
}

struct ParseCase {
  const char* text;
  std::optional<ParsedHlc> want;
};

// The accepted rows come first: upper-case hexadecimal, signed fields, the largest values, and
// devices that are empty or hold a colon. The refused rows then shift a colon by one place or put
// a wrong character inside a field of the right width.
TEST(HlcParse, Table) {
  const ParseCase cases[] = {
      {"000000000000001:0000000A:dev", ParsedHlc{1, 10, "dev"}},
      {"-00000000000001:00000000:dev", ParsedHlc{-1, 0, "dev"}},
      {"+00000000000012:+000000f:dev", ParsedHlc{12, 15, "dev"}},
      {"999999999999999:ffffffff:x", ParsedHlc{999'999'999'999'999, 0xffffffff, "x"}},
      {"000000000000001:00000000:", ParsedHlc{1, 0, ""}},
      {"000000000000001:00000000:a:b", ParsedHlc{1, 0, "a:b"}},
      {"00000000000001:00000000:dev", std::nullopt},    // first field 14 characters
      {"0000000000000001:00000000:dev", std::nullopt},  // first field 16 characters
      {"000000000000001:0000000:dev", std::nullopt},    // second field 7 characters
      {"000000000000001:000000000:dev", std::nullopt},  // second field 9 characters
      {"000000000000001:00000000", std::nullopt},       // only one colon
      {"", std::nullopt},
      {"0000000000000x1:00000000:dev", std::nullopt},
      {" 00000000000001:00000000:dev", std::nullopt},
      {"0000000+0000001:00000000:dev", std::nullopt},
      {"--0000000000001:00000000:dev", std::nullopt},
      {"000000000000001:-0000001:dev", std::nullopt},
      {"000000000000001:0000000g:dev", std::nullopt},
      {"000000000000001:000+0000:dev", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hlc(c.text), c.want) << c.text;
  }
}

TEST(HlcParse, MillisecondsOnly) {
  EXPECT_EQ(hlc_ms("000000000000042:00000007:dev"), 42);
  EXPECT_EQ(hlc_ms("-00000000000042:00000007:dev"), -42);
  // The numbers are readable, but the fields lack their fixed width, so there is no result.
  EXPECT_EQ(hlc_ms("42:7:dev"), std::nullopt);
}

// Holds only for milliseconds from 0 to kHlcMaxMs. A negative value parses but is written as 0, so
// it would not come back.
TEST(HlcParse, RoundTripsFormat) {
  const ParsedHlc values[] = {
      {0, 0, ""}, {1'700'000'000'123, 0xffffffff, "d:e:v"}, {999'999'999'999'999, 1, "x"}};
  for (const auto& v : values) {
    EXPECT_EQ(parse_hlc(format_hlc(v.ms, v.counter, v.device)), v);
  }
}

struct NextCase {
  const char* name;
  std::optional<std::string_view> last;
  int64_t now;
  const char* want;
};

// The device passed in is always D. The rows with another device in the last stamp show that its
// time and counter count, while its name never reaches the result.
TEST(HlcNext, Table) {
  const NextCase cases[] = {
      {"no last stamp", std::nullopt, 7, "000000000000007:00000000:D"},
      {"last one ms ahead", "000000000000011:00000003:D", 10, "000000000000011:00000004:D"},
      {"last one ms behind", "000000000000009:00000003:D", 10, "000000000000010:00000000:D"},
      {"last equal to now", "000000000000010:00000003:D", 10, "000000000000010:00000004:D"},
      {"saturated, same ms", "000000000000010:ffffffff:D", 10, "000000000000010:ffffffff:D"},
      {"saturated, ahead", "000000000000010:ffffffff:D", 4, "000000000000010:ffffffff:D"},
      {"last does not parse", "not a stamp", 10, "000000000000010:00000000:D"},
      {"last empty", "", 10, "000000000000010:00000000:D"},
      {"other device, ahead", "000000000000011:00000003:other", 10, "000000000000011:00000004:D"},
      {"other device, behind", "000000000000009:00000003:other", 10, "000000000000010:00000000:D"},
      {"now below 0", std::nullopt, -3, "000000000000000:00000000:D"},
      {"now below 0, last ahead", "000000000000000:00000002:D", -3, "000000000000000:00000003:D"},
      {"negative last as 0", "-00000000000001:00000005:D", -5, "000000000000000:00000006:D"},
      {"now beyond the field", "999999999999999:00000001:D", 1'000'000'000'000'005,
       "999999999999999:00000002:D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_hlc(c.last, c.now, "D"), c.want) << c.name;
  }
}

// The stamps run 5:0, 5:1, 5:2, 8:0, 8:1, 8:2, 8:3, 9:0, 9:1, 9:2 as milliseconds and counter. The
// counter restarts at 0 only when the clock passes the last stamp, as at the first 8 and the first
// 9.
TEST(HlcNext, ChainRisesStrictlyWhileTheClockWanders) {
  const int64_t clock[] = {5, 5, 3, 8, 8, 2, 8, 9, -1, 9};
  std::string last = zero_hlc("D");
  for (int64_t now : clock) {
    std::string next = next_hlc(last, now, "D");
    EXPECT_GT(next, last) << "now=" << now;
    // Each result becomes the next input; without this, every step would be compared with the zero
    // stamp.
    last = next;
  }
}

TEST(ShortDisplayName, Refused) {
  const std::string cases[] = {
      "",
      std::string(41, 'a'),
      " Ada",
      "Ada ",
      "A\tda",
      "Ada\n",
      "A\u0085da",        // NEXT LINE: a C1 control and white space
      "\u00A0Ada",        // no-break space at the start
      "Ada\u3000",        // ideographic space at the end
      "Ada\u2028",        // line separator at the end
      "A\x7F",            // DELETE
      "A\u009Fda",        // last C1 control
      "A\x01",
      "Ada\xFF",          // not UTF-8
      "Ada\xC3",          // truncated sequence
      "\xC0\xAF",         // overlong "/"
      "\xED\xA0\x80",     // encoded surrogate
      "\xF4\x90\x80\x80", // beyond U+10FFFF
  };
  // PrintToString escapes bytes that are not printable, so a failing control or malformed UTF-8
  // case stays readable in the output.
  for (const auto& c : cases) {
    EXPECT_FALSE(is_short_display_name(c)) << ::testing::PrintToString(c);
  }
}

TEST(ShortDisplayName, Accepted) {
  std::string han;
  std::string emoji;
  std::string greek;
  // Forty characters of three, four and two bytes each reach the limit exactly, so counting bytes
  // instead of characters would refuse all three strings.
  for (int i = 0; i < 40; ++i) {
    han += "\u540D";
    emoji += "\U0001F600";
    greek += "\u03A9";
  }
  const std::string cases[] = {
      "A",
      std::string(40, 'a'),
      han,    // 120 bytes, 40 characters
      emoji,  // 160 bytes, 40 characters
      greek,
      "Ada Lovelace",
      "Ada\u00A0Lovelace",  // white space inside is fine
      "\u00A1Hola!",        // first character after the C1 range
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_short_display_name(c)) << ::testing::PrintToString(c);
  }
}

}  // namespace
}  // namespace tw::schema
