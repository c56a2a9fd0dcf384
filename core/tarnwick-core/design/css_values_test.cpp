/*
 * Tables of inputs pin what each CSS check accepts and the exact wording of what it refuses. The
 * checks for one value and one selector return a message or nothing, so their rows hold just that.
 * The checks for a theme value and a style object append problems, so their tests start with an
 * empty list and compare it whole, and an extra problem, a wrong path or another order fails too.
 * JSON inputs are written as text and parsed by design_json first.
 */
#include "core/tarnwick-core/design/css_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/tarnwick-core/design/design_test_support.h"

namespace tw::core::design {
namespace {

using design_test::design_json;

// Messages are compared word for word, so a wording changed in the checks has to change here as
// well. This one is expected by three tests, because the theme value and style object checks pass
// on what the value check says.
constexpr std::string_view kUrlOnlyAsset =
    "url() may only name an uploaded file, like url(asset:abc123). Web addresses are not allowed.";
constexpr std::string_view kNoClasses = "Classes are not allowed here. Use name tags like [data-part~=\"card\"], or turn on Free CSS.";
constexpr std::string_view kNoElements = "Element names are not allowed here. Use name tags like [data-part~=\"card\"].";
constexpr std::string_view kNoIds = "Ids (#…) are not allowed. Use name tags like [data-part~=\"card\"].";
constexpr std::string_view kNthForm = ":nth-child() takes odd, even, a number or a pattern like 2n+1.";
constexpr std::string_view kWriteTags = "Write name tags as [data-part~=\"tag\"].";
constexpr std::string_view kWritePieces = "Write pieces as [data-piece=\"name\"].";
constexpr std::string_view kWriteStates = "Write states as [data-state~=\"state\"].";
constexpr std::string_view kColonName = "A : must be followed by a state name, like :hover.";

// `value` owns its text because some rows build it from repeated letters, while `message` only
// views constants and literals. An empty `message` means the value must pass.
struct ValueCase {
  std::string value;
  std::optional<std::string_view> message;
};

TEST(CssValueCheck, RefusesWhatLoadsOrRuns) {
  // The rows sit in pairs around a limit. An asset name may have 80 characters but not 81, nor may
  // it be missing, and neither a dot nor a slash may stand in it. `image(` is refused while
  // `images(` passes, so a function is matched by its whole name. A good first url() does not
  // excuse a bad second one.
  const ValueCase cases[] = {
      {"red", std::nullopt},
      {"", std::nullopt},
      {"url(asset:abc123)", std::nullopt},
      {"URL(asset:ABC_12-3)", std::nullopt},  // capitals: the value is compared in lower case
      {"url(  \" asset:pic \"  )", std::nullopt},
      {"url('asset:a') no-repeat, url(asset:b)", std::nullopt},
      {"url(asset:" + std::string(80, 'a') + ")", std::nullopt},
      {"url(asset:" + std::string(81, 'a') + ")", kUrlOnlyAsset},
      {"url(asset:)", kUrlOnlyAsset},
      {"url(asset:a.b)", kUrlOnlyAsset},
      {"url(asset:a/b)", kUrlOnlyAsset},
      {"url(https://x.test/a.png)", kUrlOnlyAsset},
      {"url(#frag)", kUrlOnlyAsset},
      {"url(asset:a) url(x", kUrlOnlyAsset},  // the second url() runs to the end
      {"url(asset:abc", std::nullopt},        // an argument without ")" runs to the end and still names an asset
      {"a<b", "< and \\ are not allowed in a value."},
      {"a\\62", "< and \\ are not allowed in a value."},
      {"Expression(1)", "expression( is not allowed."},
      {"JavaScript:go() url(http://x)", "javascript: is not allowed."},  // the earlier rule wins
      {"vbscript:x", "vbscript: is not allowed."},
      {"-MOZ-binding: x", "-moz-binding is not allowed."},
      {"@import x", "@import is not allowed."},
      {"image-set(url(asset:a) 1x)", "image-set is not allowed; use url(asset:…)."},
      {"image(red)", "image is not allowed; use url(asset:…)."},
      {"src(x)", "src is not allowed; use url(asset:…)."},
      {"element(#a)", "element is not allowed; use url(asset:…)."},
      {"images(1)", std::nullopt},
  };
  // The row's view is turned into an owned string so that both sides of the comparison have the
  // same type. EXPECT_EQ lets the loop go on after a mismatch, and the streamed value tells which
  // row failed.
  for (const ValueCase& c : cases) {
    const auto message = check_css_value(c.value);
    EXPECT_EQ(message, c.message ? std::optional<std::string>(std::string(*c.message)) : std::nullopt) << c.value;
  }
}

struct SelectorCase {
  std::string_view selector;
  bool is_skin;
  bool free_css;
  std::optional<std::string_view> message;
};

TEST(CssSelectorCheck, AllowsOnlyWhatTheAppMarks) {
  // Some refusals hold whatever the flags: `*` and `data-tw-protected` are refused with both on.
  // The word `protected` counts as a whole tag or before a dot, so `protectedx` is merely an
  // unknown tag. What stands inside :not() is judged by the same rules as the text around it,
  // which is why the class three levels deep gives the message for classes, and the empty :not()
  // the one for an empty selector.
  const SelectorCase cases[] = {
      {"[data-part~=\"feed.card\"] [data-piece=\"title\"] [data-state~=\"open\"]:hover", false, false, std::nullopt},
      {" > + ~ &", false, false, std::nullopt},  // blanks and combinators alone
      {"", false, false, "A selector is empty."},
      {"#main", false, false, kNoIds},
      {"*", false, false, "* is not allowed: it is slow on big pages. Name the tag you mean."},
      {"[data-part~=\"card\"] *", true, true, "* is not allowed: it is slow on big pages. Name the tag you mean."},
      {"[data-part=\"card\"]", false, false, kWriteTags},
      {"[DATA-PART~=\"card\"]", false, false, std::nullopt},  // the attribute's name is lowered
      {"[data-part]", false, false, kWriteTags},
      {"[data-part~=feed.card]", false, false, std::nullopt},
      {"[data-part~=\"protected\"]", false, false, "Protected screens cannot be styled (protected)."},
      {"[data-part~=\"protected.settings\"]", false, false, "Protected screens cannot be styled (protected.settings)."},
      {"[data-part~=\"protectedx\"]", false, false, "Unknown name tag `protectedx`. Design mode shows the tag of any piece."},
      {"[data-part~=\"feed.Card\"]", false, false, "Unknown name tag `feed.Card`. Design mode shows the tag of any piece."},
      {"[data-state~=\"open\" i]", false, false, std::nullopt},  // a case flag after the value
      {"[data-state~=\"open\" s]", false, false, std::nullopt},
      {"[data-state=\"open\"]", false, false, kWriteStates},
      {"[data-state~=\"op-en\"]", false, false, kWriteStates},
      {"[data-state~=\"\"]", false, false, std::nullopt},
      {"[data-piece~=\"title\"]", false, false, kWritePieces},
      {"[data-piece=\"\"]", false, false, std::nullopt},
      {"[data-piece]", false, false, kWritePieces},
      {"[data-tw-protected]", true, true, "Protected screens cannot be styled."},
      {"[data-part~=\"card\"]:nth-child(2n+1)", false, false, std::nullopt},
      {"[data-part~=\"card\"]:nth-child(odd)", false, false, std::nullopt},
      {"[data-part~=\"card\"]:nth-child( -n + 3 )", false, false, std::nullopt},
      {"[data-part~=\"card\"]:nth-child(2,3)", false, false, kNthForm},
      {"[data-part~=\"card\"]:nth-child([x])", false, false, kNthForm},
      {"[data-part~=\"card\"]:NTH-CHILD(2n\xC3\xA9)", false, false, kNthForm},  // the name is lowered in the message
      {"[data-part~=\"card\"]:nth-child()", false, false, std::nullopt},
      {"[data-part~=\"card\"]:not(#x)", false, false, kNoIds},
      {"[data-part~=\"card\"]:not([data-state~=\"open\"])", false, false, std::nullopt},
      {"[data-part~=\"card\"]:not(:not(:not(.x)))", false, false, kNoClasses},
      {"[data-part~=\"card\"]:not()", false, false, "A selector is empty."},
      {"[data-part~=\"card\"]:not([x) #y", false, false, kNoIds},  // the unclosed bracket ends only the not()
      {"[data-part~=\"card\"]::before", false, false, std::nullopt},
      {"[data-part~=\"card\"]:::before", false, false, kColonName},
      {"[data-part~=\"card\"]:", false, false, kColonName},
      {"[data-part~=\"card\"]:Has(x)", false, false, ":has() is not allowed: it is slow on big pages."},
      {"[data-part~=\"card\"]:hover(", false, false, std::nullopt},  // an unclosed parenthesis ends the check
      {"[data-part~=\"card\" #x", false, false, std::nullopt},       // so does an unclosed bracket
      {"div", false, false, kNoElements},
      {".card", false, false, kNoClasses},
      {"div.card > span", true, false, std::nullopt},
      {"div.card > span", false, true, std::nullopt},
      {"div_x", true, false, "\"_\" is not allowed in a selector."},
      {"div\xC3\xA9", true, false, "\"\xC3\xA9\" is not allowed in a selector."},  // the whole character
      {"div,span", true, false, "\",\" is not allowed in a selector."},
      {"[title=\"x\"]", false, false,
       "The attribute title cannot be used in a selector. Use data-part, data-piece and data-state, or turn on Free CSS."},
      {"[Title=\"x\"]", true, false,
       "The attribute title cannot be used in a selector. Use data-part, data-piece and data-state, or turn on Free CSS."},
      {"[title=\"x\"]", false, true, std::nullopt},
      {"[title]", false, true, std::nullopt},
      {"[OnClick]", false, true, "That attribute cannot be used in a selector."},
      {"[title=\"a\\\"b\"]", false, true, "The value is not written correctly."},
      {"[title=\"it's\"]", false, true, "The value is not written correctly."},
      {"[title x]", false, false, std::nullopt},  // a rest without "=" passes whatever the name
  };
  // The flags are printed with the selector because some selectors stand in the table more than
  // once with different flags, and the text alone would not tell the rows apart.
  for (const SelectorCase& c : cases) {
    const auto message = check_selector(c.selector, c.is_skin, c.free_css);
    EXPECT_EQ(message, c.message ? std::optional<std::string>(std::string(*c.message)) : std::nullopt)
        << c.selector << " skin=" << c.is_skin << " free=" << c.free_css;
  }
}

// A check that called itself once per :not() would need 20000 frames here and could run out of
// stack, so this test holds the check to a form whose depth does not depend on the input. The
// selector is about 120000 characters long, which also makes work that grows with the square of
// the length noticeable.
TEST(CssSelectorCheck, DeepNotNestingNeedsNoStack) {
  std::string selector = "[data-part~=\"card\"]";
  for (int i = 0; i < 20000; ++i) selector += ":not(";
  selector += "[data-state~=\"open\"]";
  for (int i = 0; i < 20000; ++i) selector += ")";
  EXPECT_EQ(check_selector(selector, false, false), std::nullopt);
  // `[data-state` occurs once, inside the innermost :not(), so the id lands at the deepest level.
  // The refusal that follows proves that the first pass really read that far and did not just give
  // up on deep nesting.
  selector.insert(selector.find("[data-state"), "#x");
  EXPECT_EQ(check_selector(selector, false, false), std::optional<std::string>(std::string(kNoIds)));
}

// Numbers, booleans and null pass without a look at their content; text goes through two checks,
// and the first failure ends the matter.
TEST(ThemeValueCheck, TextMustBeOneSafeValue) {
  struct Case {
    std::string_view json;
    std::optional<std::string_view> message;
  };
  // Each `json` is JSON source, so text needs its own escaped quotes: `"#fff"` with quotes is a
  // string, while `12.5` without them is a number. The last row breaks two rules, a web address
  // and a semicolon, and still expects a single problem.
  const Case cases[] = {
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"12.5", std::nullopt},
      {"\"#fff\"", std::nullopt},
      {"[1]", "A value is text or a number."},
      {"{}", "A value is text or a number."},
      {"\"red; color: blue\"", "A value is one value: no ;, { or }."},
      {"\"a}\"", "A value is one value: no ;, { or }."},
      {"\"url(http://x); a\"", kUrlOnlyAsset},  // the value check comes first, and alone
  };
  // The list is made anew for each row, so a problem from one row cannot hide or add to that of
  // the next.
  for (const Case& c : cases) {
    DesignProblems problems;
    check_theme_value(design_json(c.json), "tokens.color-accent", problems);
    if (c.message) {
      // The first field of a problem is its line, which stays empty because these checks know only
      // a path. The path given to the call must come back unchanged.
      EXPECT_EQ(problems, (DesignProblems{{std::nullopt, "tokens.color-accent", std::string(*c.message)}})) << c.json;
    } else {
      EXPECT_TRUE(problems.empty()) << c.json;
    }
  }
}

// The members are written out of order on purpose of the comparison: problems must come back in
// ascending byte order, where `-` sorts before digits, digits before capitals and capitals before
// small letters.
TEST(StyleObjectCheck, ChecksEachMemberInKeyOrder) {
  DesignProblems problems;
  check_style_object(design_json(R"json({
      "--my-var": "1px", "-webkit-line-clamp": "2", "color": "red",
      "Behavior": "url(x)", "1st": "<b>", "a_b": "<b>", "my-binding": "x", "--": "1", "-": "1"
    })json"),
                     "parts.feed.card.style", problems);
  // Of the nine members three pass: the custom property, the vendor prefix and `color`. `1st` and
  // `a_b` hold `<b>`, which the value check would refuse, yet each gives one problem, because a
  // bad name ends the work on that member. `Behavior` is a well-formed name that is forbidden, so
  // its value is checked too and it gives two.
  const DesignProblems expected = {
      {std::nullopt, "parts.feed.card.style.-", "\"-\" is not a CSS setting."},
      {std::nullopt, "parts.feed.card.style.--", "\"--\" is not a CSS setting."},
      {std::nullopt, "parts.feed.card.style.1st", "\"1st\" is not a CSS setting."},
      {std::nullopt, "parts.feed.card.style.Behavior", "Behavior is not allowed."},
      {std::nullopt, "parts.feed.card.style.Behavior", std::string(kUrlOnlyAsset)},  // its value is still checked
      {std::nullopt, "parts.feed.card.style.a_b", "\"a_b\" is not a CSS setting."},
      {std::nullopt, "parts.feed.card.style.my-binding", "my-binding is not allowed."},
  };
  EXPECT_EQ(problems, expected);
}

TEST(StyleObjectCheck, AStyleIsAnObjectOrNull) {
  // Text, a list and a number stand for the kinds that are refused. The problem sits at the
  // style's own path, as there is no member to name.
  for (std::string_view json : {"\"red\"", "[]", "3"}) {
    DesignProblems problems;
    check_style_object(design_json(json), "parts.card.style", problems);
    EXPECT_EQ(problems, (DesignProblems{{std::nullopt, "parts.card.style", "A style is an object of CSS settings."}})) << json;
  }
  // Both calls append to the same list, so one check at the end covers the null and the object.
  DesignProblems none;
  check_style_object(design_json("null"), "parts.card.style", none);
  check_style_object(design_json(R"({"position": "fixed", "pointer-events": "none"})"), "s", none);
  EXPECT_TRUE(none.empty());  // a style object does not look at position or pointer-events
}

}  // namespace
}  // namespace tw::core::design
