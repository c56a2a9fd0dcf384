/*
 * Runs whole CSS texts through check_css_text and compares the complete list of problems, so that
 * wording, line and order are all fixed at once. Most tests are tables of cases run in a loop:
 * css_problems makes the call and css_found writes out the expected list. The tables cover looks
 * and skins with Free CSS off; a test of its own turns it on. The last test nests blocks up to the
 * size limit.
 */
#include "core/tarnwick-core/design/css_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/design/design_test_support.h"

namespace tw::core::design {
namespace {

struct Found {
  uint32_t line;
  std::string message;
};

DesignProblems css_found(std::initializer_list<Found> found) {
  DesignProblems out;
  for (const Found& f : found) out.push_back(DesignProblem{f.line, "css", f.message});
  return out;
}

// Starts from an empty list on each call, so no case sees the problems of another. The defaults
// are the strictest setting, a look without Free CSS; the table loops pass only the first two
// arguments, so free_css is false in all of them.
DesignProblems css_problems(std::string_view css, bool is_skin = false, bool free_css = false) {
  DesignProblems problems;
  check_css_text(css, is_skin, free_css, problems);
  return problems;
}

// Expected once for each block still open when the text ends, at the line of that end and not
// where the block began.
constexpr std::string_view kUnclosed = "A { is not closed with }.";
constexpr std::string_view kStray = "There is a } with no { before it.";
constexpr std::string_view kNeedsBlock = "A rule needs a selector and a { … } block.";
constexpr std::string_view kNested = "Rules inside rules are not allowed. Write each rule on its own.";
constexpr std::string_view kKeyframe = "A keyframe is from, to or a percentage like 50%.";
constexpr std::string_view kAnimationName =
    "An animation name starts with a letter and has only letters, digits, - and _.";
constexpr std::string_view kPseudoFlow =
    "::before and ::after cannot be taken out of the flow (absolute, sticky) in a look: a design must not lay a box "
    "over the app. Use it inside a skin.";
// Unlike the look-only limits, this one is expected in skins, under Free CSS and inside a keyframe
// too.
constexpr std::string_view kFixed = "position: fixed is not allowed: a design must stay inside its own box.";
constexpr std::string_view kMediaRefused = "@media is not allowed. You can use @media, @container, @supports and @keyframes.";
// Accepted in looks and skins alike, so a case built on it reports only what its block or the text
// around it does wrong.
constexpr std::string_view kCard = "[data-part~=\"feed.card\"]";

struct CssCase {
  std::string css;
  bool is_skin;
  DesignProblems expected;
};

// Keeps the rule on one line, so line numbers in the cases stay easy to count. It must end in
// exactly " }": the unclosed-block case in BlocksAndStatements cuts off those two characters.
std::string card(std::string_view block) { return std::string(kCard) + " { " + std::string(block) + " }"; }

TEST(CssTextCheck, CommentsAndBannedCharacters) {
  const CssCase cases[] = {
      {"/* never closed\n a { }", false, css_found({{1, "A comment is not closed with */."}})},
      // Reported at the last byte before the comment: one that opens a line is on the line before.
      {card("") + "\n/* open", false, css_found({{1, "A comment is not closed with */."}})},
      {card("") + "\n x /*/ open", false, css_found({{2, "A comment is not closed with */."}})},  // "/*/" opens only
      {card("/* a \\ b */ color: red"), false, {}},
      {card("color: red") + "\n a\\62 {}", false,
       css_found({{2, "Backslashes are not allowed in CSS. Write the plain characters."}})},
      {"a < b {}\n\\", false,
       css_found({{2, "Backslashes are not allowed in CSS. Write the plain characters."},
                  {1, "The < sign is not allowed in CSS. Use max-width and min-width in @media."}})},
      // A comment over three lines keeps its lines: the stray } is on line 4 as the person sees it.
      {"/* one\ntwo\nthree */\n}", false, css_found({{4, std::string(kStray)}})},
      // A character of several bytes inside a comment becomes one blank.
      {"/* \xC3\xA9\xE2\x82\xAC */ }", false, css_found({{1, std::string(kStray)}})},
  };
  for (const CssCase& c : cases) EXPECT_EQ(css_problems(c.css, c.is_skin), c.expected) << c.css;
}

TEST(CssTextCheck, BlocksAndStatements) {
  // Selectors in a comma list are judged one by one, so one list can give two problems. The comma
  // inside :not() does not split the list; it reaches the selector check and is refused there as a
  // character. Texts quoted in messages are cut: a selector of 71 characters to 60, a declaration
  // of 50 to 40.
  const CssCase cases[] = {
      {card("color: red; background: url(asset:x)"), false, {}},
      {"}", false, css_found({{1, std::string(kStray)}})},
      {"@media (min-width: 10px) {\n" + card("") + "\n}\n}", false, css_found({{4, std::string(kStray)}})},
      {card("color: red").substr(0, card("color: red").size() - 2), false, css_found({{1, std::string(kUnclosed)}})},
      {"@media (min-width: 1px) {\n" + std::string(kCard) + " { color: red", false,
       css_found({{2, std::string(kUnclosed)}, {2, std::string(kUnclosed)}})},
      {std::string(kCard) + " {\n color: red;\n [data-part~=\"tag\"] { x: y }\n margin: url(http://x);\n}", false,
       css_found({{2, std::string(kNested)},
                  {3, "url() may only name an uploaded file, like url(asset:abc123). Web addresses are not allowed."}})},
      {card("") + "\n;\n" + card(""), false, css_found({{2, std::string(kNeedsBlock)}})},
      {"a b", false, css_found({{1, std::string(kNeedsBlock)}})},
      {"{ color: red }", false, css_found({{1, "A selector is empty. (in \"\")"}})},
      {"div, " + std::string(kCard) + ", .x { }", false,
       css_found({{1, "Element names are not allowed here. Use name tags like [data-part~=\"card\"]. (in \"div\")"},
                  {1, "Classes are not allowed here. Use name tags like [data-part~=\"card\"], or turn on Free CSS. (in \".x\")"}})},
      {"div, .x, span > b { }", true, {}},
      // Commas inside brackets, parentheses and quotes do not split selectors.
      {"[data-part~=\"feed,card\"] { }", false,
       css_found({{1, "Unknown name tag `feed,card`. Design mode shows the tag of any piece. (in \"[data-part~=\"feed,card\"]\")"}})},
      {std::string(kCard) + ":not([data-state~=\"a\"], [data-state~=\"b\"]) { }", false,
       css_found({{1, "\",\" is not allowed in a selector. (in \"" +
                          (std::string(kCard) + ":not([data-state~=\"a\"], [data-state~=\"b\"])").substr(0, 60) + "\")"}})},
      // The selector in the message is cut to 60 characters.
      {"#" + std::string(70, 'a') + " { }", false,
       css_found({{1, "Ids (#…) are not allowed. Use name tags like [data-part~=\"card\"]. (in \"#" + std::string(59, 'a') + "\")"}})},
      // A declaration on its own line carries the line of the { or ; before it.
      {std::string(kCard) + " {\n nocolon\n}", false, css_found({{1, "\"nocolon\" is not a property: value pair."}})},
      {std::string(kCard) + " { nocolon\n}", false, css_found({{1, "\"nocolon\" is not a property: value pair."}})},
      {std::string(kCard) + " { color: red;\n" + std::string(50, 'x') + "\n}", false,
       css_found({{1, "\"" + std::string(40, 'x') + "\" is not a property: value pair."}})},
  };
  for (const CssCase& c : cases) EXPECT_EQ(css_problems(c.css, c.is_skin), c.expected) << c.css;
}

// Name and value are checked separately, so "behavior: url(x)" gives two problems. A ; inside
// quotes or parentheses does not end a declaration: "url(asset:a;b)" is one bad url(), without a
// second problem for "b)". An unclosed quote swallows the } after it, so the block counts as
// unclosed as well.
TEST(CssTextCheck, Declarations) {
  // Theme values are accepted by a prefix that includes its last hyphen: "--font-" passes with
  // nothing behind it, "--colorx" fails. The double space in one message is the empty name of ":
  // red".
  const CssCase cases[] = {
      {card("position: absolute"), false, {}},
      {std::string(kCard) + "::before { position: absolute }", false, css_found({{1, std::string(kPseudoFlow)}})},
      {std::string(kCard) + "::after { position : Sticky !important }", false, css_found({{1, std::string(kPseudoFlow)}})},
      {std::string(kCard) + "::before { position: absolute }", true, {}},
      {std::string(kCard) + " { position: ABSOLUTE !important }", false, {}},
      {card("position: fixed !important"), false, css_found({{1, std::string(kFixed)}})},
      {card("position: fixed !important"), true, css_found({{1, std::string(kFixed)}})},
      {card("pointer-events: none"), false,
       css_found({{1, "pointer-events cannot be set in a look: a design must not lay a see-through-to-clicks box over "
                      "the app. Use it inside a skin."}})},
      {card("pointer-events: none"), true, {}},
      {card("--tw-gap: 1px; --color-accent: red; --font-: x; --motion-fast: 1s"), false, {}},
      {card("--abcdefg: 1; --ab: 2; --colorx: 3"), false,
       css_found({{1, "--abcdefg is not a theme value you can set."},
                  {1, "--ab is not a theme value you can set."},
                  {1, "--colorx is not a theme value you can set."}})},
      {card("-webkit-line-clamp: 2; COLOR: red"), false, {}},
      {card("behavior: url(x); a_b: 1; 9x: 1; ---: 1; -: 1; x-binding: 1; : red"), false,
       css_found({{1, "The property behavior is not allowed."},
                  {1, "url() may only name an uploaded file, like url(asset:abc123). Web addresses are not allowed."},
                  {1, "The property a_b is not allowed."},
                  {1, "The property 9x is not allowed."},
                  {1, "The property --- is not allowed."},
                  {1, "The property - is not allowed."},
                  {1, "The property x-binding is not allowed."},
                  {1, "The property  is not allowed."}})},
      {card("color: \"red"), false, css_found({{1, "A quote is not closed."}, {1, std::string(kUnclosed)}})},
      {std::string(kCard) + " { content: \"a\n\" }", false,
       css_found({{1, "A quote is not closed."}, {2, std::string(kUnclosed)}})},
      {card("content: \"a;}\"; color: red"), false, {}},
      {card("background: url(asset:a;b)"), false,
       css_found({{1, "url() may only name an uploaded file, like url(asset:abc123). Web addresses are not allowed."}})},
  };
  for (const CssCase& c : cases) EXPECT_EQ(css_problems(c.css, c.is_skin), c.expected) << c.css;
}

// Names of @ rules match in any letter case, while a capital FROM is refused as a keyframe. A bad
// animation name does not stop the check of the block: the 9spin case still reports its keyframes
// and the fixed position.
TEST(CssTextCheck, AtRules) {
  const CssCase cases[] = {
      {"@media (min-width: 600px) { @supports (display: grid) { @container (width > 1px) { " + card("color: red") +
           " } } }",
       false, {}},
      {"@media (x: \";\") { }", false, css_found({{1, "The condition of @media is not written in a way we accept."}})},
      {"@media screen;", false, css_found({{1, std::string(kMediaRefused)}})},
      {"@IMPORT url(x);", false, css_found({{1, "@import is not allowed: a design cannot load anything from outside."}})},
      {"@font-face { src: url(http://x) }", false,
       css_found({{1, "@font-face is not allowed. Upload a font and pick it in the theme."}})},
      {"@page { } @ x { }", false,
       css_found({{1, "@page is not allowed. You can use @media, @container, @supports and @keyframes."},
                  {1, "@ is not allowed. You can use @media, @container, @supports and @keyframes."}})},
      {"@keyframes spin { from { opacity: 0 } 50%, 100% { opacity: 1 } }", false, {}},
      {"@keyframes 9spin { FROM { opacity: 0 } 101% { opacity: 1 } to { position: fixed } }", false,
       css_found({{1, std::string(kAnimationName)}, {1, std::string(kKeyframe)}, {1, std::string(kKeyframe)},
                  {1, std::string(kFixed)}})},
      {"@keyframes a { 0%, { } -0.5% { } 1e1% { } +.5% { } 5 { } inf% { } }", false,
       css_found({{1, std::string(kKeyframe)}, {1, std::string(kKeyframe)}, {1, std::string(kKeyframe)},
                  {1, std::string(kKeyframe)}})},
      {"@keyframes " + std::string(41, 'a') + " { }", false, {}},
      {"@keyframes " + std::string(42, 'a') + " { }", false, css_found({{1, std::string(kAnimationName)}})},
      {"@media (min-width: 1px) {\n @keyframes a { from { color: red } }\n}", false,
       css_found({{2, "Put @keyframes at the top level, not inside another @ rule."}})},
      {"@keyframes a {\n @media (x) { } \n}", false, css_found({{2, std::string(kMediaRefused)}})},
  };
  for (const CssCase& c : cases) EXPECT_EQ(css_problems(c.css, c.is_skin), c.expected) << c.css;
}

TEST(CssTextCheck, FreeCssLoosensOnlySelectors) {
  const std::string css = "[title=\"x\"] > div.a { color: red; position: fixed }";
  EXPECT_EQ(css_problems(css, false, true), css_found({{1, std::string(kFixed)}}));
  // The title attribute, the element name and the class are all refused in a look, but
  // check_selector stops at the first, so the selector gives one problem and position: fixed the
  // other.
  EXPECT_EQ(css_problems(css, false, false).size(), 2u);
}

TEST(CssTextCheck, DeeplyNestedBlocksEndWithoutExhaustingTheStack) {
  // 32,768 bytes of open @media blocks: thousands of levels, each reported when the text ends.
  std::string css;
  while (css.size() + 11 <= kMaxDesignCssBytes) css += "@media x {\n";
  // One level is 11 bytes and one line, so 32768 bytes hold 2978 levels.
  const size_t levels = css.size() / 11;
  const DesignProblems problems = css_problems(css);
  ASSERT_EQ(problems.size(), levels);
  EXPECT_EQ(problems.back(), (DesignProblem{static_cast<uint32_t>(levels), "css", std::string(kUnclosed)}));

  // Now the blocks close again: 2000 openings of 15 bytes, one rule and 2000 braces make 32039
  // bytes, within the limit. An empty result means that each } closed one level.
  std::string closed;
  for (int i = 0; i < 2000; ++i) closed += "@supports (x) {";
  closed += card("color: red");
  for (int i = 0; i < 2000; ++i) closed += "}";
  EXPECT_TRUE(css_problems(closed).empty());
}

}  // namespace
}  // namespace tw::core::design
