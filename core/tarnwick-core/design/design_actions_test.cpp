/*
 * Covers the walk that finds entry-changing actions, the condition and event checks, the guard on
 * writes and the stripping of looks. Designs are written as JSON text and parsed by design_json.
 * The checks are compared by their whole problem list, the guard by its code, message and fix. The
 * guard's cases are mostly variants of one stored design, each changed in one respect, so that a
 * row shows which of the guard's two comparisons refuses it.
 */
#include "core/tarnwick-core/design/design_actions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/design/design_test_support.h"

namespace tw::core::design {
namespace {

using design_test::design_json;

// Spelled out in the order the messages use, so a name added, renamed or moved in the lists of the
// checks makes the rows below fail.
constexpr std::string_view kEvents = "click, longPress, change, valueChange, hover, appear, open";
constexpr std::string_view kActions = "play, toast, open, set, addTag, timer";
constexpr std::string_view kShortExpression = "A condition is a short expression, like \"@Done == true\".";
constexpr std::string_view kActionText = "The action's text is too long or holds a link or markup.";

// The source names `rules` first, but the paths come back with `on`, then `parts`, then `rules`,
// because members are walked in key order and not as written.
TEST(EntryActions, AreCollectedInWalkOrderWithTheirPaths) {
  // `play` alone is not collected, so the first `click` action leaves no path. The object held by
  // `set` has an `addTag` member of its own and is therefore found a second time, as an action at
  // `on.open[0].set`.
  const json::Value design = design_json(R"({
      "rules": [{"if": "@a", "parts": {"x": {"on": {"click": [{"set": {"p": 1}, "timer": 3}]}}}}],
      "on": {"click": [{"play": "x"}, {"addTag": "t", "inner": {"timer": 1}}]},
      "parts": {"feed.card": {"on": {"open": [{"set": {"addTag": 2}}]}}}
    })");
  std::vector<EntryAction> found;
  // The entries point into `design`, which is why it is kept in a variable: `found[1].action` is
  // read further down.
  collect_entry_actions(design, "", found);
  std::vector<std::string> paths;
  for (const EntryAction& a : found) paths.push_back(a.path);
  // An object before what it holds (once, however many of the three keys it has), keys in byte order.
  EXPECT_EQ(paths, (std::vector<std::string>{"on.click[1]", "on.click[1].inner", "parts.feed.card.on.open[0]",
                                              "parts.feed.card.on.open[0].set", "rules[0].parts.x.on.click[0]"}));
  EXPECT_EQ(*found[1].action, design_json(R"({"timer": 1})"));

  std::vector<EntryAction> top;
  // The parsed JSON is not kept here, so only the size and the paths of `top` are read, not its
  // `action` pointers. The start path `p` becomes the prefix, and the text and the number in the
  // list are passed over.
  collect_entry_actions(design_json(R"([{"set": 1}, "x", 3])"), "p", top);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].path, "p[0]");
  // The call appends and does not clear, so the new entry is at index 1, behind the one from the
  // call before. The root object itself is the action, and its path is the empty start path.
  collect_entry_actions(design_json(R"({"set": 1})"), "", top);
  EXPECT_EQ(top[1].path, "");
}

TEST(DesignConditions, ExpressionOrFilter) {
  struct Case {
    std::optional<std::string> json;  // absent: the member is missing
    bool required;
    std::optional<std::string_view> message;
  };
  // The wrapping `{"a":"` and `"}` take 6 and 2 bytes, so 1992 letters make exactly 2000 and one
  // more letter crosses the limit. The text is already compact, so writing it out again does not
  // change its length.
  std::string filter_2000 = "{\"a\":\"" + std::string(2000 - 8, 'x') + "\"}";
  std::string filter_2001 = "{\"a\":\"" + std::string(2001 - 8, 'x') + "\"}";
  // The first two rows differ only in `required`, and the third shows that a JSON null is not the
  // same as a missing member. The blank text is refused only because it is trimmed first. `DATA:x`
  // counts as a link in capitals too, but the bare word `data` does not.
  const Case cases[] = {
      {std::nullopt, true, "A rule needs an \"if\", like \"@Done == true\"."},
      {std::nullopt, false, std::nullopt},
      {"null", false, "A condition is an expression (text) or a filter (object)."},
      {"true", true, "A condition is an expression (text) or a filter (object)."},
      {"[]", true, "A condition is an expression (text) or a filter (object)."},
      {"3", true, "A condition is an expression (text) or a filter (object)."},
      {"\"@Done == true\"", true, std::nullopt},
      {"\"" + std::string(500, 'a') + "\"", true, std::nullopt},
      {"\"" + std::string(501, 'a') + "\"", true, kShortExpression},
      {"\" \\t \"", true, kShortExpression},
      {"\"@Title == '<b>'\"", true, kShortExpression},
      {"\"@Link == 'DATA:x'\"", true, kShortExpression},
      {"\"@Note contains 'data'\"", true, std::nullopt},
      {filter_2000, true, std::nullopt},
      {filter_2001, true, "The condition is too long."},
  };
  for (const Case& c : cases) {
    DesignProblems problems;
    // The optional keeps the parsed value alive during the call and, when empty, turns into the
    // null pointer that stands for a missing member.
    std::optional<json::Value> value;
    if (c.json) value = design_json(*c.json);
    check_design_condition(value ? &*value : nullptr, "rules[2].if", c.required, problems);
    if (c.message) {
      EXPECT_EQ(problems, (DesignProblems{{std::nullopt, "rules[2].if", std::string(*c.message)}})) << c.json.value_or("-");
    } else {
      EXPECT_TRUE(problems.empty()) << c.json.value_or("-");
    }
  }
}

