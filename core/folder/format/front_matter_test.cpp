/*
 * Checks the front-matter writer, the reader and the value helpers against fixed texts, and in two
 * tests writes pairs and reads them back. Most tests run a table of cases through one function and
 * stream the input or the expected text as the failure message. A read gives either pairs or an
 * error text, so the reading tests assert which of the two they got before they take it out. The
 * two sides follow different rules: the writer quotes "yes" for the sake of other readers, while
 * the reader takes a plain yes as text.
 */
#include "core/folder/format/front_matter.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>

namespace tw::folder {
namespace {

// Builds a front matter of one pair by moving both arguments in. The date mark is left at its
// default, so a timestamp passed through here is written with quotes.
FrontMatter front_pair_list(std::string key, json::Value value) {
  FrontMatter pairs;
  pairs.push_back({std::move(key), std::move(value)});
  return pairs;
}

// Makes a list value that holds only texts: "true" goes in as a text and not as a boolean, which
// is what lets the list cases check quoting.
json::Value yaml_texts_list(std::initializer_list<const char*> texts) {
  json::Array items;
  for (const char* t : texts) items.emplace_back(t);
  return json::Value(std::move(items));
}

TEST(FrontMatterWrite, QuotesTextsThatWouldNotReadBackPlain) {
  struct Case {
    std::string text;
    std::string line;
  };
  // Near misses stand beside the quoted cases. "0x" and "1e" stay plain because no digits follow,
  // "a:b" because a colon counts only before a space or at the end, and "a#b" because a hash
  // counts only after a space. Quotes and backslashes inside a text need no escape as long as the
  // text stays plain; once it is quoted, both do.
  const Case cases[] = {
      {"true", "title: \"true\"\n"},
      {"True", "title: \"True\"\n"},
      {"007", "title: \"007\"\n"},
      {"123", "title: \"123\"\n"},
      {"null", "title: \"null\"\n"},
      {"~", "title: \"~\"\n"},
      {"+1", "title: \"+1\"\n"},
      {"1.", "title: \"1.\"\n"},
      {".5", "title: \".5\"\n"},
      {"1e5", "title: \"1e5\"\n"},
      {"0x1F", "title: \"0x1F\"\n"},
      {"0o17", "title: \"0o17\"\n"},
      {".inf", "title: \".inf\"\n"},
      {".NaN", "title: \".NaN\"\n"},
      {"Morning run", "title: Morning run\n"},
      {"hello", "title: hello\n"},
      {"yes", "title: \"yes\"\n"},
      {"on", "title: \"on\"\n"},
      {"0x", "title: 0x\n"},
      {"1e", "title: 1e\n"},
      {"1_000", "title: \"1_000\"\n"},
      {".", "title: .\n"},
      {"Fish: and chips", "title: \"Fish: and chips\"\n"},
      {"a:b", "title: a:b\n"},
      {"-x", "title: \"-x\"\n"},
      {"#x", "title: \"#x\"\n"},
      {"x ", "title: \"x \"\n"},
      {"x:", "title: \"x:\"\n"},
      {"a #b", "title: \"a #b\"\n"},
      {"a#b", "title: a#b\n"},
      {"a,b", "title: a,b\n"},
      {"", "title: \"\"\n"},
      {"a\nb", "title: \"a\\nb\"\n"},
      {"tab\there", "title: \"tab\\there\"\n"},
      {"say \"hi\" \\o/", "title: say \"hi\" \\o/\n"},
      {"\"quoted\"", "title: \"\\\"quoted\\\"\"\n"},
      {"\xC2\xA0lead", "title: \"\xC2\xA0lead\"\n"},    // U+00A0 is white space
      {"mid\xC2\xA0space", "title: mid\xC2\xA0space\n"},
      {"trail\xE3\x80\x80", "title: \"trail\xE3\x80\x80\"\n"},  // U+3000
      {"caf\xC3\xA9 \xF0\x9F\x8F\x83", "title: caf\xC3\xA9 \xF0\x9F\x8F\x83\n"},
  };
  for (const Case& c : cases) {
    // The expected line includes the key and the line break, so a stray space or a missing newline
    // fails as well.
    EXPECT_EQ(write_front_matter(front_pair_list("title", c.text)), c.line) << c.text;
  }
}

// Texts that a YAML 1.1 reader, or a looser one, would take for a boolean, null, a number, a
// timestamp or a merge key are quoted as well, in every case variant; their neighbours stay plain.
TEST(FrontMatterWrite, QuotesTextsOtherReadersWouldTakeForAnotherType) {
  // None of these texts holds a character that needs an escape, so the expected output is simply
  // the text between two quotes.
  for (const char* text :
       {"yes", "Yes", "YES", "no", "No", "on", "On", "ON", "off", "Off", "y", "Y", "n", "N", "TRUE", "NULL", "nULL",
        ".inf", ".NaN", "+inf", "-Infinity", "+nan", "0o17", "0x1F", "0X1f", "0b101", "0B1", "0x1p3", "0755", "08",
        "1:20", "10:30:00", "-1:20", "1_000", "1_000.5", "1,000", "1.2.3", "192.168.0.1", "._5", "1.5e+3",
        "2024-01-02", "2024-1-2", "2024-01-02 10:00:00", "2024-01-02T10:00:00Z", "2024-01-02t10:00:00.5+03:00",
        "2024-01-02 10:00:00 -5", "<<", "="}) {
    EXPECT_EQ(write_front_matter(front_pair_list("title", text)), fmt::format("title: \"{}\"\n", text)) << text;
    // The same text as an item of a list: the type check is the same there, so it must be quoted
    // too.
    EXPECT_EQ(yaml_scalar(text, true), fmt::format("\"{}\"", text)) << text;
  }
  // Each of these misses a typed form by a little: "2024-01" has no day, "2024-01-02 10:00" has no
  // seconds, and "inf" lacks the leading dot.
  for (const char* text : {"yesterday", "only", "Noah", "n/a", "y2k", "offline", "Nullable", "inf", "nan", "Infinity",
                           "0x", "0xZ", "1e", ".", "...", "v1.2", "1-2", "2024-01", "2024-01-02x", "2024-01-02 10:00",
                           "<<x", "==", "=x", "1:x"}) {
    EXPECT_EQ(write_front_matter(front_pair_list("title", text)), fmt::format("title: {}\n", text)) << text;
  }
}

// A pair marked as a date keeps its timestamp plain, so readers that know timestamps read the
// date; anything else it holds is quoted as usual, and the mark takes no part in comparisons.
TEST(FrontMatterWrite, APairMarkedAsADateKeepsItsTimestampPlain) {
  FrontMatter pairs;
  // The third member is the date mark. It lifts only the timestamp check in the writer; the checks
  // for indicators, escapes, booleans and numbers still run, which is why "yes" below is quoted in
  // spite of its mark.
  pairs.push_back({"date", "2026-10-11", true});
  pairs.push_back({"created", "2026-10-11T07:00:00.500+03:00", true});
  pairs.push_back({"Range", "2026-10-11/2026-10-12", true});
  pairs.push_back({"odd", "yes", true});
  // The same kind of text without the mark, to show that the mark alone decides whether a
  // timestamp is quoted.
  pairs.push_back({"Published", "2026-10-11"});
  EXPECT_EQ(write_front_matter(pairs),
            "date: 2026-10-11\ncreated: 2026-10-11T07:00:00.500+03:00\nRange: 2026-10-11/2026-10-12\nodd: \"yes\"\n"
            "Published: \"2026-10-11\"\n");
  // Plain or quoted, each date reads back as a text, since the reader does not turn timestamps
  // into a type of their own.
  EXPECT_EQ(parse_front_matter(write_front_matter(pairs)), pairs);
}

// YAML allows no character outside its printable set in a file, quoted or not: those are
// escaped, and malformed UTF-8 (which no YAML file can hold) becomes U+FFFD.
TEST(FrontMatterWrite, EscapesCharactersYamlDoesNotAllow) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Some literals are split, as in "a\x7F" "b", because a hex escape in C++ takes in every hex
  // digit that follows and b is one. For malformed input the number of U+FFFD matters: the cut-off
  // sequence E2 82 gives one, while the encoded surrogate ED A0 80 gives three, one for each byte.
  const Case cases[] = {
      {"a\x7F" "b", "\"a\\u007fb\""},
      {"a\xC2\x80" "b", "\"a\\u0080b\""},
      {"a\xC2\x84", "\"a\\u0084\""},
      {"a\xC2\x85" "b", "\"a\\u0085b\""},
      {"\xC2\x9F", "\"\\u009f\""},
      {"a\xEF\xBF\xBE" "b", "\"a\\ufffeb\""},
      {"a\xE2\x80\xA8" "b", "\"a\\u2028b\""},  // line breaks to a YAML 1.1 reader, even quoted
      {"a\xE2\x80\xA9" "b", "\"a\\u2029b\""},
      {"a\xEF\xBF\xBF", "\"a\\uffff\""},
      {"x\x01y", "\"x\\u0001y\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
      {"bom\xEF\xBB\xBF", "\"bom\xEF\xBB\xBF\""},                     // quoted, kept as it is
      {"\xC2\xA0", "\"\xC2\xA0\""},                                   // not a control character
  };
  for (const Case& c : cases) {
    // Written as outside a list or map, where the rules are loosest, so the quotes come from the
    // characters themselves and not from the flow rules.
    EXPECT_EQ(yaml_scalar(c.text, false), c.written) << c.written;
  }
}

TEST(FrontMatterWrite, WritesListsMapsNumbersAndNull) {
  // The members go in as num, json and are expected as json, num. The writer walks an object in
  // the order it holds its members, so the order by key must be in place before the writer sees
  // it.
  json::Object map_members;
  map_members.emplace_back("num", 5);
  map_members.emplace_back("json", "x");
  json::Object nested;
  // Inside a map every text is quoted at any depth, so this list is expected as ["a", "true"],
  // while a list outside a map leaves a plain.
  nested.emplace_back("list", yaml_texts_list({"a", "true"}));
  nested.emplace_back("deep", json::Value(json::Object{{"k", "v"}}));
  struct Case {
    json::Value value;
    std::string written;
  };
  // Whole numbers below 1e15 in size are written as integers, so 999999999999999 is the last one
  // without a fraction or exponent, and 1e15 already takes the float form. The cast to an integer
  // also turns -0.0 into 0. Infinity has no number to write and becomes null. In a list "a?b" is
  // quoted but a:b is not, since only the question mark is a flow character.
  const Case cases[] = {
      {3, "3"},
      {-12, "-12"},
      {2.5, "2.5"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {-0.0, "0"},
      {0.001234, "0.001234"},
      {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::infinity(), "null"},
      {true, "true"},
      {false, "false"},
      {yaml_texts_list({"a", "b"}), "[a, b]"},
      {yaml_texts_list({"a,b", "c"}), "[\"a,b\", c]"},
      {yaml_texts_list({"a?b", "a:b"}), "[\"a?b\", a:b]"},
      {yaml_texts_list({"[x]", "{y}", "true", "Fish: and chips"}), "[\"[x]\", \"{y}\", \"true\", \"Fish: and chips\"]"},
      {json::Value(json::Array{}), "[]"},
      {json::Value(json::Array{nullptr, 1, json::Value(json::Array{"x"})}), "[null, 1, [x]]"},
      {json::Value(json::Object{}), "{}"},
      {json::Value(std::move(map_members)), "{\"json\": \"x\", \"num\": 5}"},
      {json::Value(std::move(nested)), "{\"deep\": {\"k\": \"v\"}, \"list\": [\"a\", \"true\"]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yaml_value_text(c.value, false), c.written) << c.written;
  }
  // A null on its own writes nothing, which leaves a bare "due:" in a front matter. Inside a list
  // or map an empty place would be lost or misread, so the word null is written.
  EXPECT_EQ(yaml_value_text(nullptr, false), "");
  EXPECT_EQ(yaml_value_text(nullptr, true), "null");
  EXPECT_EQ(number_text(std::nan("")), "null");
}

TEST(FrontMatterWrite, WritesOneLinePerPair) {
  FrontMatter pairs;
  pairs.push_back({"title", "Fish: and chips"});
  pairs.push_back({"done", true});
  pairs.push_back({"tags", yaml_texts_list({"a", "b"})});
  // The writer puts a space after the colon first and takes it back when the value adds nothing,
  // so no line ends in a blank.
  pairs.push_back({"due", nullptr});
  // Keys are written under the stricter rules for lists and maps, so the comma forces quotes here
  // although a value "a,b" would stay plain.
  pairs.push_back({"a,b", "x"});
  // Left plain, this key would read as a number; quoted, it stays a text.
  pairs.push_back({"123", 4});
  EXPECT_EQ(write_front_matter(pairs),
            "title: \"Fish: and chips\"\ndone: true\ntags: [a, b]\ndue:\n\"a,b\": x\n\"123\": 4\n");
  EXPECT_EQ(write_front_matter({}), "");
  // Appending must keep what the string already holds, so that a caller can put the opening "---"
  // line in first.
  std::string out = "---\n";
  append_front_matter(out, front_pair_list("k", "v"));
  EXPECT_EQ(out, "---\nk: v\n");
}

// A key line that begins with "... " would end the document, and a key longer than YAML reads
// without "? " would not read at all.
TEST(FrontMatterWrite, KeysThatWouldNotReadAtTheStartOfALine) {
  EXPECT_EQ(write_front_matter(front_pair_list("... later", "x")), "\"... later\": x\n");
  // Without a space after the dots the line does not end the document, so the key stays plain.
  EXPECT_EQ(write_front_matter(front_pair_list("...x", "x")), "...x: x\n");
  // 1030 bytes is over the limit of 1024, so the key gets the explicit form and its value moves to
  // a line of its own.
  const std::string long_key(1030, 'k');
  EXPECT_EQ(write_front_matter(front_pair_list(long_key, "x")), "? " + long_key + "\n: x\n");
  EXPECT_EQ(write_front_matter(front_pair_list(long_key, nullptr)), "? " + long_key + "\n:\n");
  // Exactly 1024 bytes still fits. The limit counts bytes as written, quotes included, so a key
  // that needs quotes reaches it with a shorter text.
  const std::string longest_plain(1024, 'k');
  EXPECT_EQ(write_front_matter(front_pair_list(longest_plain, "x")), longest_plain + ": x\n");
  // The last entry puts the long key inside a map, where keys are always quoted: 1030 bytes and
  // two quotes make 1032, so it needs the explicit form there too. Its value is 1.0 because the
  // reader gives numbers as floats.
  for (const FrontMatter& pairs : {front_pair_list(long_key, "x"), front_pair_list(long_key, nullptr), front_pair_list("... later", "x"),
                                   front_pair_list("m", json::Value(json::Object{{long_key, 1.0}}))}) {
    const auto read = parse_front_matter(write_front_matter(pairs));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, pairs);
  }
}

TEST(FrontMatterRead, ResolvesPlainScalarsByTheCoreSchema) {
  struct Case {
    std::string text;
    json::Value value;
  };
  // Octal 17 is 8 + 7 = 15 and hex 1f is 16 + 15 = 31. 12345678901234567 lies above 2^53, where
  // doubles are 2 apart, and rounds to the even neighbour ending in 568. 1e400 overflows to null,
  // 1e-400 underflows to 0, and infinities stay texts. A tag other than a known one keeps "true" a
  // text. In a nested map the last of two equal keys wins, and keys that are lists or null are
  // dropped; at the top level both are errors.
  const Case cases[] = {
      {"k: yes", "yes"},
      {"k: on", "on"},
      {"k: hello world", "hello world"},
      {"k: true", true},
      {"k: FALSE", false},
      {"k: \"true\"", "true"},
      {"k: 'null'", "null"},
      {"k: !!str 5", "5"},
      {"k: !custom true", "true"},
      {"k:", nullptr},
      {"k: ~", nullptr},
      {"k: Null", nullptr},
      {"k: 3", 3.0},
      {"k: +5", 5.0},
      {"k: -007", -7.0},
      {"k: 0o17", 15.0},
      {"k: 0x1f", 31.0},
      {"k: 12345678901234567", 12345678901234568.0},
      {"k: 2.5", 2.5},
      {"k: -.5", -0.5},
      {"k: 1.", 1.0},
      {"k: 1e3", 1000.0},
      {"k: 1e400", nullptr},
      {"k: 1e-400", 0.0},
      {"k: .inf", ".inf"},
      {"k: -.Inf", "-.Inf"},
      {"k: .nan", ".nan"},
      {"k: 1_000", "1_000"},
      {"k: [a, 1, [true, ~]]", json::Value(json::Array{"a", 1.0, json::Value(json::Array{true, nullptr})})},
      {"k: {b: 1, a: 2, b: 3}", json::Value(json::Object{{"a", 2.0}, {"b", 3.0}})},
      {"k: {[x]: 1, ~: 2, 0x10: 3}", json::Value(json::Object{{"16", 3.0}})},
      {"k: a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    const auto read = parse_front_matter(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
    EXPECT_EQ(*read, front_pair_list("k", c.value)) << c.text;
  }
}

TEST(FrontMatterRead, KeysKeepTheOrderOfTheText) {
  // Keys are told apart by case, so a and A are two keys, and an empty key is allowed when quoted.
  const auto read = parse_front_matter("b: 1\na: x\nA: y\n007: n\n0x1F: h\n1.50: f\nTrue: t\n\"\": e\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  FrontMatter expected;
  expected.push_back({"b", 1.0});
  expected.push_back({"a", "x"});
  expected.push_back({"A", "y"});
  // A whole-number key takes its decimal form, so 007 becomes 7 and 0x1F becomes 31. A key with a
  // fraction keeps its spelling, as 1.50 does below, and True is lowered to true.
  expected.push_back({"7", "n"});
  expected.push_back({"31", "h"});
  expected.push_back({"1.50", "f"});
  expected.push_back({"true", "t"});
  expected.push_back({"", "e"});
  EXPECT_EQ(*read, expected);
}

TEST(FrontMatterRead, GivesNoPairsForNothing) {
  // Blank text, comments, a lone null and an empty document all count as no pairs and not as
  // errors. The last text has a list left open in its second document, which must not spoil the
  // first.
  for (const char* text : {"", "  \n\t\n", "# only a comment\n", "~\n", "null", "---\n", "a: 1\n---\nb: [\n"}) {
    const auto read = parse_front_matter(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    if (std::string_view(text).starts_with("a:")) {
      EXPECT_EQ(*read, front_pair_list("a", 1.0)) << "only the first document counts";
    } else {
      EXPECT_TRUE(read->empty()) << text;
    }
  }
}

TEST(FrontMatterRead, MessagesWordForWord) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Repeats are found on the key after it is resolved: 01 and 0x1 both become 1, and the message
  // names that form and not the spelling in the text. An alias used as a key is refused even when
  // its anchor stands on a plain number.
  const Case cases[] = {
      {"title: a\ntitle: b\n", "The key \"title\" appears twice in the frontmatter."},
      {"1: a\n\"1\": b\n", "The key \"1\" appears twice in the frontmatter."},
      {"01: a\n0x1: b\n", "The key \"1\" appears twice in the frontmatter."},
      {"- a\n", "The frontmatter must be a list of `key: value` lines."},
      {"hello\n", "The frontmatter must be a list of `key: value` lines."},
      {"'quoted'\n", "The frontmatter must be a list of `key: value` lines."},
      {"? [a]\n: b\n", "A frontmatter key is not plain text."},
      {"~: b\n", "A frontmatter key is not plain text."},
      {"a: &x 1\n*x : b\n", "A frontmatter key is not plain text."},
      {"? {a: 1}\n: b\nc: d\n", "A frontmatter key is not plain text."},
  };
  for (const Case& c : cases) {
    const auto read = parse_front_matter(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

TEST(FrontMatterRead, SyntaxErrorsAndDeepNestingAreMessages) {
  // Nesting this deep must come back as an error; a reader that called itself once per level
  // without a limit could run out of stack.
  std::string deep = "k: " + std::string(100000, '[');
  std::string deep_maps = "k: " + std::string(100000, '{');
  std::string deep_mixed = "k: ";
  // Each round opens a list and a map, so 50000 rounds give 100000 levels, in case a depth limit
  // counted only one of the two kinds.
  for (int i = 0; i < 50000; ++i) deep_mixed += "[{a: ";
  for (const std::string& text : {deep, deep_maps, deep_mixed, std::string("a: [1, 2\n"), std::string("a: b: c\n"),
                                  std::string("k: *nowhere\n"), std::string("\ta: 1\n")}) {
    const auto read = parse_front_matter(text);
    // Only the start of the text is shown, since the deep ones are 100000 characters or longer.
    ASSERT_FALSE(read.has_value()) << text.substr(0, 20);
    EXPECT_TRUE(read.error().starts_with("The frontmatter is not valid YAML: ")) << read.error();
    EXPECT_TRUE(read.error().ends_with(".")) << read.error();
    // Longer than the fixed frame alone, so some description must stand between the prefix and the
    // final full stop.
    EXPECT_GT(read.error().size(), std::string_view("The frontmatter is not valid YAML: .").size());
  }
}

// A quote that is never closed, or one or a flow list or map that runs on to a line not indented
// past the keys, would take the lines below it into one value: such a front matter is refused,
// with the line where it opens and the line it runs on to.
TEST(FrontMatterRead, AQuoteOrFlowListLeftOpenIsRefusedWithItsLine) {
  struct Case {
    std::string text;
    std::string description;
  };
  const Case cases[] = {
      {"title: \"Solaris: a novel\nAuthor: Lem\nRating: 4\n",
       "the quote at line 1, column 8 of the frontmatter is not closed before line 2"},
      {"title: 'Solaris: a novel\nAuthor: Lem\nRating: 4\n",
       "the quote at line 1, column 8 of the frontmatter is not closed before line 2"},
      {"title: Solaris\nAuthor: \"Lem\nRating: 4\n",
       "the quote at line 2, column 9 of the frontmatter is not closed before line 3"},
      {"title: Solaris\nRating: 4\nAuthor: 'Lem\n", "the quote at line 3, column 9 of the frontmatter is never closed"},
      {"title: \"Solaris\n   and more\n", "the quote at line 1, column 8 of the frontmatter is never closed"},
      {"title: \"Solaris\nAuthor: Lem\"\nRating: 4\n",
       "the quote at line 1, column 8 of the frontmatter is not closed before line 2"},
      {"title: 'it''s\nAuthor: Lem'\n", "the quote at line 1, column 8 of the frontmatter is not closed before line 2"},
      {"title: \"a \\\" b\nAuthor: Lem\n",
       "the quote at line 1, column 8 of the frontmatter is not closed before line 2"},
      {"title: !!str &t \"Solaris\nAuthor: Lem\n",
       "the quote at line 1, column 17 of the frontmatter is not closed before line 2"},
      {"  title: \"Solaris\n  Author: Lem\"\n",
       "the quote at line 1, column 10 of the frontmatter is not closed before line 2"},
      {"tags: [a, \"b\nAuthor: Lem\"]\n",
       "the quote at line 1, column 11 of the frontmatter is not closed before line 2"},
      {"Author: [Lem,\nRating: 4]\n", "the list at line 1, column 9 of the frontmatter is not closed before line 2"},
      {"Author: {a: Lem,\nRating: 4}\n", "the map at line 1, column 9 of the frontmatter is not closed before line 2"},
      {"Author: [[Lem],\n  [x,\nRating: 4]]\n",
       "the list at line 1, column 9 of the frontmatter is not closed before line 3"},
  };
  for (const Case& c : cases) {
    const auto read = parse_front_matter(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), "The frontmatter is not valid YAML: " + c.description + ".") << c.text;
  }
  // Forms the YAML library refuses by itself, in its own words.
  for (const char* text : {"title: \"Solaris", "\"title\nAuthor\": x\n", "tags: [a, b\nAuthor: Lem\n"}) {
    const auto read = parse_front_matter(text);
    ASSERT_FALSE(read.has_value()) << text;
    // Only the prefix is checked, as the rest of the message is the library's wording.
    EXPECT_TRUE(read.error().starts_with("The frontmatter is not valid YAML: ")) << read.error();
  }
}

// What YAML allows stays allowed: a quote or a flow list that runs on to indented lines, blank
// lines inside a quote, escaped quotes and line breaks, and a document that is a flow map.
TEST(FrontMatterRead, QuotesAndFlowListsOverIndentedLinesStillRead) {
  struct Case {
    std::string text;
    FrontMatter pairs;
  };
  // Inside quotes a single line break folds to a space, a blank line gives one newline, and a
  // backslash before the break joins the lines with nothing between. A quote in a comment opens
  // nothing. When the whole document is a flow map, its lines may start at the margin, since there
  // are no key lines below that it could swallow.
  const Case cases[] = {
      {"a: \"x\n  y\"\nb: 1\n", {{"a", "x y"}, {"b", 1.0}}},
      {"a: 'x\n\n y'\n", {{"a", "x\ny"}}},
      {"a: \"x\\\n  y\"\n", {{"a", "xy"}}},
      {"a: 'it''s'\nb: \"say \\\"hi\\\"\"\n", {{"a", "it's"}, {"b", "say \"hi\""}}},
      {"a: [1,\n  2]\nb: {k: v,\n   j: w}\n",
       {{"a", json::Value(json::Array{1.0, 2.0})}, {"b", json::Value(json::Object{{"j", "w"}, {"k", "v"}})}}},
      {"a: \"x\"\n# \"not a quote\n'b': '#'\n", {{"a", "x"}, {"b", "#"}}},
      {"? \"k\"\n: \"v\n w\"\n", {{"k", "v w"}}},
      {"{a: \"x\ny\",\nb: [1,\n2]}\n", {{"a", "x y"}, {"b", json::Value(json::Array{1.0, 2.0})}}},
      {"a: \"caf\xC3\xA9\" \nb: \"\xC3\xA9\n \xC3\xA9\"\n", {{"a", "caf\xC3\xA9"}, {"b", "\xC3\xA9 \xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    const auto read = parse_front_matter(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.pairs) << c.text;
  }
}

// An alias reads as null wherever it stands, so a chain of them is never expanded.
TEST(FrontMatterRead, AliasesReadAsNull) {
  const auto read = parse_front_matter("a: &x [1]\nb: *x\nc: [*x, *x]\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  FrontMatter expected;
  expected.push_back({"a", json::Value(json::Array{1.0})});
  expected.push_back({"b", nullptr});
  expected.push_back({"c", json::Value(json::Array{nullptr, nullptr})});
  EXPECT_EQ(*read, expected);

  // Each list names the one before it ten times, so expanding the last of the 40 would give 10^40
  // texts.
  std::string bomb = "a: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 40; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  const auto bombed = parse_front_matter(bomb);
  ASSERT_TRUE(bombed.has_value()) << bombed.error();
  ASSERT_EQ(bombed->size(), 40u);
  // Ten nulls, one for each alias, show that nothing was expanded.
  EXPECT_EQ(bombed->back().value, json::Value(json::Array(10, nullptr)));
}

TEST(FrontMatterRead, ManyKeysAreCheckedForRepeats) {
  std::string text;
  // Enough keys that comparing each with all earlier ones would take about 200 million
  // comparisons.
  for (int i = 0; i < 20000; ++i) text += "k" + std::to_string(i) + ": v\n";
  const auto read = parse_front_matter(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->size(), 20000u);
  // The repeated key is the last of the 20000, so the check must still hold after all the others
  // have been seen.
  const auto repeated = parse_front_matter(text + "k19999: again\n");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), "The key \"k19999\" appears twice in the frontmatter.");
}

TEST(FrontMatterValues, HelpersOnReadValues) {
  EXPECT_EQ(yaml_scalar_to_text(true), "true");
  EXPECT_EQ(yaml_scalar_to_text(false), "false");
  // Numbers are spelled as the writer spells them, so a whole float loses its fraction.
  EXPECT_EQ(yaml_scalar_to_text(3.0), "3");
  EXPECT_EQ(yaml_scalar_to_text(1e20), "1e20");
  EXPECT_EQ(yaml_scalar_to_text("x"), "x");
  EXPECT_EQ(yaml_scalar_to_text(nullptr), std::nullopt);
  EXPECT_EQ(yaml_scalar_to_text(json::Value(json::Array{"x"})), std::nullopt);
  EXPECT_EQ(yaml_scalar_to_text(json::Value(json::Object{{"a", 1}})), std::nullopt);

  EXPECT_EQ(value_as_list(nullptr), json::Array{});
  // The extra parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ(value_as_list(json::Value(json::Array{"a", "b"})), (json::Array{"a", "b"}));
  EXPECT_EQ(value_as_list("a"), json::Array{"a"});

  // Holds a signed, an unsigned and a non-finite number, and one inside a list, so that the copy
  // is checked for each kind and below the top level.
  const json::Value mixed(json::Object{{"n", 5},
                                       {"u", uint64_t{7}},
                                       {"inf", std::numeric_limits<double>::infinity()},
                                       {"list", json::Value(json::Array{-3, "t"})}});
  const json::Value copied = json_value_copy(mixed);
  EXPECT_EQ(copied.find("n")->kind(), json::Value::Kind::Float);
  EXPECT_EQ(copied.find("u")->as_float(), 7.0);
  EXPECT_TRUE(copied.find("inf")->is_null());
  EXPECT_EQ(copied.find("list")->as_array()[0].kind(), json::Value::Kind::Float);
  EXPECT_EQ(copied.find("list")->as_array()[1], json::Value("t"));

  const auto by_id = object_by_id(json::Value(json::Object{{"id", "p1"}, {"n", 2}}));
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(by_id->first, "p1");
  // The copy keeps the id member and has its numbers turned into floats, so 2 is expected as 2.0.
  EXPECT_EQ(by_id->second, json::Value(json::Object{{"id", "p1"}, {"n", 2.0}}));
  // A numeric id is refused and not turned into a text.
  EXPECT_FALSE(object_by_id(json::Value(json::Object{{"id", 1}})).has_value());
  EXPECT_FALSE(object_by_id("p1").has_value());
}

}  // namespace
}  // namespace tw::folder
