/*
 * Judges elements and their attributes against the allowlist and turns each refusal into a
 * message. check_markup_json walks a JSON tree and hands each element to check_skin_markup, which
 * tests the element name and then passes its attributes one by one to attribute_problem. That
 * function looks names up in the shared list and uses the small value tests for links, colours,
 * local references and transforms. The list is parsed from the built-in text on first use and is
 * read-only afterwards. Lookups are exact, so names must be lower-cased before they reach a list,
 * while messages quote them as given.
 */
#include "core/tarnwick-core/design/skin_markup.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <unordered_set>

#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::core::design {
namespace {

// The set holds std::string keys and has no lookup by view, hence the temporary copy. The name
// must already be in lower case.
bool skin_listed(const SkinAllowlist::Names& names, std::string_view name) {
  return names.contains(std::string(name));
}

// Only the bytes A to Z change, so multi-byte UTF-8 sequences survive and the length stays the
// same. is_paint relies on that equal length.
std::string skin_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// These tests cover ASCII only and ignore the locale. Unlike std::isalpha they are also defined
// for negative char values, which UTF-8 bytes can be.
bool skin_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool skin_is_digit(char c) { return c >= '0' && c <= '9'; }
bool skin_is_hex(char c) { return skin_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for an empty text, so a caller that needs at least one character has to test for that
// itself.
bool skin_all(std::string_view text, auto pred) { return std::ranges::all_of(text, pred); }

// The value with every white-space and control character taken out, so that a scheme split by
// blanks, tabs or line breaks is still seen.
std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::string_view before = text;
    auto c = schema::decode_utf8(text);
    if (!c) {
      // An invalid byte is kept as it is and skipped singly, so the loop moves on and the text
      // after it is still examined.
      out.push_back(before.front());
      text = before.substr(1);
      continue;
    }
    const bool control = *c <= 31 || (*c >= 127 && *c <= 159);
    if (control || schema::is_unicode_white_space(*c)) continue;
    // Copies the source bytes that the decoder just consumed, so kept characters are not
    // re-encoded. A value of "java", a tab and "script:" comes out as "javascript:".
    out.append(before.substr(0, before.size() - text.size()));
  }
  return out;
}

// Tries the accepted forms in turn on a trimmed, lower-cased copy: a bare word, a hex colour, a
// colour function, a theme token and last a local url().
bool is_paint(std::string_view value) {
  const std::string p = skin_ascii_lower(schema::trim_unicode_space(value));
  const std::string_view v = p;
  // Any run of letters passes, such as "none" or "currentColor"; the word is not compared with a
  // list of colour names.
  if (!v.empty() && skin_all(v, [](char c) { return c >= 'a' && c <= 'z'; })) return true;
  // The sizes count the "#": 4, 5, 7 and 9 stand for 3, 4, 6 and 8 hex digits.
  if (v.starts_with('#') && (v.size() == 4 || v.size() == 5 || v.size() == 7 || v.size() == 9) &&
      skin_all(v.substr(1), skin_is_hex)) {
    return true;
  }
  for (std::string_view start : {"rgb(", "rgba(", "hsl(", "hsla("}) {
    if (v.size() > start.size() && v.starts_with(start) && v.ends_with(')')) {
      // The letters d, e and g let the unit "deg" through, as in "hsl(120deg 50% 40%)". An opening
      // bracket is not in the set, so nothing can be nested inside.
      return skin_all(v.substr(start.size(), v.size() - start.size() - 1), [](char c) {
        return skin_is_digit(c) || c == ' ' || c == '%' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' ||
               c == 'd' || c == 'e' || c == 'g';
      });
    }
  }
  if (v.starts_with("var(--") && v.size() >= 8 && v.ends_with(')')) {
    // The token's name keeps its case: theme tokens are named in lower case, and a capital names
    // a token that does not exist.
    const std::string_view kept = schema::trim_unicode_space(value);
    // Cuts off the 6 bytes of "var(--" and the closing bracket: "var(--ink)" has 10 bytes, so
    // substr(6, 3) gives "ink". A comma is refused, so a token cannot carry a fallback value.
    return skin_all(kept.substr(6, kept.size() - 7),
                    [](char c) { return (c >= 'a' && c <= 'z') || skin_is_digit(c) || c == '-'; });
  }
  return is_local_url(value);
}