TEST(DesignEvents, EveryProblemOfAnOnObject) {
  // `expected` is the whole list, in the order the check appends, and is empty where the events
  // must pass.
  struct Case {
    std::string json;
    DesignProblems expected;
  };
  // 100 and 50 one-byte letters and 50 two-byte ones make 200 characters in 250 bytes. The row
  // passes only because the limit counts characters; the next text has 201 of both and is refused.
  // The outer quotes belong to the JSON.
  const std::string text_200 = "\"" + std::string(100, 'a') + std::string(50, 'b') + [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\xC3\xA9";  // two bytes, one character
    return s;
  }() + "\"";
  const std::string text_201 = "\"" + std::string(201, 'a') + "\"";
  // One action can break several rules, and the rows fix their order: first the count of things,
  // then the members by key, last the condition. `{"if": 5}` therefore gives a problem for doing
  // nothing and one for the condition. An unknown event is reported alone, since its actions are
  // not looked at.
  const Case cases[] = {
      {"[]", {{std::nullopt, "on", "on is an object of events."}}},
      {"{}", {}},
      {R"({"Click": [{"play": 1}]})", {{std::nullopt, "on.Click", "\"Click\" is not an event (" + std::string(kEvents) + ")."}}},
      {R"({"click": {"play": "x"}})", {{std::nullopt, "on.click", "An event holds a list of actions."}}},
      {R"({"click": [{}]})", {{std::nullopt, "on.click[0]", "An action does one thing: " + std::string(kActions) + "."}}},
      {R"({"click": ["x", 3]})",
       {{std::nullopt, "on.click[0]", "An action is an object, like { \"play\": \"confetti\" }."},
        {std::nullopt, "on.click[1]", "An action is an object, like { \"play\": \"confetti\" }."}}},
      {R"({"click": [{"if": 5}]})",
       {{std::nullopt, "on.click[0]", "An action does one thing: " + std::string(kActions) + "."},
        {std::nullopt, "on.click[0].if", "A condition is an expression (text) or a filter (object)."}}},
      {R"({"hover": [{"play": "<i>", "toast": "https://x"}]})",
       {{std::nullopt, "on.hover[0]", "An action does one thing: " + std::string(kActions) + "."},
        {std::nullopt, "on.hover[0].play", std::string(kActionText)},
        {std::nullopt, "on.hover[0].toast", std::string(kActionText)}}},
      {R"({"open": [{"explode": "<b>"}]})",
       {{std::nullopt, "on.open[0].explode", "A design cannot do \"explode\". It can " + std::string(kActions) + "."},
        {std::nullopt, "on.open[0].explode", std::string(kActionText)}}},
      {"{\"click\": [{\"toast\": " + text_200 + "}]}", {}},
      {"{\"click\": [{\"toast\": " + text_201 + "}]}", {{std::nullopt, "on.click[0].toast", std::string(kActionText)}}},
      {R"({"click": [{"toast": "go to JavaScript:x"}]})", {{std::nullopt, "on.click[0].toast", std::string(kActionText)}}},
      {R"({"click": [{"toast": "", "if": "@Done == true"}], "appear": [{"set": {"p": 1}}]})", {}},
  };
  for (const Case& c : cases) {
    DesignProblems problems;
    check_design_events(design_json(c.json), "on", problems);
    EXPECT_EQ(problems, c.expected) << c.json;
  }
  // The same check serves a part's events; only the path given changes, and it must lead the
  // reported one.
  DesignProblems part_problems;
  check_design_events(design_json(R"({"tap": []})"), "parts.feed.card.on", part_problems);
  ASSERT_EQ(part_problems.size(), 1u);
  EXPECT_EQ(part_problems[0].path, "parts.feed.card.on.tap");
}

