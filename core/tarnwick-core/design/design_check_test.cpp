/*
 * Pins down the exact problems that check_design, check_markup_json and check_design_options
 * report, and the sentence design_refusal builds from such a list. Design cases are rows of JSON
 * text, often wrapped by look() or skin() so that only the members under test vary;
 * design_value_of parses them and design_problems_of turns the problems found into strings. Those
 * strings are compared as whole lists, so a changed message, path, order or count fails the row.
 * The last test asks mainly that extreme input comes back at all. The tests share helpers but no
 * state.
 */
#include "core/tarnwick-core/design/design_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/tarnwick-core/design/design_layers.h"
#include "core/tarnwick-core/design/skin_markup.h"

namespace tw::core::design {
namespace {

// A text that does not parse fails the test through EXPECT_TRUE but does not stop it. The default
// value returned then goes on to the check, so one typing mistake in a row can show up as two
// failures.
json::Value design_value_of(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// A problem as "path: message", with "@line" after the path when it has one.
std::string problem_text(const DesignProblem& p) {
  // A problem of the whole value has an empty path, so its text starts with the colon, as in ": A
  // design is a JSON object."; a problem on the third line of the markup starts with "html@3:".
  return p.path + (p.line ? "@" + std::to_string(*p.line) : "") + ": " + p.message;
}

// No caller here passes free_css, so every row runs with Free CSS off.
std::vector<std::string> design_problems_of(std::string_view text, bool free_css = false) {
  std::vector<std::string> out;
  for (const DesignProblem& p : check_design(design_value_of(text), free_css)) out.push_back(problem_text(p));
  return out;
}

// The header members that both kinds share, without braces so that look() and skin() can splice
// them in. The body is checked only when the header is sound, so a mistake here would hide the
// body problems that the rows expect.
constexpr std::string_view kHead = R"("version":1,"contract":1,"place":{"kind":"theme"})";

// `members` is the inside of an object, without its braces. The comma goes in only when something
// follows it, because look("") must still be valid JSON:
// {"kind":"look","version":1,"contract":1,"place":{"kind":"theme"}}. The doubled braces are how
// fmt writes single ones.
std::string look(std::string_view members) {
  return fmt::format(R"({{"kind":"look",{}{}{}}})", kHead, members.empty() ? "" : ",", members);
}
// Names a known, unprotected part, so that a row meets only the problems of its own members. A row
// that tests "part" itself writes out the whole design instead, since the key would otherwise
// stand there twice.
std::string skin(std::string_view members) {
  return fmt::format(R"({{"kind":"skin",{},"part":"feed.card"{}{}}})", kHead, members.empty() ? "" : ",", members);
}

// `problems` is the full list in the order expected; an empty one means the design passes.
struct DesignCase {
  std::string design;
  std::vector<std::string> problems;
};

// EXPECT_EQ goes on after a mismatch and prints the design, so one run shows all failing rows of a
// table.
void expect_design_cases(const std::vector<DesignCase>& cases) {
  for (const DesignCase& c : cases) EXPECT_EQ(design_problems_of(c.design), c.problems) << c.design;
}

// The rows hold the edges of the header rules. Version 1.0 is refused although it equals 1, a
// theme place may carry a null id but no real one, a name passes at 120 characters and fails at
// 121, and an id of 81 is refused. Name is reported before enabled, whatever the order of keys in
// the text.
TEST(DesignCheck, WholeValueAndHeader) {
  const std::string place_kinds = "place.kind: place.kind is one of theme, collection, view, page, entry.";
  expect_design_cases({
      {"[1]", {": A design is a JSON object."}},
      {look(""), {}},
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"theme","id":null}})", {}},
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"theme","id":"x"}})",
       {"place.id: The theme place has no id."}},
      {R"({"kind":"look","version":1.0,"contract":1,"place":{"kind":"theme"}})", {"version: version is 1."}},
      {R"({"kind":"look","version":1,"contract":2,"place":{"kind":"theme"}})",
       {"contract: contract is a whole number from 1 to 1."}},
      {R"({"kind":"look","version":1,"place":{"kind":"theme"}})", {"contract: contract is a whole number from 1 to 1."}},
      // Keys are visited before kind.
      {R"({"colour":1,"kind":"card","version":1,"contract":1,"place":{"kind":"theme"}})",
       {"colour: A design has no setting \"colour\".", "kind: kind is \"look\" or \"skin\"."}},
      {R"({"kind":"look","version":1,"contract":1,"name":7,"enabled":"no","place":{"kind":"theme"}})",
       {"name: name is text of at most 120 characters.", "enabled: enabled is true or false."}},
      {R"({"kind":"look","version":1,"contract":1,"name":")" + std::string(120, 'a') + R"(","place":{"kind":"theme"}})", {}},
      {R"({"kind":"look","version":1,"contract":1,"name":")" + std::string(121, 'a') + R"(","place":{"kind":"theme"}})",
       {"name: name is text of at most 120 characters."}},
      {R"({"kind":"look","version":1,"contract":1,"place":[]})",
       {"place: place is { \"kind\": \"theme\" } or a kind with an id."}},
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"site"}})", {place_kinds}},
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"view"}})", {"place.id: A view place needs the view's id."}},
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"view","id":")" + std::string(81, 'v') + R"("}})",
       {"place.id: A view place needs the view's id."}},
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"entry","id":"e1","at":1}})",
       {"place.at: place has no setting \"at\"."}},
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"entry"}})",
       {"place.id: An entry place needs the entry's id."}},
      // The body is not looked at while the header has problems.
      {R"({"kind":"look","version":1,"contract":1,"place":{"kind":"page"},"tokens":5})",
       {"place.id: A page place needs the page's id."}},
  });
  // Only the size, however broken the rest.
  std::string big = R"({"kind":"nope","x":")" + std::string(262144, 'a') + R"("})";
  // The 262144 letters and the 22 characters of JSON around them make 262166 bytes, over the limit
  // of 262144. The unknown kind and the unknown setting x would each add a problem if the check
  // went on after the size.
  EXPECT_EQ(design_problems_of(big), std::vector<std::string>{": The design is larger than 256 KB."});
}

