// A skin's markup text parsed as HTML into exactly what the allowlist check needs: one node per
// element the HTML5 tree construction creates, with its attributes, its line and whether it is an
// SVG element, plus the few constructs that are refused while parsing. No document tree is kept
// and nesting is not reported: the allowlist judges each element by itself.
//
// The text is parsed as an HTML fragment in the context of a div (the standard's fragment parsing
// algorithm, scripting on, no quirks). Text, comments, CDATA, DOCTYPEs and parse errors leave
// nothing. Every element the tree construction makes becomes a node, wherever the standard puts
// it: implied elements (tbody, p), foster-parented ones, the content of templates, and formatting
// elements that the standard re-creates, which therefore are judged once per copy.
//
// Lines count from 1; LF, CR and CR LF each end one line. A node carries the line of the token
// that made it: a start tag counts at its closing ">", and an implied or re-created element at
// the line of the token that caused it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/design/skin_markup.h"

namespace tw::core::design {

// One element, in the order the tree construction created it.
struct MarkupNode {
  // The local name: lower case as the tokenizer leaves it, SVG names in the case the standard's
  // adjustment gives them ("foreignObject", "linearGradient").
  std::string name;
  // The start tag's attributes in source order, each name once (the first of a repeated name
  // wins), values with character references decoded. SVG and MathML names carry the standard's
  // case adjustments ("viewBox"); foreign attributes their prefix ("xlink:href", "xml:lang").
  std::vector<MarkupAttribute> attributes;
  uint64_t line = 0;
  bool in_svg = false;  // the element is in the SVG namespace

  bool operator==(const MarkupNode&) const = default;
};

// A construct refused outright while parsing: "<" the element's local name ">", and its line.
// The only one is an html start tag with attributes met in the body (the standard would add them
// to the app's own root element).
struct MarkupFinding {
  std::string text;
  uint64_t line = 0;

  bool operator==(const MarkupFinding&) const = default;
};

struct SkinMarkupParse {
  std::vector<MarkupNode> nodes;  // without the fragment's context div and root html
  std::vector<MarkupFinding> findings;
};

// Parses the UTF-8 text (any bytes: invalid sequences read as U+FFFD). Never fails; an empty text
// gives two empty lists. The caller bounds the size (16 KB for a skin).
SkinMarkupParse parse_skin_markup(std::string_view text);

}  // namespace tw::core::design
