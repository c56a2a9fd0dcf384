#include "core/tarnwick-core/design/markup_parse.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/tarnwick-core/design/design_layers.h"

namespace tw::core::design {

void PrintTo(const MarkupFinding& f, std::ostream* os) { *os << f.text << "@" << f.line; }

namespace {

// One node as "name@line", with "+svg" for SVG elements and the attributes as name=value.
std::string markup_node_text(const MarkupNode& n) {
  std::string out = n.name + "@" + std::to_string(n.line) + (n.in_svg ? "+svg" : "");
  for (const auto& [name, value] : n.attributes) out += " " + name + "=" + value;
  return out;
}

std::vector<std::string> parsed_nodes(std::string_view text) {
  std::vector<std::string> out;
  for (const MarkupNode& n : parse_skin_markup(text).nodes) out.push_back(markup_node_text(n));
  return out;
}

struct ParseCase {
  std::string text;
  std::vector<std::string> nodes;
};

TEST(SkinMarkupParse, TableOfTexts) {
  const std::vector<ParseCase> cases = {
      {"", {}},
      {"just words & more", {}},
      {"<p>word</p>", {"p@1"}},
      // A start tag counts at its ">"; CR LF and a lone CR each end one line.
      {"<div\nclass=a>", {"div@2 class=a"}},
      {"a\r\n<b>", {"b@2"}},
      {"a\r<b>", {"b@2"}},
      {"a\n\r\n\r<b\r\n>", {"b@5"}},
      // The first of a repeated attribute wins; character references are decoded.
      {"<div title=a TITLE=b>", {"div@1 title=a"}},
      {"<div title=\"&#106;avascript:x\">", {"div@1 title=javascript:x"}},
      {"<div title='a>b'\n>", {"div@2 title=a>b"}},
      // SVG names and attributes take the standard's case; foreign attributes their prefix.
      {"<svg viewbox=\"0 0 1 1\"><foreignobject><div onclick=x>",
       {"svg@1+svg viewBox=0 0 1 1", "foreignObject@1+svg", "div@1 onclick=x"}},
      {"<svg><lineargradient gradienttransform=\"rotate(1)\"></lineargradient></svg>",
       {"svg@1+svg", "linearGradient@1+svg gradientTransform=rotate(1)"}},
      {"<svg><a xlink:href=\"#x\">", {"svg@1+svg", "a@1+svg xlink:href=#x"}},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" xml:lang=en>",
       {"svg@1+svg xmlns=http://www.w3.org/2000/svg xmlns:xlink=http://www.w3.org/1999/xlink xml:lang=en"}},
      {"<math><mi definitionurl=x>", {"math@1", "mi@1 definitionURL=x"}},
      // Implied elements count at the token that caused them.
      {"<table>\n<tr>\n<td>x", {"table@1", "tbody@2", "tr@2", "td@3"}},
      {"a\n</p\n>", {"p@3"}},
      {"</br>", {"br@1"}},
      {"<image src=x>", {"img@1 src=x"}},
      // A formatting element re-created after its p closed counts at the word that caused it.
      {"<p><b>one\n</p>two", {"p@1", "b@1", "b@2"}},
      {"<p><b class=k>one</p>\n\ntwo", {"p@1", "b@1 class=k", "b@1 class=k"}},
      // Foster parenting keeps creation order: the table comes first.
      {"<table><b>x</b><tr><td>", {"table@1", "b@1", "tbody@1", "tr@1", "td@1"}},
      // Raw text and what the standard ignores leave nothing.
      {"<script>var a = '<img src=x onerror=y>';</script>", {"script@1"}},
      {"<style><img src=x></style>", {"style@1"}},
      {"<textarea><img src=x></textarea>", {"textarea@1"}},
      {"<noscript><img src=x onerror=y></noscript><i>", {"noscript@1", "i@1"}},
      {"<template><span>", {"template@1", "span@1"}},
      {"<form><form>", {"form@1"}},
      {"<!DOCTYPE html><!-- <img> --><?php x ?><![CDATA[<img>]]>", {}},
      {"<svg><![CDATA[<img src=x>]]></svg>", {"svg@1+svg"}},
      {"<html><body class=x><head>", {}},
      {"<svg><html lang=en>", {"svg@1+svg", "html@1+svg lang=en"}},
      // Gumbo predates the standard's select parsing: what it drops inside is still refused,
      // since select itself is not on the allowlist.
      {"<select><img src=x onerror=y>", {"select@1"}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parsed_nodes(c.text), c.nodes) << c.text;
    if (c.text.find("html") == std::string::npos && c.text.find("CDATA[<") == std::string::npos) {
      EXPECT_TRUE(parse_skin_markup(c.text).findings.empty()) << c.text;
    }
  }
}

struct FindingCase {
  std::string text;
  std::vector<MarkupFinding> findings;
};

void expect_findings(const std::vector<FindingCase>& cases) {
  for (const FindingCase& c : cases) {
    const SkinMarkupParse parse = parse_skin_markup(c.text);
    EXPECT_EQ(parse.findings, c.findings) << c.text;
  }
}

// An html start tag met as HTML is refused, also without attributes and inside a template: written
// into a page's text, its attributes would go to the page's own root element.
TEST(SkinMarkupParse, AnHtmlStartTagIsAFinding) {
  expect_findings({
      {"<html lang=en>", {{"<html>", 1}}},
      {"<html lang=en class=a>", {{"<html>", 1}}},
      {"x\n<html\nlang=en>", {{"<html>", 3}}},
      {"<html lang=en>\n<p>\n<html dir=rtl\n>", {{"<html>", 1}, {"<html>", 4}}},
      {"<html>", {{"<html>", 1}}},
      {"<HTML/lang=en>", {{"<html>", 1}}},
      {"<svg><html lang=en>", {}},
      {"<template><html lang=en></template>", {{"<html>", 1}}},
  });
}

// Body, head and frameset start tags leave nothing in a fragment parse, but a page's parser lends
// a body tag's attributes (onload, background) to the page's own body and may let a frameset
// replace it: every one met as HTML is refused, wherever the tree construction would drop it.
// Tags inside attribute values, comments and raw text are no tags; a tag that the text ends inside
// is never read.
TEST(SkinMarkupParse, BodyHeadAndFramesetStartTagsAreFindings) {
  expect_findings({
      {"<body onload=x>", {{"<body>", 1}}},
      {"<body>", {{"<body>", 1}}},
      {"<BODY/onload=x>", {{"<body>", 1}}},
      {"<body\tbackground=\"http://x.test/a.png\">", {{"<body>", 1}}},
      {"<head>", {{"<head>", 1}}},
      // A frameset may replace a page's body, frames and all.
      {"<frameset><frame src=\"javascript:x()\">", {{"<frameset>", 1}}},
      {"<p>x</p><frameset onload=x>", {{"<frameset>", 1}}},
      {"<svg><frameset>", {}},
      {"<html><body class=x><head>", {{"<html>", 1}, {"<body>", 1}, {"<head>", 1}}},
      {"x\n<body\r\nonload=x\n>", {{"<body>", 4}}},
      // The text around a dropped tag is one run of text to the parser.
      {"<p>a<body onload=x>b</p>", {{"<body>", 1}}},
      // The standard ends foreign content at a body or head tag; gumbo makes a foreign element of
      // it instead, which the allowlist refuses in the same words (see below).
      {"<svg><body onload=x>", {}},
      {"<math><mi>x</mi><head>", {}},
      {"<svg><title><body onload=x></title></svg>", {{"<body>", 1}}},
      {"<table><tr><body onload=x>", {{"<body>", 1}}},
      {"<select><body onload=x>", {{"<body>", 1}}},
      {"<template><body onload=x></template>", {{"<body>", 1}}},
      // A dropped tag that holds another tag in its value is stepped over whole.
      {"<td title=\"<body onload=x>\"><p>", {}},
      {"</div title='<body onload=x>'>", {}},
      {"<div title=\"<body onload=x>\">", {}},
      {"<div title='a' <body onload=x>", {}},
      {"<!-- <body onload=x> -->", {}},
      {"<!-- a --!><body onload=x>", {{"<body>", 1}}},
      {"<!--><body onload=x>", {{"<body>", 1}}},
      {"<!DOCTYPE html><body onload=x>", {{"<body>", 1}}},
      {"<? <body ?>", {}},
      {"<script><body onload=x></script>", {}},
      {"<style><body></style><textarea><body></textarea><title><head></title>", {}},
      {"<plaintext><body onload=x>", {}},
      {"</body></head></html>", {}},
      {"<bodyx onload=x><header>", {}},
      {"<body onload=x", {}},
  });
}

// A CDATA section is text inside svg and math, but a scanner that reads a page ahead for pictures
// does not know CDATA: a tag spelled inside it would be fetched. One that holds "<" is refused, at
// the line where it begins; elsewhere CDATA is a comment and its inside no markup.
TEST(SkinMarkupParse, CdataThatHoldsMarkupIsAFinding) {
  const MarkupFinding first{std::string(kCdataWithMarkup), 1};
  expect_findings({
      {"<svg><text><![CDATA[</text><img src=x onerror=y>]]></text></svg>", {first}},
      {"<svg><![CDATA[a < b]]></svg>", {first}},
      {"<math><![CDATA[</math><img src=x>]]>", {first}},
      {"<svg>\n\n<![CDATA[\n<b>", {{std::string(kCdataWithMarkup), 3}}},
      {"<svg><![CDATA[<a>]]><![CDATA[ ok ]]><![CDATA[<b>]]></svg>", {first, first}},
      {"<svg><![CDATA[ a > b ]]></svg>", {}},
      {"<svg><![CDATA[]]></svg>", {}},
      {"<div><![CDATA[<img src=x>]]></div>", {}},
      // Inside an svg desc the standard reads HTML, where CDATA is a comment; gumbo keeps the
      // section, and it is refused all the same.
      {"<svg><desc><![CDATA[<img src=x>]]></desc></svg>", {first}},
      {"<svg><text title=\"<![CDATA[<b>]]>\"></text></svg>", {}},
      {"<title><![CDATA[<b>]]></title>", {}},
      // In text order, with the tags of the page.
      {"<body onload=x><svg><![CDATA[<a>]]></svg>\n<html lang=en>",
       {{"<body>", 1}, first, {"<html>", 2}}},
  });
}

// The refusals as the skin's html check words them.
TEST(SkinMarkupParse, FindingsAreRefusedInTheSkinsWords) {
  struct Case {
    std::string text;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"<p>\n<body onload=x>", {"html@2: <body> is not allowed in a skin."}},
      {"<head>", {"html@1: <head> is not allowed in a skin."}},
      {"<svg><body onload=x>", {"html@1: <body> is not allowed in a skin."}},
      {"<svg><text><![CDATA[</text><img src=x>]]></text></svg>",
       {"html@1: \"<\" inside <![CDATA[ … ]]> is not allowed in a skin."}},
      {"<svg><text><![CDATA[ fine ]]></text></svg>", {}},
  };
  for (const Case& c : cases) {
    DesignProblems problems;
    check_skin_html(c.text, problems);
    std::vector<std::string> texts;
    for (const DesignProblem& p : problems) texts.push_back(p.path + "@" + std::to_string(p.line.value_or(0)) + ": " + p.message);
    EXPECT_EQ(texts, c.problems) << c.text;
  }
}

// Outside bytes never crash the parse and never make it deep: invalid UTF-8, nested markup up to
// the skin limit, and every byte value.
TEST(SkinMarkupParse, HostileTextsParse) {
  EXPECT_EQ(parsed_nodes("<p \xff\xfe=1 a=\"\xc3\">\xc3"), (std::vector<std::string>{"p@1 \xef\xbf\xbd\xef\xbf\xbd=1 a=\xef\xbf\xbd"}));
  std::string nested;
  while (nested.size() + 5 <= 16384) nested += "<div>";
  EXPECT_EQ(parse_skin_markup(nested).nodes.size(), nested.size() / 5);
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += {'<', static_cast<char>(i), 'a', '>', static_cast<char>(i)};
  (void)parse_skin_markup(bytes);
  EXPECT_TRUE(parse_skin_markup(std::string("<b>\0</b>", 8)).findings.empty());
}

}  // namespace
}  // namespace tw::core::design