// Members of one object are visited in key order, not as written: tokens x, t, n and l give the
// problem of l before that of x. Required settings have a fixed order of their own, so an empty
// animation reports name, on, keyframes. A new row with several problems has to list them
// accordingly.
TEST(DesignCheck, LookBodyLayersAndParts) {
  // The rows also fix what is let through: an empty theme value name, true and null as theme
  // values, any value for fit or duration, a null background and a null part, while null tokens or
  // null parts are refused. A bad name does not stop the look at its value, so the state is-on
  // gives two problems. A keyframe that is the number 1 counts towards the two needed but has no
  // style to check, so only keyframes[1] is reported.
  expect_design_cases({
      {look(R"("tokens":{"a b":"1px","ok.name-2":"red","":3})"),
       {"tokens.a b: \"a b\" is not a theme value name."}},
      {look(R"("tokens":{"x":"1px; color: red","t":true,"n":null,"l":[1]})"),
       {"tokens.l: A value is text or a number.", "tokens.x: A value is one value: no ;, { or }."}},
      {look(R"("tokens":null)"), {"tokens: tokens is an object of theme values."}},
      {look(R"("parts":null)"), {"parts: parts is an object of name tags."}},
      {look(R"("background":null)"), {}},
      {look(R"("background":{})"), {"background.fill: fill is theme, color, image or clear."}},
      {look(R"("background":{"fill":"image","image":"asset:pic_1-a","fit":{"any":1}})"), {}},
      {look(R"("background":{"fill":"image","image":"pic_1"})"), {}},
      {look(R"("background":{"fill":"image","image":"https://x.test/a.png"})"),
       {"background.image: A background picture is an uploaded file (asset id), never a web address."}},
      {look(R"("background":{"fill":"image","image":"asset:"})"),
       {"background.image: A background picture is an uploaded file (asset id), never a web address."}},
      {look(R"("background":{"fill":"image","image":")" + std::string(81, 'a') + R"("})"),
       {"background.image: A background picture is an uploaded file (asset id), never a web address."}},
      {look(R"("background":{"fill":"clear","shade":1})"), {"background.shade: background has no setting \"shade\"."}},
      {look(R"("background":5)"), {"background: background is an object."}},
      {look(R"("when":{"phone":{"tokens":{"a b":"1px"}}})"), {"when.phone.tokens.a b: \"a b\" is not a theme value name."}},
      {look(R"("when":{"phone":{"tokens":{"a.b":"1px; x"}}})"), {"when.phone.tokens.a.b: A value is one value: no ;, { or }."}},
      {look(R"("when":{"print":{},"tablet":5,"wide":{"css":"x"}})"),
       {"when.print: when has phone, tablet, desktop, wide, narrow, reducedMotion.",
        "when.tablet: A condition holds tokens, background and parts.", "when.wide.css: \"css\" is not a setting here."}},
      {look(R"("when":[])"), {"when: when is an object of conditions."}},
      {look(R"("parts":{"protected.x":{"style":5},"nope.tag":{"style":5},"feed.card":null})"),
       {"parts.nope.tag: Unknown name tag `nope.tag`. Design mode shows the tag of any piece.",
        "parts.protected.x: Protected screens cannot be styled (protected.x)."}},
      {look(R"("parts":{"feed.card":5})"), {"parts.feed.card: A part holds style, states, pieces, animate and on."}},
      {look(R"("parts":{"feed.card":{"colour":1}})"),
       {"parts.feed.card.colour: A part has no setting \"colour\" (style, states, pieces, animate, on)."}},
      {look(R"("parts":{"feed.card":{"states":{"is-on":{"color":"x; y"}},"pieces":[]}})"),
       {"parts.feed.card.pieces: pieces is an object of styles.", "parts.feed.card.states.is-on: \"is-on\" is not a name.",
        "parts.feed.card.states.is-on.color: A value is one value: no ;, { or }."}},
      // Animations.
      {look(R"("parts":{"feed.card":{"animate":[{"name":"pop","on":"mount","keyframes":[{},{}],"duration":[1]}]}})"), {}},
      {look(R"("parts":{"feed.card":{"animate":[{"name":"pop","on":"mount","keyframes":[{}]}]}})"),
       {"parts.feed.card.animate[0].keyframes: An animation needs at least two keyframes."}},
      {look(R"("parts":{"feed.card":{"animate":[{"name":"pop","on":"hover","keyframes":[{},{}]}]}})"),
       {"parts.feed.card.animate[0].on: on is mount, enter, click or valueChange."}},
      {look(R"("parts":{"feed.card":{"animate":[{"name":"1pop","on":"click","keyframes":[{},{}]},)"
            R"({"name":")" + std::string(42, 'a') + R"x(","on":"enter","keyframes":[{},{}],"easing":"ease(1)"}]}})x"),
       {"parts.feed.card.animate[0].name: An animation needs a short name (letters, numbers, -).",
        "parts.feed.card.animate[1].name: An animation needs a short name (letters, numbers, -).",
        "parts.feed.card.animate[1].easing: easing is a word like ease-out."}},
      {look(R"("parts":{"feed.card":{"animate":[{}]}})"),
       {"parts.feed.card.animate[0].name: An animation needs a short name (letters, numbers, -).",
        "parts.feed.card.animate[0].on: on is mount, enter, click or valueChange.",
        "parts.feed.card.animate[0].keyframes: An animation needs at least two keyframes."}},
      {look(R"("parts":{"feed.card":{"animate":[5,{"name":"a","on":"click","keyframes":[1,{"style":{"color":[1]}}],"x":1}]}})"),
       {"parts.feed.card.animate[0]: An animation is an object.",
        "parts.feed.card.animate[1].x: An animation has no setting \"x\".",
        "parts.feed.card.animate[1].keyframes[1].style.color: A value is text or a number."}},
      {look(R"("parts":{"feed.card":{"animate":{}}})"), {"parts.feed.card.animate: animate is a list of animations."}},
      // Rules.
      {look(R"("rules":{})"), {"rules: rules is a list of { if, parts }."}},
      {look(R"("rules":[5,{"if":"@Done == true","parts":{"feed.card":null}},{"parts":{}},{"if":"@a","then":1}])"),
       {"rules[0]: A rule is { \"if\": …, \"parts\": { … } }.", "rules[2].if: A rule needs an \"if\", like \"@Done == true\".",
        "rules[3].then: A rule has no setting \"then\".", "rules[3].parts: A rule needs parts to change."}},
      // A css that is no text ends the check at once, broken tokens and all.
      {look(R"("css":5,"tokens":{"a b":[]})"), {"css: css is text."}},
      {look(R"("html":"<p>","part":"feed.card")"), {"html: A look has no markup; a skin replaces the inside of a part."}},
  });
}

TEST(DesignCheck, SwitchedOffAndSkins) {
  // Used only in the switched-off row, where the CSS text is not checked. Its quotes need escaping
  // inside JSON, so the row sends it through json::to_text; substr(1) then drops the opening
  // quote, which the row's own literal has already written, and keeps the closing one.
  const std::string broken_css = "[data-part~=\"feed.card\"] { background: url(https://x.test/a.png) }";
  // The size rows sit just past the limits: 32769 is 32 × 1024 + 1 and 16385 is 16 × 1024 + 1.
  // Markup written as JSON is measured as JSON text, so 16384 letters with the brackets and quotes
  // around them make 16388 bytes and are refused. The CSS limit holds for a switched-off look too,
  // and so does the rule on a skin's part.
  expect_design_cases({
      // A switched-off look passes with broken tokens, rules and CSS within the limit.
      {look(R"("enabled":false,"tokens":{"a b":[]},"rules":5,"css":")" + json::to_text(json::Value(broken_css)).substr(1)),
       {}},
      {look(R"("enabled":false,"css":")" + std::string(32769, 'a') + "\""),
       {"css: The CSS is larger than 32 KB."}},
      {look(R"("enabled":false,"html":"x")"), {"html: A look has no markup; a skin replaces the inside of a part."}},
      {R"({"kind":"skin","version":1,"contract":1,"enabled":false,"place":{"kind":"theme"},"part":"nope","html":"<script>"})",
       {"part: part is a name tag, like \"feed.card\". Design mode shows the tag of any piece."}},
      {skin(R"("enabled":false,"tokens":{})"), {"tokens: A skin has no setting \"tokens\"; put it in a look."}},
      {skin(R"("tokens":{},"on":{})"),
       {"tokens: A skin has no setting \"tokens\"; put it in a look.", "on: A skin has no setting \"on\"; put it in a look."}},
      {R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"}})",
       {"part: part is a name tag, like \"feed.card\". Design mode shows the tag of any piece."}},
      // A protected part still has its html looked at.
      {R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"},"part":"protected","html":"<script></script>"})",
       {"part: Protected screens cannot be styled (protected).", "html@1: <script> is not allowed in a skin."}},
      {R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"},"part":"protected.x"})",
       {"part: Protected screens cannot be styled (protected.x)."}},
      {skin(R"("html":"<div onclick=\"x()\">hi</div>")"),
       {"html@1: onclick: event attributes are not allowed. A skin never runs code."}},
      {skin(R"("html":"<p>\n\n<b style=x>")"), {"html@3: The style attribute is not allowed. Put styles in the skin's CSS."}},
      {skin(R"("html":"<svg><foreignobject><div onclick=x>")"),
       {"html@1: <foreignObject> is not allowed in a skin.",
        "html@1: onclick: event attributes are not allowed. A skin never runs code."}},
      {skin(R"("html":"<select><img src=x onerror=y>")"), {"html@1: <select> is not allowed in a skin."}},
      {skin(R"("html":"<html lang=en><p>")"), {"html@1: <html> is not allowed in a skin."}},
      // Where gumbo parses by an older standard, the element that opens the construct is refused
      // itself, whatever the parser makes of its inside.
      {skin(R"x("html":"<math><annotation-xml encoding=\"text/html\"><style><img src=x onerror=y>")x"),
       {"html@1: <math> is not allowed in a skin.", "html@1: <annotation-xml> is not allowed in a skin.",
        "html@1: <style> is not allowed in a skin."}},
      {skin(R"x("html":"<noscript><p title=\"</noscript><img src=x onerror=y>\"></noscript>")x"),
       {"html@1: <noscript> is not allowed in a skin."}},
      // The current standard makes one unknown isindex element; gumbo makes the old form of it.
      {skin(R"x("html":"<isindex prompt=x>")x"),
       {"html@1: <form> is not allowed in a skin.", "html@1: <label> is not allowed in a skin.",
        "html@1: <input> is not allowed in a skin."}},
      {skin(R"x("html":"<svg><a xlink:href=\"javascript:x()\">")x"), {"html@1: <a> is not allowed in a skin."}},
      {skin(R"x("html":"<img asset=\"pic_1\" alt=\"&#x6a;avascript:x\">")x"), {"html@1: alt cannot hold a link."}},
      {skin(R"("html":"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><rect fill=\"red\"/></svg>")"), {}},
      {skin(R"("html":7,"markup":"hi")"), {"html: html is text."}},
      {skin(R"("html":")" + std::string(16385, 'a') + "\""), {"html: The markup is larger than 16 KB."}},
      {skin(R"("markup":[")" + std::string(16384, 'a') + "\"]"), {"markup: The markup is larger than 16 KB."}},
      {skin(R"("css":"a { color: red }")"), {}},
  });
}

// Calls check_markup_json directly, with no design around the markup, so neither the header nor
// the size rule takes part. These problems say where they are by path, not by line.
TEST(DesignCheck, MarkupWrittenAsJson) {
  struct Case {
    std::string markup;
    std::vector<std::string> problems;
  };
  // The numbers in a path count children from 0 and leave out the element's name and attributes:
  // in ["div",{"title":"a"},["p",5]] the p is markup[0] and the 5 is its first child, hence
  // markup[0][0]. A bare list of elements is numbered the same way. Letter case does not matter,
  // so Class and class are one attribute and SVG opens an svg. A rect passes inside svg but not
  // inside div, and an attribute may be 12 or true but not null.
  const std::vector<Case> cases = {
      {R"("text")", {}},
      {R"([])", {}},
      {R"(["div",{"Class":"a","class":"b"}])", {"markup: The attribute class is written twice."}},
      {R"(["div",{"hidden":null,"title":12,"open":true}])", {"markup.hidden: The attribute hidden must be text or a number."}},
      {R"(["svg",["rect",{"id":"r1"}]])", {}},
      {R"(["div",["rect",{"id":"r1"}]])", {"markup[0]: <rect> is not allowed in a skin."}},
      {R"(["div","hi",["b",{"onclick":"x"}]])", {"markup[1]: onclick: event attributes are not allowed. A skin never runs code."}},
      {R"([["p"],["span",{"style":"x"}]])", {"markup[1]: The style attribute is not allowed. Put styles in the skin's CSS."}},
      {R"(5)", {"markup: An element is written [\"name\", {attributes}, …children], text is a string."}},
      {R"({})", {"markup: An element is written [\"name\", {attributes}, …children], text is a string."}},
      {R"(["div",{"title":"a"},["p",5]])", {"markup[0][0]: An element is written [\"name\", {attributes}, …children], text is a string."}},
      {R"(["SVG",["g",["script"]]])", {"markup[0][0]: <script> is not allowed in a skin."}},
  };
  for (const Case& c : cases) {
    // A new list for each case, so that the problems of one row cannot turn up in the next.
    DesignProblems problems;
    check_markup_json(design_value_of(c.markup), "markup", false, problems);
    std::vector<std::string> got;
    for (const DesignProblem& p : problems) got.push_back(problem_text(p));
    EXPECT_EQ(got, c.problems) << c.markup;
  }
  // Deep markup walks on its own stack.
  json::Value deep = json::Value("x");
  // Wraps the value 4000 times as the only child of a b element, with the text x innermost. As
  // JSON text that is 4000 × 6 + 3 = 24003 bytes, over the 16 KB markup limit, so a whole design
  // could not bring this depth to the walk; the direct call can.
  for (int i = 0; i < 4000; ++i) {
    json::Array element;
    element.emplace_back("b");
    // Moved, not copied, so the growing nest is handed on at each turn; `deep` must not be read
    // again until the line below the push gives it a new value.
    element.push_back(std::move(deep));
    deep = json::Value(std::move(element));
  }
  DesignProblems problems;
  check_markup_json(deep, "markup", false, problems);
  EXPECT_TRUE(problems.empty());
}

// The options are checked from JSON text, while design_refusal gets lists made by hand, so its
// wording is tested apart from the checks that normally fill them.
TEST(DesignCheck, OptionsAndTheRefusalText) {
  const auto options = [](std::string_view text) {
    std::vector<std::string> out;
    for (const DesignProblem& p : check_design_options(design_value_of(text))) out.push_back(problem_text(p));
    return out;
  };
  EXPECT_EQ(options(R"({"version":7,"freeCss":false})"), std::vector<std::string>{});
  EXPECT_EQ(options(R"({"freeCss":"yes"})"), std::vector<std::string>{"freeCss: freeCss is true or false."});
  EXPECT_EQ(options(R"([1])"), std::vector<std::string>{": The design options are an object."});
  EXPECT_EQ(options(R"({"colour":1})"), std::vector<std::string>{"colour: The design options have no setting \"colour\"."});

  struct Case {
    // Each problem is written as line, path, message, with nullopt where no line is known.
    DesignProblems problems;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{std::nullopt, "kind", "kind is \"look\" or \"skin\"."}},
       "Design \"Design/d1\" was not saved: kind is \"look\" or \"skin\" (at kind)."},
      {{{3, "html", "<script> is not allowed in a skin."}, {std::nullopt, "x", "y."}},
       "Design \"Design/d1\" was not saved: <script> is not allowed in a skin (at html, line 3). 1 more problems."},
      {{{std::nullopt, "", "Dots..."}, {std::nullopt, "", "a."}, {std::nullopt, "", "b."}},
       "Design \"Design/d1\" was not saved: Dots. 2 more problems."},
      {{{4, "", "Only a line."}}, "Design \"Design/d1\" was not saved: Only a line (line 4)."},
  };
  for (const Case& c : cases) {
    const EngineError e = design_refusal("Design/d1", c.problems);
    EXPECT_EQ(e.code, ErrorCode::Invalid);
    EXPECT_EQ(e.message, c.message);
    // The advice is the same for all the cases; only the message depends on the problems.
    EXPECT_EQ(e.fix, "Fix the design and save it again. Settings → Designs shows every problem on its line.");
  }
}

