#include "crdt/diff/text_replace.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"
#include "crdt/diff/richtext_editor.h"

namespace vorn {
namespace {

// A rich-text state edited through the replacement's two calls, which it also writes down.
struct EditedText final : UnicodeTextEditor {
  StrArena arena;
  RichtextState state;
  RichtextEditor editor{state, arena, 1};
  std::vector<std::string> calls;

  explicit EditedText(std::string_view text) {
    if (!text.empty()) {
      EXPECT_TRUE(editor.insert(0, text).has_value());
    }
  }
  Status insert(std::uint64_t pos, std::string_view text) override {
    calls.push_back("insert(" + std::to_string(pos) + ", " + std::string(text) + ")");
    return editor.insert(pos, text);
  }
  Status remove(std::uint64_t pos, std::uint64_t len) override {
    calls.push_back("remove(" + std::to_string(pos) + ", " + std::to_string(len) + ")");
    return editor.remove(pos, len);
  }
  std::string text() const { return state.to_string(); }
};

std::vector<std::string> calls(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

struct ReplaceCase {
  const char* from;
  const char* to;
  std::vector<std::string> calls;
};

// Each replacement reaches its target through exactly the expected editor calls.
void expect_replacements(std::span<const ReplaceCase> cases, bool by_lines) {
  for (const ReplaceCase& c : cases) {
    EditedText t(c.from);
    const DiffStatus s = by_lines ? replace_by_line_diff(t, c.from, c.to, {}) : replace_by_char_diff(t, c.from, c.to, {});
    EXPECT_TRUE(s.has_value());
    EXPECT_EQ(t.text(), c.to) << c.from;
    EXPECT_EQ(t.calls, c.calls) << c.from << " -> " << c.to;
  }
}

TEST(TextReplace, CharacterReplacementsEditAtUnicodePositions) {
  const ReplaceCase cases[] = {
      {"hello world", "hello brave world", calls({"insert(6, brave )"})},
      {"na\u00efve", "naive", calls({"remove(2, 1)", "insert(2, i)"})},
      {"rain", "snow", calls({"insert(0, snow)", "remove(4, 4)"})},
      {"red", "blue", calls({"insert(0, blu)", "remove(3, 1)", "remove(4, 1)"})},
      // Characters above U+FFFF and multi-byte ones before an edit count one position each.
      {"\U0001F600\u00e9abc", "\U0001F600\u00e9aXbc", calls({"insert(3, X)"})},
      {"same", "same", {}},
      {"", "new", calls({"insert(0, new)"})},
      {"old", "", calls({"remove(0, 3)"})},
  };
  expect_replacements(cases, false);
}

TEST(TextReplace, CharacterHookPlacesSingleReports) {
  const std::vector<std::uint32_t> new_units = text_to_code_points("xyzw");
  struct Step {
    bool is_insert;
    std::size_t old_index, new_index, len;
  };
  struct Case {
    std::vector<Step> steps;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{{true, 2, 2, 1}}, calls({"insert(2, z)"})},
      {{{false, 1, 0, 1}}, calls({"remove(1, 1)"})},
      // An insert not beyond the deleted run lands where it was, whichever end it names.
      {{{false, 1, 0, 1}, {true, 1, 0, 1}}, calls({"remove(1, 1)", "insert(1, x)"})},
      {{{false, 1, 0, 1}, {true, 2, 0, 1}}, calls({"remove(1, 1)", "insert(1, x)"})},
      {{{true, 1, 0, 2}, {false, 2, 0, 1}}, calls({"insert(1, xy)", "remove(4, 1)"})},
  };
  for (const Case& c : cases) {
    EditedText t("abc");
    TextDiffHook hook(t, new_units);
    for (const Step& s : c.steps) {
      if (s.is_insert) hook.on_insert(s.old_index, s.new_index, s.len);
      else hook.on_delete(s.old_index, s.len);
    }
    EXPECT_EQ(t.calls, c.calls);
  }
}

TEST(TextReplace, LineReplacementsMoveWholeLines) {
  const ReplaceCase cases[] = {
      // The second lines differ ('b' against 'b\n'), so the whole line goes and comes back.
      {"a\nb", "a\nb\n", calls({"remove(2, 1)", "insert(2, b\n)"})},
      {"a\nb\n", "a\nc\nb\n", calls({"insert(2, c\n)"})},
      // A last line without a newline goes with exactly its characters.
      {"\u00e9\n\U0001F600x", "\u00e9\n", calls({"remove(2, 2)"})},
      {"one\ntwo\n", "one\ntwo\n", {}},
      {"", "x\ny", calls({"insert(0, x\ny)"})},
  };
  expect_replacements(cases, true);
}

TEST(TextReplace, LineHookPlacesSingleReportsAndRefusesGoingBack) {
  const LineForm form = LineForm::of("a\nb\n", "a\nc\nb\n");
  {
    EditedText t("a\nb\n");
    LineDiffHook hook(t, form);
    hook.on_insert(1, 1, 1);
    EXPECT_EQ(t.calls, calls({"insert(2, c\n)"}));
  }
  EditedText t("a\nb\n");
  LineDiffHook hook(t, form);
  hook.on_delete(1, 1);
  EXPECT_THROW(hook.on_delete(0, 1), Fault);
  EXPECT_THROW(hook.on_insert(2, 2, 5), Fault);
}

TEST(TextReplace, LineDiffAfterATimedOutCharacterDiffEndsAtTheTarget) {
  std::mt19937 rng(3);
  const auto random_text = [&](std::size_t lines) {
    std::string s;
    for (std::size_t i = 0; i < lines; ++i) {
      for (std::size_t k = 5 + rng() % 40; k > 0; --k) s += static_cast<char>('a' + rng() % 26);
      if (rng() % 7 == 0) s += "\u00e9\U0001F600";
      s += '\n';
    }
    return s;
  };
  const std::string from = random_text(300), to = random_text(300);
  EditedText t(from);
  TextUpdateOptions options;
  options.time_limit_ms = 1;
  ASSERT_FALSE(replace_by_char_diff(t, from, to, options).has_value());
  // Whatever the character diff applied before its time ran out stays, and the line diff starts
  // from there.
  const std::string halfway = t.text();
  EXPECT_TRUE(replace_by_line_diff(t, halfway, to, {}).has_value());
  EXPECT_EQ(t.text(), to);
}

TEST(TextReplace, EqualEndsStopAtWholeCharacters) {
  struct Case {
    const char* from;
    const char* to;
    EqualEnds ends;
  };
  const Case cases[] = {
      // \u00e9 and \u00e8 share their lead byte; \U0001F600 and \U0001F601 their first three.
      {"a\u00e9b", "a\u00e8b", {1, 1, 1}},
      {"\U0001F600x", "\U0001F601x", {0, 1, 0}},
      {"x\U0001F600", "x\U0001F601", {1, 0, 1}},
      {"\u65e5\u672c", "\u672c", {0, 3, 0}},
      {"\u00e9\u00e9", "\u00e9\u00e9\u00e9", {4, 0, 2}},
      {"abc", "abc", {3, 0, 3}},
      {"ab", "abab", {2, 0, 2}},
      {"", "x", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const EqualEnds got = equal_ends(c.from, c.to);
    EXPECT_EQ(got.prefix_bytes, c.ends.prefix_bytes) << c.from << " -> " << c.to;
    EXPECT_EQ(got.suffix_bytes, c.ends.suffix_bytes) << c.from << " -> " << c.to;
    EXPECT_EQ(got.prefix_chars, c.ends.prefix_chars) << c.from << " -> " << c.to;
  }
}

// The editor calls of a character diff over the whole texts, as the replacement made them before
// it cut the equal ends off first.
std::vector<std::string> calls_of_whole_text_diff(const std::string& from, const std::string& to, bool refined) {
  EditedText t(from);
  const std::vector<std::uint32_t> a = text_to_code_points(from), b = text_to_code_points(to);
  TextDiffHook hook(t, b);
  DiffScratch scratch = DiffScratch::for_lengths(a.size(), b.size());
  EXPECT_TRUE(diff_ranges(hook, refined, std::nullopt, a, {0, a.size()}, b, {0, b.size()}, scratch).has_value());
  return t.calls;
}

// Pieces whose bytes differ only past a shared lead byte, so that texts of them often first
// differ inside a character.
const char* const kCloseCharacters[] = {"a", "\n", "\u00e9", "\u00e8", "\u65e5", "\u6708", "\U0001F600", "\U0001F601"};

std::string close_characters(std::mt19937& rng, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kCloseCharacters[rng() % std::size(kCloseCharacters)];
  return s;
}

TEST(TextReplace, CharacterReplacementsMakeTheEditsOfTheWholeTexts) {
  std::mt19937 rng(23);
  for (int round = 0; round < 200; ++round) {
    const std::string from = close_characters(rng, rng() % 30);
    std::string to = from;
    // Edits in the middle and at both ends, or a text of its own.
    switch (round % 4) {
      case 0: to.insert(utf8_char_start(to, count_unicode_len(to) / 2), close_characters(rng, 2)); break;
      case 1: to = close_characters(rng, 3) + to; break;
      case 2: to += close_characters(rng, 1); break;
      default: to = close_characters(rng, rng() % 30);
    }
    for (bool refined : {false, true}) {
      EditedText t(from);
      TextUpdateOptions options;
      options.refined = refined;
      EXPECT_TRUE(replace_by_char_diff(t, from, to, options).has_value());
      EXPECT_EQ(t.text(), to);
      EXPECT_EQ(t.calls, calls_of_whole_text_diff(from, to, refined)) << "round " << round;
    }
  }
}

TEST(TextReplace, BoundedReplacementOfShortTextsGoesByCharacters) {
  const ReplaceCase cases[] = {
      {"hello world", "hello brave world", calls({"insert(6, brave )"})},
      {"rain", "snow", calls({"insert(0, snow)", "remove(4, 4)"})},
      {"\U0001F600\u00e9abc", "\U0001F600\u00e9aXbc", calls({"insert(3, X)"})},
      {"", "new\nlines\n", calls({"insert(0, new\nlines\n)"})},
      {"old\n", "", calls({"remove(0, 4)"})},
  };
  for (const ReplaceCase& c : cases) {
    EditedText t(c.from);
    EXPECT_EQ(replace_by_bounded_diff(t, c.from, c.to, {}), ReplaceWay::Characters) << c.from;
    EXPECT_EQ(t.text(), c.to);
    EXPECT_EQ(t.calls, c.calls) << c.from << " -> " << c.to;
  }
}

// `lines` numbered lines of words with accented letters, about 60 bytes each.
std::string numbered_lines(int lines, std::string_view word) {
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "line " + std::to_string(i) + " " + std::string(word) + " caf\u00e9 na\u00efve \u65e5\u672c and more words\n";
  return s;
}

TEST(TextReplace, BoundedReplacementOfALongTextEditsOnlyInsideTheChangedLines) {
  const std::string from = numbered_lines(3000, "stone");
  std::string to = from;
  // One word changed near the start, a line put in the middle and one near the end taken out.
  const auto line_start = [&](const std::string& s, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = s.find('\n', at) + 1;
    return at;
  };
  to.replace(to.find("stone", line_start(to, 10)), 5, "st\u00f8ne");
  to.insert(line_start(to, 1500), "a new line in the middle \u2014 with a dash\n");
  const std::size_t gone = line_start(to, 2990);
  to.erase(gone, line_start(to, 2991) - gone);
  EditedText t(from);
  EXPECT_EQ(replace_by_bounded_diff(t, from, to, {}), ReplaceWay::Lines);
  EXPECT_EQ(t.text(), to);
  // The changed word by its characters, the new line and the old one whole.
  const std::uint64_t word_at = count_unicode_len(std::string_view(to).substr(0, to.find("st\u00f8ne"))) + 2;
  const std::uint64_t new_line_at = count_unicode_len(std::string_view(to).substr(0, line_start(to, 1500)));
  const std::uint64_t gone_at = count_unicode_len(std::string_view(to).substr(0, gone));
  const std::uint64_t gone_len = count_unicode_len(std::string_view(from).substr(line_start(from, 2989), line_start(from, 2990) - line_start(from, 2989)));
  EXPECT_EQ(t.calls, calls({("remove(" + std::to_string(word_at) + ", 1)").c_str(),
                            ("insert(" + std::to_string(word_at) + ", \u00f8)").c_str(),
                            ("insert(" + std::to_string(new_line_at) + ", a new line in the middle \u2014 with a dash\n)").c_str(),
                            ("remove(" + std::to_string(gone_at) + ", " + std::to_string(gone_len) + ")").c_str()}));
}

TEST(TextReplace, BoundedReplacementReplacesRunsThatShareLittleWhole) {
  // Paragraphs of their own between blank lines that both texts have.
  std::string from, to;
  for (int i = 0; i < 400; ++i) {
    from += "old paragraph " + std::to_string(i) + " about \u00e9t\u00e9\nwith a second line\n\n";
    to += "Nouveau texte " + std::to_string(i * 7) + " sur l'hiver\u2014\n\n";
  }
  EditedText t(from);
  EXPECT_EQ(replace_by_bounded_diff(t, from, to, {}), ReplaceWay::Lines);
  EXPECT_EQ(t.text(), to);
  // Each paragraph goes and its successor comes in whole: two calls each, the blank lines stay.
  ASSERT_EQ(t.calls.size(), 800u);
  EXPECT_EQ(t.calls[0], "remove(0, " + std::to_string(count_unicode_len("old paragraph 0 about \u00e9t\u00e9\nwith a second line\n")) + ")");
  EXPECT_EQ(t.calls[1], "insert(0, Nouveau texte 0 sur l'hiver\u2014\n)");
}

TEST(TextReplace, BoundedReplacementsReachTheirTargets) {
  std::mt19937 rng(29);
  const char* lines[] = {"\n", "a\n", "same line\n", "caf\u00e9\n", "\U0001F600 \u65e5\u672c\n", "x"};
  const auto make = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += rng() % 3 == 0 ? close_characters(rng, 1 + rng() % 40) + "\n" : lines[rng() % std::size(lines)];
    return s;
  };
  for (int round = 0; round < 24; ++round) {
    // Short texts and texts long enough to go by lines.
    const std::size_t n = round % 2 == 0 ? rng() % 20 : 600 + rng() % 600;
    const std::string from = make(n);
    std::string to = round % 4 < 2 ? make(n) : from;
    if (round % 4 >= 2) {
      for (int k = 0; k < 30 && !to.empty(); ++k) {
        const std::size_t at = utf8_char_start(to, rng() % count_unicode_len(to));
        to.insert(at, close_characters(rng, 1 + rng() % 3));
      }
    }
    for (std::optional<double> limit : {std::optional<double>(), std::optional<double>(0.0)}) {
      EditedText t(from);
      replace_by_bounded_diff(t, from, to, {limit, true});
      EXPECT_EQ(t.text(), to) << "round " << round;
    }
  }
}

TEST(TextReplace, RandomReplacementsReachTheirTargets) {
  std::mt19937 rng(11);
  const char* pieces[] = {"a", "b", "\n", "\u00e9", "\U0001F600", "ab\n"};
  const auto make = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    const std::string from = make(rng() % 40), to = make(rng() % 40);
    for (bool lines : {false, true}) {
      for (bool refined : {false, true}) {
        EditedText t(from);
        TextUpdateOptions options;
        options.refined = refined;
        const DiffStatus s = lines ? replace_by_line_diff(t, from, to, options) : replace_by_char_diff(t, from, to, options);
        EXPECT_TRUE(s.has_value());
        EXPECT_EQ(t.text(), to) << "round " << round << " lines " << lines << " refined " << refined;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
