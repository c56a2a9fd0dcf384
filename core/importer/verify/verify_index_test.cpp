/*
 * Checks the index from both sides: what build_verify_index puts into its sets and buffers, and
 * what the lookups answer at their limits. Settings carry arbitrary JSON into the index, while
 * text values and document edits fill the per-entry texts. The suffix array is tested twice,
 * directly against the plain scan and through an index whose buffer is large enough to use it.
 */
#include "core/importer/verify/verify_index.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/importer/verify/verify_test_support.h"

namespace tw::importer {
namespace {

using test_support::document_edit;
using test_support::setting_of;
using test_support::text_value;

TEST(VerifyIndex, TextsKeysNumbersAndLongTexts) {
  const std::string forty(40, 'a');
  const std::string forty_one(41, 'b');
  const std::vector<core::Command> commands = {
      setting_of("k", R"({"Due Date": ")" + forty + R"(", "n": [3, -0.0, 1e300], "long": ")" + forty_one + R"("})")};
  const std::vector<AttachmentFile> files = {{"a1", "2024-05/x.pdf", "", 0, false}};
  const VerifyIndex index = build_verify_index(commands, files);

  EXPECT_TRUE(index.has_text(forty));
  EXPECT_TRUE(index.has_text(forty_one));
  EXPECT_EQ(index.long_texts, forty_one + "\x01");  // 40 bytes stay out, 41 go in
  // "op", "key" and "json" come from the command's own JSON and the others from the setting inside
  // it, so both levels are indexed.
  for (std::string_view key : {"op", "key", "json", "Due Date", "n", "long"}) EXPECT_TRUE(index.has_text(key)) << key;
  EXPECT_TRUE(index.has_text("setSetting"));
  EXPECT_TRUE(index.has_text("2024-05/x.pdf"));
  // Only an attachment's path is indexed, not its id.
  EXPECT_FALSE(index.has_text("a1"));

  EXPECT_TRUE(index.has_number(number_key(int64_t{3})));
  EXPECT_TRUE(index.has_number(number_key(3.0)));
  EXPECT_TRUE(index.has_number(number_key(uint64_t{3})));
  EXPECT_TRUE(index.has_number(number_key(0.0)));
  EXPECT_TRUE(index.has_number(number_key(int64_t{0})));  // -0.0 and 0 meet
  EXPECT_TRUE(index.has_number(number_key(1e300)));
  EXPECT_FALSE(index.has_number(number_key(1e299)));

  // Keys are not folded in; texts are.
  EXPECT_FALSE(index.has_folded("due_date"));
  EXPECT_TRUE(index.has_folded(std::string(40, 'A')));
}

TEST(VerifyIndex, FoldedTextsMeetAcrossCaseAndPunctuation) {
  const VerifyIndex index = build_verify_index(std::vector<core::Command>{setting_of("k", R"(["Due Date", "!!"])")}, {});
  for (std::string_view text : {"due_date", "DueDate", "DUE-DATE"}) EXPECT_TRUE(index.has_folded(text)) << text;
  EXPECT_TRUE(index.has_folded("?"));  // punctuation only folds to the empty text, as "!!" did
  // The folded form has to match as a whole; the beginning of "duedate" is not enough.
  EXPECT_FALSE(index.has_folded("due"));
}

TEST(VerifyIndex, EntryTextsComeFromTextValuesAndWholeDocuments) {
  core::ValueData number;
  number.num = 4;
  // The number adds nothing to e1, the empty text adds a lone separator, and the document follows
  // in the same buffer, which gives the two separators in a row expected below. The edits of e2
  // and e3 are of other kinds and leave those entries without texts.
  const std::vector<core::Command> commands = {
      text_value("e1", "first"),
      core::SetValue{"e1", "p2", number},
      text_value("e1", ""),
      document_edit("e1", core::ReplaceMarkdown{"# Doc"}),
      document_edit("e2", core::ReplaceMarkdownFrom{"edited text", "base"}),
      document_edit("e3", core::VornUpdate{"AAAA"}),
  };
  const VerifyIndex index = build_verify_index(commands, {});
  ASSERT_NE(index.entry_texts_of("e1"), nullptr);
  EXPECT_EQ(*index.entry_texts_of("e1"), "first\x01\x01# Doc\x01");
  EXPECT_EQ(index.entry_texts_of("e2"), nullptr);
  EXPECT_EQ(index.entry_texts_of("e3"), nullptr);
  EXPECT_TRUE(index.has_text("edited text"));  // still indexed through its JSON
}

TEST(VerifyIndex, LongTextSearchNeverCrossesTwoTexts) {
  // Both texts are 41 bytes, just enough to enter the long texts. Joined without a separator they
  // would contain "xxy".
  const std::string a(41, 'x');
  const std::string b = "y" + std::string(40, 'z');
  const VerifyIndex index = build_verify_index(std::vector<core::Command>{setting_of("k", "[\"" + a + "\",\"" + b + "\"]")}, {});
  EXPECT_TRUE(index.long_texts_contain("xxy") == false);
  EXPECT_TRUE(index.long_texts_contain("xz") == false);
  EXPECT_TRUE(index.long_texts_contain("yzz"));
  EXPECT_TRUE(index.long_texts_contain(""));
}

TEST(VerifyIndex, OrderKeyNumbers) {
  const VerifyIndex index = build_verify_index(
      std::vector<core::Command>{setting_of("k", R"(["100000000005", "100000000030", "000000000000", "100000000000"])")}, {});
  struct Case {
    int64_t n;
    bool yes;
  };
  // The lowest int64_t plus the base is still negative and becomes 000000000000, which is among
  // the texts. The highest one saturates, and its tenfold wraps to -10, giving 099999999990;
  // neither is there. For 50 the two keys would end in 050 and 500.
  const Case cases[] = {{5, true},
                        {3, true},  // 10 * 3 + base
                        {0, true},
                        {-100000000000, true},
                        {std::numeric_limits<int64_t>::min(), true},
                        {4, false},
                        {50, false},
                        {std::numeric_limits<int64_t>::max(), false}};
  for (const Case& c : cases) EXPECT_EQ(is_order_key_number(index, c.n), c.yes) << c.n;
}

TEST(VerifyIndex, BytesContainIsPlainSubstringSearch) {
  EXPECT_TRUE(bytes_contain("abcabd", "abd"));
  EXPECT_FALSE(bytes_contain("abcab", "abd"));
  EXPECT_TRUE(bytes_contain("", ""));
  EXPECT_FALSE(bytes_contain("", "a"));
  // The length is given explicitly because a plain literal would end at the zero byte; the search
  // must treat that byte like any other.
  const std::string nul("a\0b", 3);
  EXPECT_TRUE(bytes_contain(nul, std::string_view("\0b", 2)));
}

}  // namespace
}  // namespace tw::importer