TEST(DesignCheck, HostileInputsGiveProblemsNotCrashes) {
  // Each unclosed block is 11 bytes and nests in the one before. The loop ends with 2978 of them,
  // 32758 bytes, which stays under the 32768 limit so that the size rule does not end the check
  // before the CSS is read. The result is thrown away: only coming back counts.
  std::string media;
  while (media.size() + 12 <= 32768) media += "@media (x){";
  (void)design_problems_of(look(R"("css":")" + media + "\""));
  // 3276 open tags of 5 bytes make 16380, just within the 16384 allowed, so the parser gets the
  // deepest nest of div that the size rule lets through.
  std::string divs;
  while (divs.size() + 5 <= 16384) divs += "<div>";
  // A div is allowed and a missing end tag is no problem of its own, so the list must be empty.
  EXPECT_EQ(design_problems_of(skin(R"("html":")" + divs + "\"")), std::vector<std::string>{});
  // Invalid UTF-8 inside the html text reaches the check as it stands.
  json::Value bad = design_value_of(skin(""));
  // Set on the parsed value, so the bytes need not pass the JSON reader. \xff never occurs in
  // UTF-8, and \xc3 starts a two-byte character whose second byte is missing.
  bad.set("html", json::Value(std::string("<p \xff=1>\xc3")));
  // Any problem will do; neither its text nor the number of problems is fixed here.
  EXPECT_FALSE(check_design(bad, false).empty());
}

}  // namespace
}  // namespace tw::core::design
