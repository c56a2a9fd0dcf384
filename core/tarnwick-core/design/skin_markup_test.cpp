/*
 * Checks the rules that decide which elements, attributes and values a skin's markup may hold. The
 * first two tests read the built-in allowlist and small hand-written ones. The next two feed
 * check_skin_markup tables of element name, SVG flag and attributes, and compare the complete list
 * of messages, so wording and order are both fixed. The last test tries single values at their
 * limits, partly through the check and partly through the helpers for names, links, local urls and
 * transforms. The tests change no shared state, so they can run in any order.
 */
#include "core/tarnwick-core/design/skin_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.h"

namespace tw::core::design {
namespace {

using Messages = std::vector<std::string>;

TEST(SkinAllowlistDocument, IsValidJsonAndHoldsEveryList) {
  // read_skin_allowlist gives empty lists for text it cannot parse instead of failing, so broken
  // JSON could show up below as nothing but wrong counts. The assertion ends the test here with
  // the cause.
  ASSERT_TRUE(json::from_text<json::Value>(skin_allowlist_text())) << "skin_allowlist.json is valid JSON";
  const SkinAllowlist& list = skin_markup_allowlist();
  // The counts are exact: a name added to or dropped from one of these lists fails here until the
  // number is changed with it.
  EXPECT_EQ(list.html.size(), 55u);
  EXPECT_EQ(list.own.size(), 4u);
  EXPECT_EQ(list.svg.size(), 19u);
  EXPECT_EQ(list.global.size(), 15u);
  EXPECT_EQ(list.svg_attributes.size(), 48u);
  // data-part and data-state come back in the element table below, where they are refused although
  // other data- names pass.
  EXPECT_EQ(list.set_by_app, (SkinAllowlist::Names{"data-part", "data-state", "data-piece"}));
  // Names are kept in lower case.
  EXPECT_TRUE(list.svg.contains("lineargradient"));
  // Markup writes viewBox and linearGradient, so a name has to be lowered before it is looked up,
  // or these entries would not match.
  EXPECT_TRUE(list.svg_attributes.contains("viewbox"));
  ASSERT_EQ(list.own_attributes.size(), 4u);
  EXPECT_EQ(list.own_attributes.at("icon"), (SkinAllowlist::Names{"name", "asset"}));
  // An element may have an entry with no attributes of its own. That differs from having no entry,
  // for which at() would throw.
  EXPECT_TRUE(list.own_attributes.at("text").empty());
  // The same object on every call.
  EXPECT_EQ(&skin_markup_allowlist(), &list);
}

TEST(SkinAllowlistDocument, ReadsOnlyTextItemsAndToleratesMissingLists) {
  // In html the number 3 is dropped and the names on both sides of it are kept. svg is a string
  // where a list belongs and global is an object, so both read as empty, just like paint, which is
  // absent.
  const SkinAllowlist list = read_skin_allowlist(
      R"({"elements":{"html":["DIV",3,"Span"],"svg":"g"},"attributes":{"own":{"Field":["Name",null]},"global":{}}})");
  EXPECT_EQ(list.html, (SkinAllowlist::Names{"div", "span"}));
  EXPECT_TRUE(list.svg.empty());
  EXPECT_TRUE(list.global.empty());
  EXPECT_TRUE(list.paint.empty());
  // The element key keeps its case while the attribute names under it are lowered: "Field" stays,
  // "Name" becomes "name", and null is skipped.
  ASSERT_TRUE(list.own_attributes.contains("Field"));
  EXPECT_EQ(list.own_attributes.at("Field"), (SkinAllowlist::Names{"name"}));
  const SkinAllowlist broken = read_skin_allowlist("{");
  EXPECT_TRUE(broken.html.empty());
  EXPECT_TRUE(broken.own_attributes.empty());
}

// One call of check_skin_markup with the answer expected from it. The tables fill the members by
// position, so their order must not change without the rows.
struct ElementCase {
  std::string name;
  // Also true for the root <svg> itself, which is refused when this is false.
  bool in_svg;
  // Names and values as written, in source order and with repeats kept, since the rule against
  // writing a name twice needs to see both.
  std::vector<MarkupAttribute> attributes;
  // Empty when the markup is accepted.
  Messages messages;
};

// Where several rules fit an attribute, the rows fix which one answers. data-part has the form of
// a data- name that would pass, yet it is refused as set by the app; src on <img> gets the advice
// about uploaded files, not the plain refusal that asset gets on <div>.
TEST(SkinMarkupCheck, TableOfElements) {
  // The attribute's name goes in front as it was written, so DATA-STATE keeps its capitals in the
  // message although it is matched without case. The dots inside the quotes are the single
  // character U+2026, and the comparison is exact.
  const std::string set_by_app =
      " is set by the app. Use <piece name=\"…\"> to place one of the part's pieces.";
  // Shared by the rows for stroke and stop-color. mask is not a paint: it takes a local url or
  // none and fails with a text of its own.
  const std::string paint = " is a colour, a theme token var(--name), none, or url(#id) inside the same SVG.";
  // A bracket in an ordinary value is refused even where no url is written, so "a (b)" in title
  // and "calc(1)" in x both get the url() message. Paint and transform values have forms of their
  // own, which is why rotate(45) passes in transform.
  const std::vector<ElementCase> cases = {
      // Element names compare without ASCII case; a refused element gives one message only.
      {"DIV", false, {{"class", "a"}}, {}},
      {"script", false, {{"src", "x"}, {"onload", "y"}}, {"<script> is not allowed in a skin."}},
      {"SCRIPT", false, {}, {"<SCRIPT> is not allowed in a skin."}},
      {"rect", false, {}, {"<rect> is not allowed in a skin."}},
      {"div", true, {}, {"<div> is not allowed in a skin."}},
      {"foreignObject", true, {}, {"<foreignObject> is not allowed in a skin."}},
      {"select", false, {}, {"<select> is not allowed in a skin."}},
      {"template", false, {}, {"<template> is not allowed in a skin."}},
      {"noscript", false, {}, {"<noscript> is not allowed in a skin."}},
      // A title outside SVG passes with the global, data and aria attributes only.
      {"title", false, {{"lang", "en"}, {"data-x", "1"}, {"aria-label", "t"}}, {}},
      {"title", false, {{"x", "1"}}, {"The attribute x is not allowed on <title>."}},
      // SVG names compare in lower case.
      {"svg", true, {{"viewBox", "0 0 10 10"}}, {}},
      {"linearGradient", true, {{"gradientTransform", "rotate(45)"}, {"gradientUnits", "userSpaceOnUse"}}, {}},
      // Ids.
      {"div", false, {{"id", "a"}}, {"Ids are allowed only inside <svg>."}},
      {"rect", true, {{"id", "a_1-b"}}, {}},
      {"rect", true, {{"id", "1a"}}, {"An id starts with a letter and has only letters, digits, - and _."}},
      {"rect", true, {{"id", "a" + std::string(41, 'b')}},
       {"An id starts with a letter and has only letters, digits, - and _."}},
      // Pictures.
      {"img", false, {{"src", "x"}}, {"Pictures use an uploaded file: write asset=\"<id>\", never a web address."}},
      {"img", false, {{"srcset", "x"}}, {"Pictures use an uploaded file: write asset=\"<id>\", never a web address."}},
      {"img", false, {{"asset", "pic_1"}}, {}},
      {"img", false, {{"asset", std::string(81, 'a')}}, {"asset must be the id of an uploaded file."}},
      {"img", false, {{"asset", "a/b"}}, {"asset must be the id of an uploaded file."}},
      {"div", false, {{"asset", "a"}}, {"The attribute asset is not allowed on <div>."}},
      {"icon", false, {{"asset", "pic_1"}, {"name", "x"}}, {}},
      {"field", false, {{"name", "Done"}, {"tick-effect", "pop"}, {"format", "short"}, {"mark", "x"}}, {}},
      {"piece", false, {{"name", "title"}, {"format", "x"}}, {"The attribute format is not allowed on <piece>."}},
      // Styles and the attributes the app sets.
      {"div", false, {{"style", "color:red"}}, {"The style attribute is not allowed. Put styles in the skin's CSS."}},
      {"div", false, {{"data-part", "x"}}, {"data-part" + set_by_app}},
      {"div", false, {{"DATA-STATE", "x"}}, {"DATA-STATE" + set_by_app}},
      {"div", false, {{"data-a-b", "x"}}, {}},
      {"div", false, {{"data-", "x"}}, {"The attribute data- is not allowed on <div>."}},
      {"div", false, {{"data-a_b", "x"}}, {"The attribute data-a_b is not allowed on <div>."}},
      {"div", false, {{"aria-label", "x"}}, {}},
      {"div", false, {{"aria-h1", "x"}}, {"The attribute aria-h1 is not allowed on <div>."}},
      // Event attributes: anything that begins with "on".
      {"div", false, {{"onclick", "x()"}}, {"onclick: event attributes are not allowed. A skin never runs code."}},
      {"div", false, {{"onward", "x"}}, {"onward: event attributes are not allowed. A skin never runs code."}},
      {"rect", true, {{"OnLoad", "x"}}, {"OnLoad: event attributes are not allowed. A skin never runs code."}},
      // Twice, after lower-casing, quoted as given.
      {"div", false, {{"Class", "a"}, {"class", "b"}}, {"The attribute class is written twice."}},
      // Links, with white space and control characters taken out and case ignored.
      {"div", false, {{"title", "java script:x"}}, {"title cannot hold a link."}},
      {"div", false, {{"title", "JAVA\tSCRIPT:x"}}, {"title cannot hold a link."}},
      {"div", false, {{"title", "see data:"}}, {"title cannot hold a link."}},
      {"div", false, {{"title", "a\\b"}}, {"title: backslashes and comments are not allowed in a value."}},
      {"div", false, {{"title", "a/*b"}}, {"title: backslashes and comments are not allowed in a value."}},
      {"div", false, {{"title", "a (b)"}}, {"title: url() may only point inside the same SVG (url(#id))."}},
      {"rect", true, {{"x", "calc(1)"}}, {"x: url() may only point inside the same SVG (url(#id))."}},
      // The rules of paint, reference and transform values inside SVG.
      {"rect", true, {{"fill", "RED"}}, {}},
      {"rect", true, {{"stroke", "#ab"}}, {"stroke" + paint}},
      {"stop", true, {{"stop-color", "#abcde"}}, {"stop-color" + paint}},
      {"rect", true, {{"clip-path", "NONE"}}, {}},
      {"rect", true, {{"clip-path", "url( #c1 )"}}, {}},
      {"rect", true, {{"mask", "url(#)"}}, {"mask: url() may only point inside the same SVG (url(#id)), or be none."}},
      {"rect", true, {{"transform", "translate(2 3) rotate(45)"}}, {}},
      {"rect", true, {{"transform", "matrix(1,0,0,1,0,0)"}}, {}},
      {"rect", true,
       {{"transform", "rotate(45deg)"}},
       {"transform is a list like translate(2 3) rotate(45), with plain numbers."}},
      {"rect", true, {{"transform", ""}}, {"transform is a list like translate(2 3) rotate(45), with plain numbers."}},
      // Several attributes: one message at most each, in order.
      {"div",
       false,
       {{"onclick", "x"}, {"class", "a"}, {"id", "b"}, {"style", "c"}},
       {"onclick: event attributes are not allowed. A skin never runs code.", "Ids are allowed only inside <svg>.",
        "The style attribute is not allowed. Put styles in the skin's CSS."}},
  };
  for (const ElementCase& c : cases) {
    // Many rows share an element name, so the first attribute is added to tell them apart. front()
    // must not be called on an empty list, hence the test before it.
    const std::string label = c.name + (c.attributes.empty() ? "" : " " + c.attributes.front().first);
    // Comparing the whole list makes an extra message or another order fail as surely as a wrong
    // text. EXPECT lets the loop go on, so one run shows every failing row.
    EXPECT_EQ(check_skin_markup(c.name, c.in_svg, c.attributes), c.messages) << label;
  }
}

// An <svg> can declare the SVG namespace and the XLink one; each attribute can hold exactly that
// one link and nothing else, and no other element may carry them.
TEST(SkinMarkupCheck, SvgMayDeclareItsOwnNamespacesOnly) {
  // On <svg> and <g> the name xmlns passes and a wrong value falls to the link rule, whereas
  // xmlns:xlink is accepted just as the exact pair on <svg> and otherwise fails by its name. One
  // leading space is enough to lose the match. The second xmlns in the last row is reported as a
  // repeat although its value is right.
  const std::vector<ElementCase> cases = {
      {"svg", true, {{"xmlns", "http://www.w3.org/2000/svg"}}, {}},
      {"svg", true, {{"xmlns:xlink", "http://www.w3.org/1999/xlink"}}, {}},
      {"svg", true, {{"XMLNS", "http://www.w3.org/2000/svg"}}, {}},
      {"svg", true, {{"xmlns", "http://www.w3.org/1999/xhtml"}}, {"xmlns cannot hold a link."}},
      {"svg", true, {{"xmlns", " http://www.w3.org/2000/svg"}}, {"xmlns cannot hold a link."}},
      {"svg", true, {{"xmlns", "http://www.w3.org/1999/xlink"}}, {"xmlns cannot hold a link."}},
      {"svg", true,
       {{"xmlns:xlink", "http://www.w3.org/2000/svg"}},
       {"The attribute xmlns:xlink is not allowed on <svg>."}},
      {"g", true, {{"xmlns", "http://www.w3.org/2000/svg"}}, {"xmlns cannot hold a link."}},
      {"g", true, {{"xmlns:xlink", "http://www.w3.org/1999/xlink"}}, {"The attribute xmlns:xlink is not allowed on <g>."}},
      {"svg", false, {{"xmlns", "http://www.w3.org/2000/svg"}}, {"<svg> is not allowed in a skin."}},
      {"div", false, {{"xmlns", "http://www.w3.org/2000/svg"}}, {"The attribute xmlns is not allowed on <div>."}},
      {"svg", true,
       {{"xmlns", "http://www.w3.org/2000/svg"}, {"xmlns", "http://www.w3.org/2000/svg"}},
       {"The attribute xmlns is written twice."}},
  };
  for (const ElementCase& c : cases) {
    // front() is called without a test for an empty list, so a row added here needs at least one
    // attribute.
    EXPECT_EQ(check_skin_markup(c.name, c.in_svg, c.attributes), c.messages)
        << c.name << " " << c.attributes.front().first << "=" << c.attributes.front().second;
  }
}

TEST(SkinMarkupValues, PaintTransformAndUrlRules) {
  // Hex colours pass with 3, 4, 6 or 8 digits. Space around the value and inside the brackets of
  // url() does no harm.
  for (std::string_view paint : {"red", "none", "RED", "#abc", "#abcd", "#AABBCC", "#AABBCCDD", "rgba(1,2,3,.5)",
                                 "rgb(1, 2, 3)", "hsl(120deg 50% 50%)", "var(--accent-2)", "url(#g1)", " url( #g1 ) "}) {
    EXPECT_TRUE(check_skin_markup("rect", true, {{"fill", std::string(paint)}}).empty()) << paint;
  }
  // Two and five hex digits fall between the accepted lengths. A token name takes no capital or
  // space, so --A fails where --accent-2 passes; url(#1a) fails because the id starts with a
  // digit, and rgb(calc(1)) because one call sits inside another.
  for (std::string_view paint : {"#ab", "#abcde", "red blue", "var(--a b)", "var(--A)", "var(--a )", "rgb(calc(1))",
                                 "url(#1a)", "url(other.svg#a)", ""}) {
    EXPECT_FALSE(check_skin_markup("rect", true, {{"fill", std::string(paint)}}).empty()) << paint;
  }
  // Numbers may have a sign, a fraction and an exponent: -2.5e1 is read as one number, -25.
  EXPECT_TRUE(is_transform_list(" matrix(1 0 0 1 -2.5e1 3) scale(2) "));
  // The bracket has to follow the name directly. A missing closing bracket, a missing name and an
  // empty list fail as well.
  EXPECT_FALSE(is_transform_list("translate (1)"));
  EXPECT_FALSE(is_transform_list("translate(1"));
  EXPECT_FALSE(is_transform_list("(1)"));
  EXPECT_FALSE(is_transform_list(""));
  EXPECT_TRUE(is_local_url("url( #a-b_c )"));
  // The word url is matched with case, unlike the link schemes below.
  EXPECT_FALSE(is_local_url("URL(#a)"));
  EXPECT_FALSE(is_local_url("url(#)"));
  EXPECT_TRUE(holds_link("xDaTa:text"));
  EXPECT_TRUE(holds_link("FILE:x"));
  // A scheme counts only together with its colon, so the plain word "data" may appear in a value.
  EXPECT_FALSE(holds_link("data"));
  // The longest name has 41 characters, the first letter and 40 more; one more is refused. An
  // underscore may stand inside a name but not begin it.
  EXPECT_TRUE(is_simple_name("a" + std::string(40, 'b')));
  EXPECT_FALSE(is_simple_name("a" + std::string(41, 'b')));
  EXPECT_FALSE(is_simple_name("_a"));
}

}  // namespace
}  // namespace tw::core::design
