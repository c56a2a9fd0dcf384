#include "core/tarnwick-core/e2e/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tw::core {
namespace {

std::vector<uint8_t> base64_case_bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Lenient, ReadsEitherAlphabetAndSkipsBlanksAndPaddingAnywhere) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg", "foob"},               // padding left out
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\nYmFy\n", "foobar"},        // broken at a group boundary
      {"Zm 9vY\tmF\r\ny", "foobar"},     // blanks inside groups
      {"Zm9v=YmFy", "foobar"},           // "=" in the middle is passed over
      {"====", ""},
      {"Z", ""},                         // six bits make no byte
      {"+/+/", "\xfb\xff\xbf"},
      {"-_-_", "\xfb\xff\xbf"},
      {"+_-/", "\xfb\xff\xbf"},          // the two alphabets mixed
      {"Zm9v*mFy", std::nullopt},        // a foreign character inside a group
      {"Zm9vYmF.", std::nullopt},        // in the last group
      {"Zm9v YmF\xc3\xa9", std::nullopt},  // after a blank, outside ASCII
      {std::string_view("Zm9vYmFy\0", 9), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = base64_decode_lenient(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, base64_case_bytes(*c.bytes)) << c.text;
  }
}

// The caller's buffer of exactly the capacity takes what the vector form gives, and one byte
// less is refused rather than overrun.
TEST(Base64Lenient, IntoTheCallersBufferGivesWhatTheVectorFormGives) {
  std::mt19937 random(11);
  std::vector<std::string> texts = {"", "Z", "Zg==", "Zm9vYmFy", "Zm 9vY\tmF\r\ny", "-_-_", "Zm9v*mFy", "===="};
  for (size_t size : {1u, 2u, 3u, 572u}) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    texts.push_back(base64_encode(bytes));
    texts.push_back(base64_encode(bytes) + "\n");
  }
  for (const std::string& text : texts) {
    const auto want = base64_decode_lenient(text);
    std::vector<uint8_t> room(base64_decoded_capacity(text.size()) + 1, 0xee);
    auto written = base64_decode_lenient_into(text, std::span(room).first(room.size() - 1));
    ASSERT_EQ(written.has_value(), want.has_value()) << text;
    EXPECT_EQ(room.back(), 0xee) << text;
    if (want) {
      EXPECT_EQ(std::vector(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*written)), *want) << text;
    }
    EXPECT_FALSE(base64_decode_lenient_into(text, std::span(room).first(room.size() - 2))) << text;
  }
}

// Two groups are read at a time while the buffer has room for the spare byte their stores write
// past their six: over every length of bytes up to a few blocks, into a buffer of exactly the
// capacity, nothing is written past it and the bytes come back, with a blank put at each place.
TEST(Base64Lenient, GroupsAtTheEndOfAnExactBufferStayInsideIt) {
  for (size_t size = 0; size <= 40; ++size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 89 + 3);
    const std::string text = base64_encode(bytes);
    for (size_t blank = 0; blank <= text.size(); ++blank) {
      std::string spaced = text;
      if (blank < text.size()) spaced.insert(blank, " ");
      std::vector<uint8_t> room(base64_decoded_capacity(spaced.size()) + 1, 0xee);
      auto written = base64_decode_lenient_into(spaced, std::span(room).first(room.size() - 1));
      ASSERT_TRUE(written) << spaced;
      EXPECT_EQ(room.back(), 0xee) << spaced;
      EXPECT_EQ(std::vector(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*written)), bytes) << spaced;
    }
  }
}

// Long texts go through whole groups at a time; what we wrote must come back byte for byte
// however the text was broken up, and a foreign character anywhere must still be refused.
TEST(Base64Lenient, LongTextsComeBackWhateverBreaksThem) {
  std::mt19937 random(7);
  for (size_t size : {1u, 2u, 3u, 47u, 572u, 8252u}) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const std::string text = base64_encode(bytes);
    ASSERT_EQ(base64_decode_lenient(text), bytes) << size;

    for (size_t every : {76u, 7u, 1u}) {
      std::string broken;
      for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && i % every == 0) broken += (i / every) % 2 ? "\r\n" : " ";
        broken += text[i];
      }
      EXPECT_EQ(base64_decode_lenient(broken), bytes) << size << " broken every " << every;
    }

    std::string url = text;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(base64_decode_lenient(url), bytes) << size;

    std::string foreign = text;
    foreign[foreign.size() / 2] = '!';
    EXPECT_FALSE(base64_decode_lenient(foreign)) << size;
  }
}

// Whole groups are read with one table per place in the group, so each place must refuse every
// foreign character, pass over a blank or "=" put before it, and take either alphabet.
TEST(Base64Lenient, EveryPlaceOfAGroupIsReadByTheSameRules) {
  std::vector<uint8_t> bytes(30);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  bytes[4] = 0xfb;  // "+" and "/" in the text
  bytes[5] = 0xff;
  const std::string text = base64_encode(bytes);
  ASSERT_EQ(text.size(), 40u);
  for (size_t at = 0; at < text.size(); ++at) {
    for (char foreign : {'!', '"', '\\', '.', '\x01', '\x7f', '\x80', '\xff', '\0'}) {
      std::string bad = text;
      bad[at] = foreign;
      EXPECT_FALSE(base64_decode_lenient(bad)) << at << " " << static_cast<int>(foreign);
    }
    for (std::string_view passed : {" ", "\n", "\r", "\t", "=", "=="}) {
      std::string spaced = text;
      spaced.insert(at, passed);
      EXPECT_EQ(base64_decode_lenient(spaced), bytes) << at << " " << passed;
    }
    std::string other = text;
    other[at] = other[at] == '+' ? '-' : other[at] == '/' ? '_' : other[at];
    EXPECT_EQ(base64_decode_lenient(other), bytes) << at;
  }
}

}  // namespace
}  // namespace tw::core
