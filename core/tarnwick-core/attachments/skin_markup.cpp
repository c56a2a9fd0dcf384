/*
 * Checks one tag of a skin at a time, its name and its attributes, against fixed allowlists and
 * returns messages for the user. check_skin_markup settles the element first, then sends each
 * attribute through attribute_problem, which reports the first rule it breaks. Names are compared
 * through a copy with ASCII letters lowered, while messages show them as written. The value tests
 * at the end are pure functions of their text. Whether the tag is inside an SVG comes from the
 * caller and selects which lists apply.
 */
#include "core/tarnwick-core/attachments/skin_markup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "core/schema/unicode_text.h"

namespace tw::core {
namespace {

// The allowlist, every name with ASCII letters in lower case; lookups are exact.
constexpr std::array kHtmlElements = {
    "div",    "span",   "p",       "br",      "hr",         "h1",      "h2",      "h3",     "h4",
    "h5",     "h6",     "strong",  "b",       "em",         "i",       "u",       "s",      "small",
    "sub",    "sup",    "mark",    "code",    "pre",        "kbd",     "blockquote", "q",    "abbr",
    "time",   "ul",     "ol",      "li",      "dl",         "dt",      "dd",      "table",  "thead",
    "tbody",  "tfoot",  "tr",      "th",      "td",         "caption", "figure",  "figcaption",
    "section", "article", "header", "footer", "aside",      "details", "summary", "progress", "meter",
    "img",    "picture"};
// Mixed-case SVG names stand here in lower case, as "linearGradient" is lowered before the lookup;
// an entry with a capital would never match.
constexpr std::array kSvgElements = {"svg",      "g",       "path",           "circle",         "ellipse",
                                     "line",     "polyline", "polygon",       "rect",           "text",
                                     "tspan",    "defs",    "lineargradient", "radialgradient", "stop",
                                     "clippath", "mask",    "title",          "desc"};
constexpr std::array kGlobalAttributes = {"class", "role",  "lang",    "dir",      "title",
                                          "alt",   "width", "height",  "colspan",  "rowspan",
                                          "datetime", "value", "min",  "max",      "open"};
constexpr std::array kSvgAttributes = {
    "d",           "cx",           "cy",           "r",                 "rx",               "ry",
    "x",           "y",            "x1",           "y1",                "x2",               "y2",
    "points",      "fill",         "stroke",       "stroke-width",      "stroke-linecap",   "stroke-linejoin",
    "opacity",     "fill-opacity", "stroke-opacity", "transform",       "viewbox",          "offset",
    "stop-color",  "stop-opacity", "gradientunits", "gradienttransform", "clip-path",       "mask",
    "font-size",   "text-anchor",  "preserveaspectratio", "xmlns",      "id",               "dx",
    "dy",          "fx",           "fy",           "spreadmethod",      "fill-rule",        "clip-rule",
    "stroke-dasharray", "stroke-dashoffset", "stroke-miterlimit", "font-weight", "font-family",
    "dominant-baseline"};
constexpr std::array kAssetOn = {"img", "picture", "icon"};
constexpr std::array kPaint = {"fill", "stroke", "stop-color"};
constexpr std::array kReference = {"clip-path", "mask"};
constexpr std::array kTransform = {"transform", "gradienttransform"};
// These would pass the general "data-" rule in attribute_problem, so they are tested before it.
constexpr std::array kSetByApp = {"data-part", "data-state", "data-piece"};

struct OwnElement {
  std::string_view name;
  std::array<std::string_view, 4> attributes;  // unused places are empty
};
// "text" appears here with no attributes of its own and also in kSvgElements; in_svg decides which
// meaning applies.
constexpr std::array<OwnElement, 4> kOwnElements = {{
    {"field", {"name", "mark", "tick-effect", "format"}},
    {"piece", {"name", "", "", ""}},
    {"icon", {"name", "asset", "", ""}},
    {"text", {"", "", "", ""}},
}};

template <class List>
bool skin_listed(const List& list, std::string_view name) {
  return std::ranges::any_of(list, [&](std::string_view item) { return item == name; });
}

const OwnElement* own_element(std::string_view name) {
  for (const OwnElement& e : kOwnElements) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string skin_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool skin_is_digit(char c) { return c >= '0' && c <= '9'; }
bool skin_is_hex(char c) { return skin_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_of(std::string_view text, auto pred) { return std::ranges::all_of(text, pred); }

bool after(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// The value with every white-space and control character taken out, so that a scheme split by
// blanks, tabs or line breaks is still seen.
std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // decode_utf8 moves text past the character it reads, so the start is kept: the difference of
    // the two sizes is the length of the character in bytes.
    const std::string_view before = text;
    auto c = schema::decode_utf8(text);
    if (!c) {
      // A byte that does not decode is kept and stepped over, so the text around it is still
      // searched.
      out.push_back(before.front());
      text = before.substr(1);
      continue;
    }
    const bool control = *c <= 31 || (*c >= 127 && *c <= 159);
    if (control || schema::is_unicode_white_space(*c)) continue;
    out.append(before.substr(0, before.size() - text.size()));
  }
  return out;
}

// Tries the accepted forms in turn on a trimmed, lowered copy. A plain word of letters passes
// without being looked up as a colour name, which is how "none" and "currentColor" get through.
bool is_paint(std::string_view value) {
  const std::string p = skin_ascii_lower(schema::trim_unicode_space(value));
  const std::string_view v = p;
  if (!v.empty() && all_of(v, [](char c) { return c >= 'a' && c <= 'z'; })) return true;
  // The sizes include the "#", so 3, 4, 6 or 8 hex digits are accepted.
  if (v.starts_with('#') && (v.size() == 4 || v.size() == 5 || v.size() == 7 || v.size() == 9) &&
      all_of(v.substr(1), skin_is_hex)) {
    return true;
  }
  for (std::string_view start : {"rgb(", "rgba(", "hsl(", "hsla("}) {
    if (v.size() > start.size() && v.starts_with(start) && v.ends_with(')')) {
      // Besides number characters, the letters d, e and g are let in so that "120deg" passes.
      // Parentheses are not in the set, so no function can be nested inside.
      return all_of(v.substr(start.size(), v.size() - start.size() - 1), [](char c) {
        return skin_is_digit(c) || c == ' ' || c == '%' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' ||
               c == 'd' || c == 'e' || c == 'g';
      });
    }
  }
  // "var(--" takes 6 characters and ")" one, so a size of 8 leaves a name of at least one
  // character. For "var(--ink)" the part tested is "ink".
  if (v.starts_with("var(--") && v.size() >= 8 && v.ends_with(')')) {
    return all_of(v.substr(6, v.size() - 7), [](char c) { return (c >= 'a' && c <= 'z') || skin_is_digit(c) || c == '-'; });
  }
  // Passes the value as written, not the lowered copy, so "url(" must be in lower case here.
  return is_local_url(value);
}

bool is_asset_id(std::string_view v) {
  return !v.empty() && v.size() <= 80 &&
         all_of(v, [](char c) { return is_ascii_letter(c) || skin_is_digit(c) || c == '-' || c == '_'; });
}

// The message for one attribute, or none when it passes.
std::optional<std::string> attribute_problem(std::string_view element, const std::string& lower_element, bool in_svg,
                                             const MarkupAttribute& attribute, const std::string& a) {
  const std::string& n = attribute.first;
  const std::string& v = attribute.second;
  if (a.starts_with("on")) return fmt::format("{}: event attributes are not allowed. A skin never runs code.", n);
  if (skin_listed(kSetByApp, a)) {
    return fmt::format("{} is set by the app. Use <piece name=\"…\"> to place one of the part's pieces.", n);
  }
  const OwnElement* own = in_svg ? nullptr : own_element(lower_element);
  // The emptiness test on a is needed because unused places in OwnElement are empty strings and
  // would match an empty name. The 5 is the length of both "data-" and "aria-", so a bare prefix
  // is refused.
  const bool allowed =
      (own != nullptr && !a.empty() && skin_listed(own->attributes, a)) ||
      (!in_svg && a == "asset" && skin_listed(kAssetOn, lower_element)) || skin_listed(kGlobalAttributes, a) ||
      (after(a, "data-") && a.size() > 5 &&
       all_of(std::string_view(a).substr(5), [](char c) { return (c >= 'a' && c <= 'z') || skin_is_digit(c) || c == '-'; })) ||
      (after(a, "aria-") && a.size() > 5 && all_of(std::string_view(a).substr(5), [](char c) { return c >= 'a' && c <= 'z'; })) ||
      (in_svg && skin_listed(kSvgAttributes, a));
  // The attribute is refused whichever branch is taken; the special cases only choose a message
  // that says what to do instead.
  if (!allowed) {
    if (a == "id") return std::string("Ids are allowed only inside <svg>.");
    if (a == "src" || a == "srcset") {
      return std::string("Pictures use an uploaded file: write asset=\"<id>\", never a web address.");
    }
    if (a == "style") return std::string("The style attribute is not allowed. Put styles in the skin's CSS.");
    return fmt::format("The attribute {} is not allowed on <{}>.", n, element);
  }
  // Blanks go first, so "java script:" is seen as "javascript:". The test covers every allowed
  // attribute, not only those that could load something.
  if (holds_link(without_blanks(v))) return fmt::format("{} cannot hold a link.", n);
  // An id gets this far only inside an SVG, since kSvgAttributes is the one list that has it.
  if (a == "id" && !is_simple_name(v)) {
    return std::string("An id starts with a letter and has only letters, digits, - and _.");
  }
  if (a == "asset" && !is_asset_id(v)) return std::string("asset must be the id of an uploaded file.");
  if (v.find('\\') != std::string::npos || v.find("/*") != std::string::npos) {
    return fmt::format("{}: backslashes and comments are not allowed in a value.", n);
  }
  if (in_svg) {
    // Paint, reference and transform values may hold parentheses, so these branches must return
    // before the general parenthesis test at the end.
    if (skin_listed(kPaint, a)) {
      if (is_paint(v)) return std::nullopt;
      return fmt::format("{} is a colour, a theme token var(--name), none, or url(#id) inside the same SVG.", n);
    }
    if (skin_listed(kReference, a)) {
      if (skin_ascii_lower(schema::trim_unicode_space(v)) == "none" || is_local_url(v)) return std::nullopt;
      return fmt::format("{}: url() may only point inside the same SVG (url(#id)), or be none.", n);
    }
    if (skin_listed(kTransform, a)) {
      if (is_transform_list(v)) return std::nullopt;
      return fmt::format("{} is a list like translate(2 3) rotate(45), with plain numbers.", n);
    }
  }
  // An opening parenthesis still present here is refused inside and outside SVG, so a function can
  // stand only in the attributes handled above.
  if (v.find('(') != std::string::npos) return fmt::format("{}: url() may only point inside the same SVG (url(#id)).", n);
  return std::nullopt;
}

}  // namespace

// Looks for a scheme anywhere in the text, ignoring ASCII case but not blanks. A caller that must
// catch split schemes strips them first, as attribute_problem does with without_blanks.
bool holds_link(std::string_view text) {
  const std::string lower = skin_ascii_lower(text);
  for (std::string_view scheme : {"javascript:", "data:", "http:", "https:", "vbscript:", "file:"}) {
    if (lower.find(scheme) != std::string::npos) return true;
  }
  return false;
}

// One letter and up to 40 more characters. Emptiness is tested first because front() needs a
// character.
bool is_simple_name(std::string_view text) {
  return !text.empty() && text.size() <= 41 && is_ascii_letter(text.front()) &&
         all_of(text.substr(1), [](char c) { return is_ascii_letter(c) || skin_is_digit(c) || c == '-' || c == '_'; });
}

bool is_local_url(std::string_view text) {
  const std::string_view t = schema::trim_unicode_space(text);
  if (t.size() < 5 || !t.starts_with("url(") || !t.ends_with(')')) return false;
  // Takes off the 4 characters of "url(" and the closing one: "url(#a)" has 7 characters, which
  // leaves "#a". "url()" passes the size test but has no "#", and a quoted "#a" fails because the
  // quote comes first.
  const std::string_view inner = schema::trim_unicode_space(t.substr(4, t.size() - 5));
  return inner.starts_with('#') && is_simple_name(inner.substr(1));
}

bool is_transform_list(std::string_view text) {
  std::string_view rest = schema::trim_unicode_space(text);
  if (rest.empty()) return false;
  // Each turn takes one name(arguments) off the front. In "translate(2 3) rotate(45)" the first
  // has its parentheses at 9 and 13, so "2 3" is tested and "rotate(45)" remains. Only white space
  // may stand between two functions, since a comma would become part of the next name and fail.
  // Function names are not compared with a list.
  while (!rest.empty()) {
    const size_t open = rest.find('(');
    if (open == std::string_view::npos) return false;
    const size_t close = rest.find(')', open + 1);
    if (close == std::string_view::npos) return false;
    // all_of is true for empty text, so a missing name needs its own test.
    if (open == 0 || !all_of(rest.substr(0, open), is_ascii_letter)) return false;
    // "(" is not among the accepted characters, which also refuses nested functions.
    if (!all_of(rest.substr(open + 1, close - open - 1), [](char c) {
          return skin_is_digit(c) || c == ' ' || c == '+' || c == ',' || c == '-' || c == '.' || c == 'E' || c == 'e';
        })) {
      return false;
    }
    rest = schema::trim_unicode_space(rest.substr(close + 1));
  }
  return true;
}

std::vector<std::string> check_skin_markup(std::string_view name, bool in_svg,
                                           const std::vector<MarkupAttribute>& attributes) {
  const std::string l = skin_ascii_lower(name);
  const bool allowed = in_svg ? skin_listed(kSvgElements, l)
                              : (skin_listed(kHtmlElements, l) || own_element(l) != nullptr || l == "title");
  // A refused element gives this single message, and its attributes are not looked at.
  if (!allowed) return {fmt::format("<{}> is not allowed in a skin.", name)};
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const MarkupAttribute& attribute : attributes) {
    std::string a = skin_ascii_lower(attribute.first);
    // Compares lowered names, so "Class" after "class" counts as a repeat. The repeat is reported
    // without its value being checked.
    if (!seen.insert(a).second) {
      out.push_back(fmt::format("The attribute {} is written twice.", attribute.first));
      continue;
    }
    // Adds at most one message per attribute, in the order written; an empty result means that the
    // tag passes.
    if (auto problem = attribute_problem(name, l, in_svg, attribute, a)) out.push_back(std::move(*problem));
  }
  return out;
}

}  // namespace tw::core
