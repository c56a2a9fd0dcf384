// For tests: the direct road (direct_read.h) and the tree road (from_text) must give the same
// record or the same error over any text. The texts come from arbitrary records of the kind,
// written by the writer, and from those texts mutated the ways outside bytes go wrong: cut short,
// a byte changed, added or dropped, a stretch repeated (a key twice, a member doubled), white
// space and escapes where they may or may not stand, numbers at and past their limits.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/arbitrary_test_support.h"
#include "core/json/codec.h"
#include "core/json/direct_read.h"

namespace tw::json::test_support {

// Both roads over one text: equal records, or errors of the same text and place. Returns
// whether the direct road took the text itself.
template <class T>
bool expect_roads_agree(std::string_view text) {
  const auto tree = from_text<T>(text);
  const auto direct = from_text_direct<T>(text);
  const bool took = read_direct<T>(text).has_value();
  EXPECT_EQ(tree.has_value(), direct.has_value()) << text;
  if (tree.has_value() && direct.has_value()) {
    EXPECT_TRUE(*tree == *direct) << text;
  } else if (!tree.has_value() && !direct.has_value()) {
    EXPECT_EQ(tree.error().text(), direct.error().text()) << text;
  }
  // The direct road never takes a text the tree road refuses.
  if (took) {
    EXPECT_TRUE(tree.has_value()) << text;
  }
  return took;
}

// One mutation of `text`, picked by the generator.
inline std::string mutated_text(Gen& g, std::string text) {
  static constexpr std::array<std::string_view, 24> kBits = {
      "\"", "\\", ",", ":", "{", "}", "[", "]", "0", "-", "e", ".", " ", "\n", "null", "true",
      "\x01", "\xc3", "\xff", "\\u0041", "\\ud83d\\ude00", "\\ud800", "1e400", "18446744073709551616"};
  const size_t at = g.below(text.size() + 1);
  switch (g.below(7)) {
    case 0: text.resize(at); break;
    case 1:
      if (at < text.size()) text.replace(at, 1, kBits[g.below(kBits.size())]);
      break;
    case 2: text.insert(at, kBits[g.below(kBits.size())]); break;
    case 3:
      if (at < text.size()) text.erase(at, 1);
      break;
    case 4: {
      // A stretch repeated right after itself: a member, a key or a value twice.
      const size_t len = g.below(std::min<size_t>(text.size() - at, 40) + 1);
      text.insert(at + len, text.substr(at, len));
      break;
    }
    case 5: {
      // A number swapped for one at or past the limits of the integer kinds.
      static constexpr std::array<std::string_view, 8> kNumbers = {
          "-0", "255", "256", "4294967296", "-9223372036854775808", "-9223372036854775809", "1.5", "2e3"};
      const size_t digit = text.find_first_of("0123456789", at);
      if (digit != std::string::npos) {
        const size_t end = text.find_first_not_of("0123456789", digit);
        text.replace(digit, (end == std::string::npos ? text.size() : end) - digit, kNumbers[g.below(kNumbers.size())]);
      }
      break;
    }
    default:
      // A letter spelt as an escape: the same text inside a string, bad syntax outside one.
      if (const size_t letter = text.find_first_of("abcdefghijklmnopqrstuvwxyz", at); letter != std::string::npos) {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto c = static_cast<unsigned char>(text[letter]);
        text.replace(letter, 1, std::string("\\u00") + kHex[c >> 4] + kHex[c & 15]);
      }
      break;
  }
  return text;
}

// `records` arbitrary records of kind T, each written and then mutated `mutations` times (a
// mutation now and then stacked on the one before), through both roads. Every written text that
// the tree road reads, the direct road must take itself: that is the road's whole point.
template <class T>
void check_roads_over_arbitrary(uint64_t seed, int records, int mutations) {
  Gen g(seed);
  for (int r = 0; r < records; ++r) {
    const std::string text = to_json(arbitrary<T>(g));
    const bool took = expect_roads_agree<T>(text);
    if (from_text<T>(text).has_value()) {
      EXPECT_TRUE(took) << "the direct road declined a written text: " << text;
    }
    std::string bent = text;
    for (int m = 0; m < mutations; ++m) {
      bent = mutated_text(g, g.below(3) == 0 ? bent : text);
      expect_roads_agree<T>(bent);
    }
  }
}

}  // namespace tw::json::test_support