bool is_asset_id(std::string_view v) {
  return !v.empty() && v.size() <= 80 &&
         skin_all(v, [](char c) { return skin_is_letter(c) || skin_is_digit(c) || c == '-' || c == '_'; });
}

// The message for one attribute, or none when it passes.
std::optional<std::string> attribute_problem(const SkinAllowlist& list, std::string_view element,
                                             const std::string& lower_element, bool in_svg,
                                             const MarkupAttribute& attribute, const std::string& a) {
  // The first rule that fails gives the message, so the order of the tests matters. Messages quote
  // n, the name as given, while rules and lists use a, its lower-case form.
  const std::string& n = attribute.first;
  const std::string& v = attribute.second;
  // An <svg> may declare its own namespace and the XLink one: the only values these attributes
  // can validly hold are links, so exactly those two pass and every other value is refused below.
  if (in_svg && lower_element == "svg" &&
      ((a == "xmlns" && v == kSvgNamespace) || (a == "xmlns:xlink" && v == kXlinkNamespace))) {
    return std::nullopt;
  }
  if (a.starts_with("on")) return fmt::format("{}: event attributes are not allowed. A skin never runs code.", n);
  // Must come before the data- rule below, which would accept "data-part" as an ordinary data
  // attribute.
  if (skin_listed(list.set_by_app, a)) {
    return fmt::format("{} is set by the app. Use <piece name=\"…\"> to place one of the part's pieces.", n);
  }
  // Own attributes do not apply inside SVG, where a name such as "text" means the SVG element.
  const auto own = in_svg ? list.own_attributes.end() : list.own_attributes.find(lower_element);
  // Both "data-" and "aria-" are 5 bytes long, so size() > 5 demands at least one character after
  // the prefix.
  const bool allowed =
      (own != list.own_attributes.end() && skin_listed(own->second, a)) ||
      (!in_svg && a == "asset" && skin_listed(list.asset_on, lower_element)) || skin_listed(list.global, a) ||
      (a.starts_with("data-") && a.size() > 5 &&
       skin_all(std::string_view(a).substr(5), [](char c) { return (c >= 'a' && c <= 'z') || skin_is_digit(c) || c == '-'; })) ||
      (a.starts_with("aria-") && a.size() > 5 && skin_all(std::string_view(a).substr(5), [](char c) { return c >= 'a' && c <= 'z'; })) ||
      (in_svg && skin_listed(list.svg_attributes, a));
  if (!allowed) {
    if (a == "id") return std::string("Ids are allowed only inside <svg>.");
    if (a == "src" || a == "srcset") {
      return std::string("Pictures use an uploaded file: write asset=\"<id>\", never a web address.");
    }
    if (a == "style") return std::string("The style attribute is not allowed. Put styles in the skin's CSS.");
    return fmt::format("The attribute {} is not allowed on <{}>.", n, element);
  }
  // Applies to every allowed attribute, including plain text ones such as title. The blanks are
  // removed first because holds_link looks for unbroken schemes.
  if (holds_link(without_blanks(v))) return fmt::format("{} cannot hold a link.", n);
  if (a == "id" && !is_simple_name(v)) {
    return std::string("An id starts with a letter and has only letters, digits, - and _.");
  }
  if (a == "asset" && !is_asset_id(v)) return std::string("asset must be the id of an uploaded file.");
  // In CSS a backslash can spell a character by its code and a comment can split a value, so the
  // text tests here would not see what a style parser reads.
  if (v.find('\\') != std::string::npos || v.find("/*") != std::string::npos) {
    return fmt::format("{}: backslashes and comments are not allowed in a value.", n);
  }
  // Each of these three lists settles the result itself. Valid values such as "rgb(0 0 0)" or
  // "rotate(45)" contain a bracket and have to return before the last test.
  if (in_svg) {
    if (skin_listed(list.paint, a)) {
      if (is_paint(v)) return std::nullopt;
      return fmt::format("{} is a colour, a theme token var(--name), none, or url(#id) inside the same SVG.", n);
    }
    if (skin_listed(list.reference, a)) {
      if (skin_ascii_lower(schema::trim_unicode_space(v)) == "none" || is_local_url(v)) return std::nullopt;
      return fmt::format("{}: url() may only point inside the same SVG (url(#id)), or be none.", n);
    }
    if (skin_listed(list.transform, a)) {
      if (is_transform_list(v)) return std::nullopt;
      return fmt::format("{} is a list like translate(2 3) rotate(45), with plain numbers.", n);
    }
  }
  // Attributes without a value rule of their own may hold no bracket, in SVG or outside it, which
  // keeps url() out of them.
  if (v.find('(') != std::string::npos) return fmt::format("{}: url() may only point inside the same SVG (url(#id)).", n);
  return std::nullopt;
}

}  // namespace

