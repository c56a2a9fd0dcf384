#include "crdt/diff/text_replace.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crdt/common/fault.h"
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
