#include "core/tarnwick-core/design/markup_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::core::design {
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
    if (c.text.find("html") == std::string::npos) {
      EXPECT_TRUE(parse_skin_markup(c.text).findings.empty()) << c.text;
    }
  }
}

TEST(SkinMarkupParse, AnHtmlTagWithAttributesIsAFinding) {
  struct Case {
    std::string text;
    std::vector<MarkupFinding> findings;
  };
  const std::vector<Case> cases = {
      {"<html lang=en>", {{"<html>", 1}}},
      {"<html lang=en class=a>", {{"<html>", 1}}},
      {"x\n<html\nlang=en>", {{"<html>", 3}}},
      {"<html lang=en>\n<p>\n<html dir=rtl\n>", {{"<html>", 1}, {"<html>", 4}}},
      {"<html>", {}},
      {"<svg><html lang=en>", {}},
      {"<template><html lang=en></template>", {}},
  };
  for (const Case& c : cases) {
    const SkinMarkupParse parse = parse_skin_markup(c.text);
    EXPECT_EQ(parse.findings, c.findings) << c.text;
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