// Finds a scheme anywhere in the text, not just at its start. It does not remove blanks, so a
// caller that wants split schemes caught must do that first.
bool holds_link(std::string_view text) {
  const std::string lower = skin_ascii_lower(text);
  for (std::string_view scheme : {"javascript:", "data:", "http:", "https:", "vbscript:", "file:"}) {
    if (lower.find(scheme) != std::string::npos) return true;
  }
  return false;
}

// The empty test has to come first, since front() on an empty view is undefined. is_local_url
// relies on it for "url(#)", where no name is left.
bool is_simple_name(std::string_view text) {
  return !text.empty() && text.size() <= 41 && skin_is_letter(text.front()) &&
         skin_all(text.substr(1), [](char c) { return skin_is_letter(c) || skin_is_digit(c) || c == '-' || c == '_'; });
}

bool is_local_url(std::string_view text) {
  const std::string_view t = schema::trim_unicode_space(text);
  // Five bytes is the length of "url()", so the substr below cannot underflow. For "url(#a)" it
  // takes 2 bytes from position 4, "#a". A quoted reference fails because its inner text starts
  // with the quote, not "#".
  if (t.size() < 5 || !t.starts_with("url(") || !t.ends_with(')')) return false;
  const std::string_view inner = schema::trim_unicode_space(t.substr(4, t.size() - 5));
  return inner.starts_with('#') && is_simple_name(inner.substr(1));
}