namespace tw::importer {
namespace {

TEST(VerifyIndex, SuffixArraySearchAgreesWithAPlainScan) {
  // Repetitive text (long common prefixes) and every substring up to a few bytes long.
  std::string text;
  for (int i = 0; i < 300; ++i) text += (i % 7 == 0) ? "abab\x01" : "aba";
  const std::vector<uint32_t> suffixes = suffix_array(text);
  ASSERT_EQ(suffixes.size(), text.size());
  for (size_t i = 1; i < suffixes.size(); ++i) {
    // Suffixes of one text differ in length and so are never equal, which is why the order must be
    // strict; a repeated offset would fail here too.
    ASSERT_LT(std::string_view(text).substr(suffixes[i - 1]), std::string_view(text).substr(suffixes[i])) << i;
  }
  // The literals are split after \x01 because a hex escape takes in all following hex digits, and
  // "a" and "b" are such digits.
  const std::string_view needles[] = {"", "a", "b", "abab", "ababa", "bb", "aa", "\x01" "aba", "abab\x01" "abab", "c",
                                      "ab\x01" "aba", "aba\x01"};
  for (std::string_view needle : needles) {
    // The plain scan supplies the expected answer, so needles that occur and needles that do not
    // can share one list.
    EXPECT_EQ(suffix_array_contains(text, suffixes, needle), bytes_contain(text, needle)) << needle;
  }
  EXPECT_TRUE(suffix_array(std::string_view()).empty());
}

TEST(VerifyIndex, LargeLongTextsAreSearchedThroughTheSuffixArray) {
  std::vector<core::Command> commands;
  // Each text takes at least 51 bytes with its separator, so 2000 of them exceed 100000 bytes and
  // pass the 64 KiB limit for the suffix array.
  for (int i = 0; i < 2000; ++i) {
    commands.push_back(text_value("e", "a text of row " + std::to_string(i) + " that is well over forty bytes long"));
  }
  commands.push_back(setting_of("k", R"(["one more long text that no other row holds, past the limit"])"));
  const VerifyIndex index = build_verify_index(commands, {});
  ASSERT_GT(index.long_texts.size(), 64u * 1024u);
  EXPECT_TRUE(index.long_texts_contain("row 1999 that"));
  EXPECT_TRUE(index.long_texts_contain("no other row holds"));
  // A needle that itself holds the separator can match across two neighbouring texts, here rows 4
  // and 5; the last check shows that the same join without the separator is not found.
  EXPECT_TRUE(index.long_texts_contain("bytes long\x01" "a text of row 5 "));
  EXPECT_FALSE(index.long_texts_contain("row 2000 "));
  EXPECT_FALSE(index.long_texts_contain("long a text"));
}

}  // namespace
}  // namespace tw::importer