// Without `stored` the guard gets a null pointer, as for a key under which nothing was saved.
// Without `refused_at` the write must go through.
struct GuardCase {
  std::string_view name;
  bool person;
  std::string_view key;
  std::string new_design;
  std::optional<std::string> stored;
  std::optional<std::string_view> refused_at;  // path of the new action, or "" for the looks refusal
};

TEST(DesignActionGuard, OnlyThePersonAddsEntryChangingActions) {
  // The stored design for most rows. The texts below repeat it with one kind of change each, so
  // compare them with this one first when a row fails.
  const std::string with_set = R"({"kind":"look","css":"a{}","tokens":{"color-a":"red"},
      "rules":[{"if":"@A","parts":{"card":{"style":{"color":"red"}}}}],
      "parts":{"card":{"on":{"click":[{"set":{"p":"x"}}]}}}})";
  // The css, the token and the style inside a rule differ, and all three are stripped before the
  // comparison, so nothing is left to refuse.
  const std::string css_and_tokens_changed = R"({"kind":"look","css":"b{}","tokens":{"color-a":"blue"},
      "rules":[{"if":"@A","parts":{"card":{"style":{"color":"blue"}}}}],
      "parts":{"card":{"on":{"click":[{"set":{"p":"x"}}]}}}})";
  // Only the rule's condition goes from `@A` to `@B`. A condition is not a look, although it
  // decides when the looks apply.
  const std::string if_changed = R"({"kind":"look","css":"a{}","tokens":{"color-a":"red"},
      "rules":[{"if":"@B","parts":{"card":{"style":{"color":"red"}}}}],
      "parts":{"card":{"on":{"click":[{"set":{"p":"x"}}]}}}})";
  // The `set` action is untouched, so no new action is found. The added `open` event is refused by
  // the second comparison, because nothing inside `on` is stripped.
  const std::string style_in_on_changed = R"({"kind":"look","css":"a{}","tokens":{"color-a":"red"},
      "rules":[{"if":"@A","parts":{"card":{"style":{"color":"red"}}}}],
      "parts":{"card":{"on":{"click":[{"set":{"p":"x"}}],"open":[{"play":"x","style":{"a":1}}]}}}})";
  // With the list of actions empty there is nothing for the search for new actions to find; the
  // difference shows only when the stripped designs are compared.
  const std::string actions_removed = R"({"kind":"look","css":"a{}","tokens":{"color-a":"red"},
      "rules":[{"if":"@A","parts":{"card":{"style":{"color":"red"}}}}],
      "parts":{"card":{"on":{"click":[]}}}})";
  // The action is equal to the stored one, but the `play` before it moves it from `click[0]` to
  // `click[1]`, and at that path nothing is stored.
  const std::string action_moved = R"({"kind":"look","css":"a{}","tokens":{"color-a":"red"},
      "rules":[{"if":"@A","parts":{"card":{"style":{"color":"red"}}}}],
      "parts":{"card":{"on":{"click":[{"play":"x"},{"set":{"p":"x"}}]}}}})";
  // Here the path matches and the content does not, so the action counts as new at its old place.
  const std::string action_changed = R"({"kind":"look","css":"a{}","tokens":{"color-a":"red"},
      "rules":[{"if":"@A","parts":{"card":{"style":{"color":"red"}}}}],
      "parts":{"card":{"on":{"click":[{"set":{"p":"y"}}]}}}})";
  const std::string plain = R"({"kind":"look","on":{"click":[{"play":"confetti"}]}})";
  // The timer sits in a list under `base`, outside any `on`, and is found all the same, at
  // `base.x[1]`, because the walk does not ask where an object stands.
  const std::string deep_timer = R"({"kind":"look","base":{"x":[1,{"timer":5}]}})";
  // Two actions at one path: a member named "" sits at its parent's path, and a key holding "."
  // spells a deeper one.
  const std::string root_path = R"({"addTag":3,"":{"addTag":{}}})";
  // Both objects get the path `a.b`, one through nesting and one through the dot in its key.
  // Looking at only one stored action per path would refuse this design even when it is unchanged.
  const std::string shared_path = R"({"kind":"look","a":{"b":{"addTag":1}},"a.b":{"addTag":2}})";
  // The new `{"addTag": 1}` finds its equal among the two stored at `a.b`; the `{"addTag": 3}` is
  // equal to neither and is refused there.
  const std::string shared_path_changed = R"({"kind":"look","a":{"b":{"addTag":1}},"a.b":{"addTag":3}})";

  // The last three rows reuse the timer design that is refused in the second row, so only the key
  // can be the reason they pass.
  const GuardCase cases[] = {
      {"the person adds a timer", true, "Design/d1", deep_timer, std::nullopt, std::nullopt},
      {"an AI adds a timer anywhere", false, "Design/d1", deep_timer, std::nullopt, "base.x[1]"},
      {"an AI writes a new design without such actions", false, "Design/d1", plain, std::nullopt, std::nullopt},
      {"an AI adds one to a stored design", false, "Design/d1", with_set, plain, "parts.card.on.click[0]"},
      {"an AI changes only css, tokens and styles", false, "Design/d1", css_and_tokens_changed, with_set, std::nullopt},
      {"an AI changes a rule's if", false, "Design/d1", if_changed, with_set, ""},
      {"an AI changes a style inside on", false, "Design/d1", style_in_on_changed, with_set, ""},
      {"an AI removes every such action", false, "Design/d1", actions_removed, with_set, ""},
      {"an AI moves the action", false, "Design/d1", action_moved, with_set, "parts.card.on.click[1]"},
      {"an AI changes the action", false, "Design/d1", action_changed, with_set, "parts.card.on.click[0]"},
      {"an AI keeps everything", false, "Design/d1", with_set, with_set, std::nullopt},
      {"an AI keeps two actions at the root's path", false, "Design/d1", root_path, root_path, std::nullopt},
      {"an AI keeps two actions that share a path", false, "Design/d1", shared_path, shared_path, std::nullopt},
      {"an AI changes one of two actions that share a path", false, "Design/d1", shared_path_changed, shared_path,
       "a.b"},
      {"the options are never refused here", false, "designOptions", deep_timer, std::nullopt, std::nullopt},
      {"nor any other key", false, "Designs/d1", deep_timer, std::nullopt, std::nullopt},
      {"nor a short key", false, "Design", deep_timer, std::nullopt, std::nullopt},
  };
  for (const GuardCase& c : cases) {
    const json::Value new_design = design_json(c.new_design);
    std::optional<json::Value> stored;
    if (c.stored) stored = design_json(*c.stored);
    const Result<void> result = check_design_actions(c.person, c.key, new_design, stored ? &*stored : nullptr);
    if (!c.refused_at) {
      // GoogleTest evaluates the streamed text only when the expectation fails, so the error is
      // read only when there is one.
      EXPECT_TRUE(result) << c.name << ": " << result.error().text();
      continue;
    }
    // ASSERT stops the test here, because the lines below read an error that a successful result
    // does not have.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, ErrorCode::NotAllowed) << c.name;
    // The key is written into both messages, so a row that expects a refusal has to use
    // `Design/d1`.
    const std::string expected =
        c.refused_at->empty()
            ? "Design \"Design/d1\" was not saved: only you can change more than the looks (style, states, css, tokens, "
              "background) of a design with actions that change entries."
            : "Design \"Design/d1\" was not saved: only you can add actions that change entries or start a timer (at " +
                  std::string(*c.refused_at) + ").";
    EXPECT_EQ(result.error().message, expected) << c.name;
    EXPECT_EQ(result.error().fix,
              "Leave out set, addTag and timer, or leave the design where it is. The person can change them in "
              "Settings → Designs.")
        << c.name;
  }
}

TEST(DesignActionGuard, StripLooksKeepsActionsAndEverythingInsideOn) {
  // The `style` with `b` stays because it is inside `on`, and the `css` in `list` because its
  // object also has a `set`, though it is outside any `on`. `background` is dropped while it holds
  // null: the member's name decides, not its value.
  const json::Value stripped = strip_looks(design_json(R"({
      "css": "x", "tokens": {}, "name": "n",
      "parts": {"card": {"style": {"a": 1}, "states": {}, "background": null,
                         "on": {"click": [{"play": "x", "style": {"b": 2}}]}}},
      "rules": [{"if": "@A", "parts": {"c": {"style": {}, "x": 1}}}],
      "list": [{"set": 1, "css": "kept"}]
    })"),
                                            false);
  // Objects that lost members stay in place, so `c` is still there with only `x`. A part that
  // gains or loses more than looks would therefore still differ.
  EXPECT_EQ(stripped, design_json(R"({
      "name": "n",
      "parts": {"card": {"on": {"click": [{"play": "x", "style": {"b": 2}}]}}},
      "rules": [{"if": "@A", "parts": {"c": {"x": 1}}}],
      "list": [{"set": 1, "css": "kept"}]
    })"));
}

}  // namespace
}  // namespace tw::core::design