bool is_transform_list(std::string_view text) {
  std::string_view rest = schema::trim_unicode_space(text);
  if (rest.empty()) return false;
  // Each round takes one item off the front. In "translate(2 3) rotate(45)" the brackets are at 9
  // and 13, which leaves "rotate(45)" for the next round. An empty text is refused before the
  // loop, which would otherwise let it pass.
  while (!rest.empty()) {
    const size_t open = rest.find('(');
    if (open == std::string_view::npos) return false;
    const size_t close = rest.find(')', open + 1);
    if (close == std::string_view::npos) return false;
    // Only letters may stand before the bracket, so a comma between two items or a space before
    // "(" is refused. The function name itself is not looked up.
    if (open == 0 || !skin_all(rest.substr(0, open), skin_is_letter)) return false;
    if (!skin_all(rest.substr(open + 1, close - open - 1), [](char c) {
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
  const SkinAllowlist& list = skin_markup_allowlist();
  const std::string l = skin_ascii_lower(name);
  // title is let through outside SVG by name, as the built-in html list does not hold it.
  const bool allowed = in_svg ? skin_listed(list.svg, l)
                              : (skin_listed(list.html, l) || skin_listed(list.own, l) || l == "title");
  // A refused element gives this one message and its attributes are not judged.
  if (!allowed) return {fmt::format("<{}> is not allowed in a skin.", name)};
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const MarkupAttribute& attribute : attributes) {
    std::string a = skin_ascii_lower(attribute.first);
    // Repeats are found by lower-case name, so "Class" after "class" counts as one. insert copies
    // a, which stays usable for the check below.
    if (!seen.insert(a).second) {
      out.push_back(fmt::format("The attribute {} is written twice.", attribute.first));
      continue;
    }
    if (auto problem = attribute_problem(list, name, l, in_svg, attribute, a)) out.push_back(std::move(*problem));
  }
  return out;
}

void check_markup_json(const json::Value& value, std::string_view path, bool in_svg, DesignProblems& problems) {
  // Markup may nest as deep as its size allows: the walk keeps its own stack, in walk order.
  struct Pending {
    // Points into the caller's tree, which must stay alive and unchanged during the walk. The path
    // is an owned copy because it is built anew for each child.
    const json::Value* value;
    std::string path;
    bool in_svg;
  };
  std::vector<Pending> stack;
  stack.push_back({&value, std::string(path), in_svg});
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    const json::Value& v = *at.value;
    if (v.is_string()) continue;
    if (!v.is_array()) {
      add_design_problem(problems, at.path, "An element is written [\"name\", {attributes}, …children], text is a string.");
      continue;
    }
    const json::Array& items = v.as_array();
    std::vector<Pending> children;
    // An empty list or one that starts with something other than text is a run of nodes: it is not
    // checked as an element, and its items inherit the SVG flag unchanged.
    if (!items.empty() && items.front().is_string()) {
      const std::string& name = items.front().as_string();
      // Once set, the flag holds for everything below this element; no nested element turns it
      // off.
      const bool svg = at.in_svg || skin_ascii_lower(name) == "svg";
      size_t first_child = 1;
      std::vector<MarkupAttribute> attributes;
      // Without an attribute object the second item is already the first child, so first_child
      // stays 1.
      if (items.size() > 1 && items[1].is_object()) {
        first_child = 2;
        for (const auto& [key, member] : items[1].as_object()) {
          if (member.is_string()) {
            attributes.emplace_back(key, member.as_string());
          } else if (member.is_bool() || member.is_number()) {
            // Booleans and numbers become text here, so they meet the same value rules as strings.
            attributes.emplace_back(key, json::to_text(member));
          } else {
            // Null, a list or an object is reported at the attribute's own path and left out of
            // the check that follows.
            add_design_problem(problems, member_path(at.path, key),
                               fmt::format("The attribute {} must be text or a number.", key));
          }
        }
      }
      for (std::string& message : check_skin_markup(name, svg, attributes)) {
        add_design_problem(problems, at.path, std::move(message));
      }
      // Children are walked even when the element itself was refused. In ["p", {}, "a", "b"] the
      // items 2 and 3 get the indexes 0 and 1.
      for (size_t i = first_child; i < items.size(); ++i) {
        children.push_back({&items[i], index_path(at.path, i - first_child), svg});
      }
    } else {
      for (size_t i = 0; i < items.size(); ++i) children.push_back({&items[i], index_path(at.path, i), at.in_svg});
    }
    // The stack hands out the last entry first, so pushing in reverse makes the first child come
    // next and keeps problems in document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

SkinAllowlist read_skin_allowlist(std::string_view text) {
  SkinAllowlist list;
  auto doc = json::from_text<json::Value>(text);
  if (!doc) return list;
  // Follows the keys down from the root and gives null as soon as one is not found. The pointer
  // leads into doc, so it is good only inside this function.
  const auto at = [&](std::initializer_list<std::string_view> pointer) {
    const json::Value* v = &*doc;
    for (std::string_view step : pointer) {
      v = v->find(step);
      if (!v) return v;
    }
    return v;
  };
  // Copies the text items into a set in lower case, so "linearGradient" is stored as
  // "lineargradient". Null or a value that is no list gives an empty set, and items that are not
  // text are skipped.
  const auto names = [](const json::Value* v) {
    SkinAllowlist::Names out;
    if (!v || !v->is_array()) return out;
    for (const json::Value& item : v->as_array()) {
      if (item.is_string()) out.insert(skin_ascii_lower(item.as_string()));
    }
    return out;
  };
  list.html = names(at({"elements", "html"}));
  list.own = names(at({"elements", "own"}));
  list.svg = names(at({"elements", "svg"}));
  list.global = names(at({"attributes", "global"}));
  list.svg_attributes = names(at({"attributes", "svg"}));
  list.asset_on = names(at({"attributes", "assetOn"}));
  list.paint = names(at({"attributes", "paint"}));
  list.reference = names(at({"attributes", "reference"}));
  list.transform = names(at({"attributes", "transform"}));
  list.set_by_app = names(at({"attributes", "setByApp"}));
  if (const json::Value* own = at({"attributes", "own"}); own && own->is_object()) {
    // The element key is stored as written but looked up in lower case, so the document has to
    // name own elements in lower case.
    for (const auto& [element, attribute_names] : own->as_object()) list.own_attributes[element] = names(&attribute_names);
  }
  return list;
}

// The reference stays valid until the process exits, and the const list can be read by several
// threads without a lock.
const SkinAllowlist& skin_markup_allowlist() {
  // A function-local static is built once, by the first caller, while any other waits.
  static const SkinAllowlist list = read_skin_allowlist(skin_allowlist_text());
  return list;
}

}  // namespace tw::core::design
