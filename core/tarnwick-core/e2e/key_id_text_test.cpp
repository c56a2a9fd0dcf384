/*
 * Checks key ids as text in both directions. Reading is tried on a table of good and malformed
 * texts, where each good one must give the same id; showing is tried on ids with awkward bytes,
 * whose text must also parse back to the id it came from.
 */
#include "core/tarnwick-core/e2e/key_id_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::core {
namespace {

// Holds every hex digit twice, and its bytes all differ, so swapped halves or misplaced bytes
// would show.
constexpr KeyId kCountingKeyId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(KeyIdText, ReadsOnlyWellFormedKeyIds) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const std::string digits = "0123456789abcdeffedcba9876543210";
  // Wrong lengths come both odd and even: 31 and 33 digits cannot form whole pairs, while 30 and
  // 34 can but give 15 and 17 bytes instead of 16.
  const Case cases[] = {
      {"lower case", digits, true},
      {"upper case", "0123456789ABCDEFFEDCBA9876543210", true},
      {"mixed case", "0123456789aBcDeFfEdCbA9876543210", true},
      {"blanks, tab and line breaks around", " \t\r\n" + digits + "\n ", true},
      {"no-break space around", "\u00a0" + digits + "\u00a0", true},
      {"ideographic space around", "\u3000" + digits + "\u3000", true},
      {"next-line control around", "\u0085" + digits, true},
      {"space inside", digits.substr(0, 16) + " " + digits.substr(16), false},
      {"30 digits", digits.substr(0, 30), false},
      {"31 digits", digits.substr(0, 31), false},
      {"33 digits", digits + "0", false},
      {"34 digits", digits + "00", false},
      {"empty", "", false},
      {"white space only", " \t\u3000 ", false},
      {"0x prefix", "0x" + digits.substr(2), false},
      {"letter after f", "g" + digits.substr(1), false},
      {"plus sign", "+" + digits.substr(1), false},
      {"minus sign", "-" + digits.substr(1), false},
      {"dash between groups", digits.substr(0, 8) + "-" + digits.substr(9), false},
      // Three bytes of a full-width digit in place of three ASCII digits: 32 bytes long.
      {"full-width digit", "\uff10" + digits.substr(3), false},
      {"accented letter", "\u00e9" + digits.substr(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = parse_key_id(c.text);
    // An assert, because the comparison below dereferences the id.
    ASSERT_EQ(id.has_value(), c.reads);
    if (c.reads) {
      EXPECT_EQ(*id, kCountingKeyId);
    }
  }
}

TEST(KeyIdText, ShowsLowerCaseDigitsThatReadBack) {
  struct Case {
    KeyId id;
    std::string text;
  };
  KeyId zeros{};
  KeyId all_ones{};
  all_ones.fill(255);
  KeyId tens{};
  // Byte 10 must print as "0a": this catches a lost leading zero and an upper-case letter at once.
  tens.fill(10);
  const Case cases[] = {
      {zeros, std::string(32, '0')},
      {all_ones, std::string(32, 'f')},
      {tens, [] {
         std::string t;
         for (int i = 0; i < 16; ++i) t += "0a";
         return t;
       }()},
      {kCountingKeyId, "0123456789abcdeffedcba9876543210"},
  };
  for (const Case& c : cases) {
    // Starting from non-empty text shows that the digits are appended and what was there stays.
    std::string out = "id ";
    show_key_id(c.id, out);
    EXPECT_EQ(out, "id " + c.text);
    EXPECT_EQ(parse_key_id(c.text), c.id);
  }
}

}  // namespace
}  // namespace tw::core
