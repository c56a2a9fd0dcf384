/*
 * Checks both directions of the recovery word conversion, text to 16 bytes and back, and the word
 * list behind it. Known pairs of entropy and words are run both ways, typed variants of one phrase
 * are held against the bytes of its plain form or against the exact error text, and the error's
 * separate fields are read last. The tests share no state, and the one that needs the vector file
 * skips itself when that can't be loaded.
 */
#include "core/tarnwick-core/e2e/recovery_words.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tw::core {
namespace {

TEST(RecoveryWordList, HoldsTheSortedDistinctEnglishList) {
  auto list = recovery_word_list();
  ASSERT_EQ(list.size(), 2048u);
  EXPECT_EQ(list.front(), "abandon");
  EXPECT_EQ(list.back(), "zoo");
  // Order is byte order, as string_view compares. Equal neighbours would still count as sorted, so
  // the set below is what shows that the words are distinct.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(std::set<std::string_view>(list.begin(), list.end()).size(), 2048u) << "no word twice";
  for (std::string_view w : list) {
    // all_of is true for an empty word, so emptiness is ruled out on its own.
    EXPECT_TRUE(!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
  }
}

// The 128-bit cases of the standard English vectors (entropy, words); their seed column is not ours.
TEST(RecoveryWords, StandardVectorsGiveTheirEntropy) {
  const auto all = crypto_vectors::shared_vectors();
  // Only a failed load skips. Once the file is there, a missing or empty "bip39_english_128" list
  // fails, since the loop would otherwise pass without checking anything.
  if (!all) GTEST_SKIP() << "no vectors at " << crypto_vectors::kSharedVectors;
  const json::Value* cases = all->find("bip39_english_128");
  ASSERT_TRUE(cases != nullptr && cases->is_array());
  ASSERT_FALSE(cases->as_array().empty());
  for (const json::Value& c : cases->as_array()) {
    const std::string& words = c.find("words")->as_string();
    const auto entropy = crypto_vectors::hex_bytes(c.find("entropy")->as_string());
    // This comes before the copy into `given`, which has room for 16 bytes and would be overrun by
    // a longer entropy.
    ASSERT_EQ(entropy.size(), 16u) << words;
    auto bits = recovery_words_to_bits(words);
    ASSERT_TRUE(bits.has_value()) << words << ": " << bits.error().text();
    EXPECT_TRUE(std::ranges::equal(bits->bytes, entropy)) << words;
    WordsBits given;
    std::copy(entropy.begin(), entropy.end(), given.bytes.begin());
    EXPECT_EQ(recovery_words_from_bits(given), words);
  }
}

TEST(RecoveryWords, TypedPhrasesReadOrFailWithTheirText) {
  const std::string plain = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads as `plain`
  };
  // The suggestion needs first letters that leave one word: "yellw" starts with "yell" as only
  // "yellow" does, while "yelow" starts with "yelo", which begins none, and "abs" begins several.
  // The bytes C2 A0 (a non-breaking space) part two words, but C3 A9 (an accented e) stays inside
  // its word. Twelve words carry 12 x 11 = 132 bits, 128 of entropy and 4 of checksum, so a wrong
  // phrase of list words can fit by chance about once in 16; the two wrong phrases here are ones
  // that don't.
  const std::vector<Case> cases = {
      {"numbered, capitalised, commas",
       "1. Legal, 2. Winner, 3. THANK, 4. Year, 5. Wave, 6. Sausage,\n7. Worth, 8. Useful, 9. Legal, 10. Winner, "
       "11. Thank, 12. Yellow.",
       ""},
      {"tabs, dashes and a non-breaking space", "legal\twinner-thank\xC2\xA0year wave sausage worth useful legal winner "
                                                "thank yellow  ",
       ""},
      {"eleven words", "legal winner thank year wave sausage worth useful legal winner thank",
       "Type all 12 recovery words; there are 11."},
      {"thirteen words", plain + " yellow", "Type all 12 recovery words; there are 13."},
      {"a mistyped fifth word with one candidate",
       "legal winner thank year abandn sausage worth useful legal winner thank yellow",
       "Word 5, \"abandn\", is not a recovery word. Did you mean \"abandon\"?"},
      {"a short word that begins several", "legal winner thank year wave sausage worth useful legal winner thank abs",
       "Word 12, \"abs\", is not a recovery word."},
      {"a capitalised unknown word is shown lowered", "Legal Winner Thank Year Wave Sausage Worth Useful Legal Winner "
                                                      "Thank Yelow",
       "Word 12, \"yelow\", is not a recovery word."},
      {"a mistyped word whose first four letters begin one word", plain.substr(0, plain.size() - 6) + "yellw",
       "Word 12, \"yellw\", is not a recovery word. Did you mean \"yellow\"?"},
      {"an accented letter stays in its word", "legal winner thank year wav\xC3\xA9 sausage worth useful legal winner "
                                               "thank yellow",
       "Word 5, \"wav\xC3\xA9\", is not a recovery word."},
      {"the checksum does not fit", "legal winner thank year wave sausage worth useful legal winner thank thank",
       "These words do not fit together: one of them is wrong or in the wrong place."},
      {"two words swapped", "winner legal thank year wave sausage worth useful legal winner thank yellow",
       "These words do not fit together: one of them is wrong or in the wrong place."},
  };
  // The plain phrase is read once, and each readable variant must give these same bytes, so layout
  // and case can't change the result.
  auto want = recovery_words_to_bits(plain);
  ASSERT_TRUE(want.has_value());
  for (const Case& c : cases) {
    auto bits = recovery_words_to_bits(c.text);
    if (c.error.empty()) {
      // The streamed text is built only when the assertion fails, so error() isn't asked of a
      // result that holds a value.
      ASSERT_TRUE(bits.has_value()) << c.name << ": " << bits.error().text();
      EXPECT_EQ(*bits, *want) << c.name;
    } else {
      ASSERT_FALSE(bits.has_value()) << c.name;
      EXPECT_EQ(bits.error().text(), c.error) << c.name;
    }
  }
}

TEST(RecoveryWords, ErrorsCarryTheirFields) {
  // Both words are in the list, so the count is the only thing wrong.
  auto count = recovery_words_to_bits("abandon about");
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().kind, E2eError::Kind::WordCount);
  EXPECT_EQ(count.error().wanted, 12u);
  EXPECT_EQ(count.error().given, 2u);

  auto unknown = recovery_words_to_bits("abandon abandon abandon abandon abandn abandon abandon abandon abandon "
                                        "abandon abandon about");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, E2eError::Kind::UnknownWord);
  // Positions count from 1, as a person numbers the words on paper.
  EXPECT_EQ(unknown.error().position, 5u);
  EXPECT_EQ(unknown.error().detail, "abandn");
  EXPECT_EQ(unknown.error().suggestion, "abandon");

  auto empty = recovery_words_to_bits("");
  ASSERT_FALSE(empty.has_value());
  // Empty text is counted as zero words given.
  EXPECT_EQ(empty.error().given, 0u);
}

}  // namespace
}  // namespace tw::core
