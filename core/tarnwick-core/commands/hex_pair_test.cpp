// The hex pair step: two hexadecimal digits give one byte; anything else, a sign included, is an
// error, so that each byte has one spelling up to case.
#include "core/tarnwick-core/commands/hex_pair.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

TEST(CommandHexPair, OnePairAtATime) {
  const struct {
    std::string_view pair;
    int byte;  // -1: the error flag is set
  } cases[] = {
      {"0f", 15}, {"0F", 15}, {"ff", 255}, {"00", 0}, {"a0", 160}, {"9B", 155},
      {"+f", -1}, {"+0", -1}, {"-1", -1},  {"g0", -1}, {" 1", -1}, {"1 ", -1}, {"0x", -1}, {"\xc3\xa9", -1},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    size_t left = 1;
    bool failed = false;
    const auto byte = hex_pair_step(c.pair, pos, left, failed);
    EXPECT_EQ(pos, 2u) << c.pair;
    EXPECT_EQ(left, 0u) << c.pair;
    if (c.byte < 0) {
      EXPECT_FALSE(byte) << c.pair;
      EXPECT_TRUE(failed) << c.pair;
    } else {
      EXPECT_EQ(byte, c.byte) << c.pair;
      EXPECT_FALSE(failed) << c.pair;
    }
  }
}

TEST(CommandHexPair, EndOfPairsAndTexts) {
  size_t pos = 0;
  size_t left = 0;
  bool failed = false;
  EXPECT_FALSE(hex_pair_step("0f", pos, left, failed));
  EXPECT_FALSE(failed) << "no pair left is not an error";
  EXPECT_EQ(pos, 0u);

  // A pair cut short by the end of the text fails rather than reading past it.
  left = 1;
  EXPECT_FALSE(hex_pair_step("f", pos, left, failed));
  EXPECT_TRUE(failed);

  EXPECT_EQ(from_hex("00ff10Ab"), (std::vector<uint8_t>{0x00, 0xff, 0x10, 0xab}));
  EXPECT_EQ(from_hex(""), std::vector<uint8_t>{});
  EXPECT_FALSE(from_hex("0ff"));
  EXPECT_FALSE(from_hex("0f+f"));
  EXPECT_FALSE(from_hex("0fg0"));
  EXPECT_EQ(from_hex("0F"), from_hex("0f"));
}

}  // namespace
}  // namespace tw::core
