// The hexadecimal text of bytes: lower-case out, either case in, and nothing for a text that is
// not exactly pairs of digits; a fixed-size read leaves no byte of a refused text behind.
#include "core/tarnwick-core/storage/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tw::core {
namespace {

TEST(HexText, BytesAreWrittenInLowerCaseAndAppendedWhole) {
  const std::vector<uint8_t> bytes = {0x00, 0x0a, 0xab, 0xff, 0x10};
  EXPECT_EQ(to_hex(bytes), "000aabff10");
  EXPECT_EQ(to_hex({}), "");
  // Longer than one chunk of the writer: nothing is lost between chunks.
  std::vector<uint8_t> long_bytes(70);
  for (size_t i = 0; i < long_bytes.size(); ++i) long_bytes[i] = static_cast<uint8_t>(i * 37);
  std::string expected;
  for (uint8_t b : long_bytes) expected += fmt::format("{:02x}", b);
  EXPECT_EQ(to_hex(long_bytes), expected);
  std::string out = "x'";
  append_hex(out, long_bytes);
  EXPECT_EQ(out, "x'" + expected);
}

TEST(HexText, OnlyWholePairsOfDigitsRead) {
  const struct {
    std::string_view text;
    std::optional<std::vector<uint8_t>> bytes;
  } cases[] = {
      {"00ff10Ab", std::vector<uint8_t>{0x00, 0xff, 0x10, 0xab}},
      {"", std::vector<uint8_t>{}},
      {"0ff", std::nullopt},   // odd length
      {"0f+f", std::nullopt},  // a sign
      {"0fg0", std::nullopt},  // not a digit
      {" 0f", std::nullopt},   // white space is not skipped
      {"0f ", std::nullopt},
      {"\xc3\xa9", std::nullopt},                    // non-ASCII
      {std::string_view("0f\0f", 4), std::nullopt},  // a NUL inside
  };
  for (const auto& c : cases) EXPECT_EQ(from_hex(c.text), c.bytes) << c.text;
}

TEST(HexText, AFixedSizeReadTakesExactlyItsLengthAndWipesWhatItRefuses) {
  std::array<uint8_t, 4> out{};
  EXPECT_TRUE(from_hex_into("DEADbeef", out));
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_FALSE(from_hex_into("deadbe", out));
  EXPECT_FALSE(from_hex_into("deadbeef00", out));
  out = {1, 2, 3, 4};
  EXPECT_FALSE(from_hex_into("aabbccXd", out));  // the first three bytes were read, then refused
  EXPECT_EQ(out, (std::array<uint8_t, 4>{}));
}

}  // namespace
}  // namespace tw::core
