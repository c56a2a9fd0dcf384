/*
 * Judges single pieces of CSS: a value, a selector, or a JSON object of settings. check_css_value
 * and check_selector return the first problem they meet as a message, or nothing when the text
 * passes, and leave naming the place to the caller. For JSON, check_style_object hands each
 * well-named member to check_theme_value, which calls check_css_value and appends any message to
 * the problem list with its path. The input is not changed and no state is kept between calls.
 */
#include "core/tarnwick-core/design/css_values.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/json/value.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/design/skin_parts.h"
#include "core/tarnwick-core/design/text_tests.h"

namespace tw::core::design {
namespace {

// Plain ASCII ranges instead of <cctype>, whose functions follow the locale and are undefined for
// negative char values, which UTF-8 bytes can be. Here such a byte is neither letter nor digit.
bool css_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool css_is_digit(char c) { return c >= '0' && c <= '9'; }
bool css_is_alnum(char c) { return css_is_letter(c) || css_is_digit(c); }

// Quote characters removed from both ends, as many as there are.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

// "asset:" and 1 to 80 letters, digits, "-" and "_".
bool is_asset_reference(std::string_view arg) {
  constexpr std::string_view kAsset = "asset:";
  // The argument comes lower-cased from check_css_value, so "ASSET:Abc" passes as well.
  if (!arg.starts_with(kAsset)) return false;
  const std::string_view id = arg.substr(kAsset.size());
  if (id.empty() || id.size() > 80) return false;
  for (char c : id) {
    if (!css_is_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// The whole UTF-8 character at the front of `text` (never empty for a non-empty text): a
// malformed byte stands for itself as U+FFFD, so that a message never carries broken UTF-8.
std::string character_at(std::string_view text) {
  std::string_view rest = text;
  if (schema::decode_utf8(rest)) return std::string(text.substr(0, text.size() - rest.size()));
  return "\xEF\xBF\xBD";
}

// For each byte of `s`, where the `)` that matches a `(` there stands, counting nested
// parentheses (npos for an unmatched one and for every other byte). Worked out once per selector,
// so that nested pseudo-classes do not search the same text again and again.
std::vector<size_t> matching_parens(std::string_view s) {
  // In "a(b(c))" entry 1 becomes 6 and entry 3 becomes 5. A ) with nothing open is passed over.
  std::vector<size_t> match(s.size(), std::string_view::npos);
  std::vector<size_t> open;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') {
      open.push_back(i);
    } else if (s[i] == ')' && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    }
  }
  return match;
}

// The check of one attribute selector's inside (between the brackets), or nothing.
std::optional<std::string> check_attribute_selector(std::string_view inside_raw, bool free_css) {
  const std::string_view inside = schema::trim_unicode_space(inside_raw);
  size_t name_end = 0;
  while (name_end < inside.size() && (inside[name_end] == '-' || css_is_alnum(inside[name_end]))) ++name_end;
  const std::string name = lower_ascii(inside.substr(0, name_end));
  const std::string_view rest = schema::trim_unicode_space(inside.substr(name_end));

  bool has_operator = false;
  std::string_view op;
  std::string_view value;
  if (!rest.empty()) {
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;  // not a form the app reads; nothing to refuse
    has_operator = true;
    op = rest.substr(0, eq + 1);
    value = schema::trim_unicode_space(rest.substr(eq + 1));
    // A case flag after the value (and, for an unquoted value, its own trailing i and s).
    while (!value.empty() && (value.back() == ' ' || value.back() == 'i' || value.back() == 's')) value.remove_suffix(1);
    // From "cards" i the flag and the blank go first, then the quotes, which leaves cards: the
    // closing quote stops the loop above before it reaches the value's own s.
    value = strip_quotes(schema::trim_unicode_space(value));
  }

  if (name == "data-part") {
    if (has_operator && op == "~=") {
      // Asked before the list of known tags, so a protected tag gets its own message whatever that
      // list holds.
      if (is_protected_tag(value)) return fmt::format("Protected screens cannot be styled ({}).", value);
      if (!is_known_part_tag(value)) {
        return fmt::format("Unknown name tag `{}`. Design mode shows the tag of any piece.", value);
      }
      return std::nullopt;
    }
    return "Write name tags as [data-part~=\"tag\"].";
  }
  if (name == "data-piece") {
    if (has_operator && op == "=" && !has_non_alphanumeric(value)) return std::nullopt;
    return "Write pieces as [data-piece=\"name\"].";
  }
  if (name == "data-state") {
    if (has_operator && op == "~=" && !has_non_alphanumeric(value)) return std::nullopt;
    return "Write states as [data-state~=\"state\"].";
  }
  // Stands before the Free CSS test, so turning on Free CSS does not open this attribute.
  if (name == "data-tw-protected") return "Protected screens cannot be styled.";
  // Being a skin does not loosen this: a skin may use classes and element names, but other
  // attributes need Free CSS.
  if (!free_css) {
    return fmt::format(
        "The attribute {} cannot be used in a selector. Use data-part, data-piece and data-state, or turn on Free CSS.",
        name);
  }
  if (name.starts_with("on")) return "That attribute cannot be used in a selector.";
  if (value.find_first_of("\"'\\") != std::string_view::npos) return "The value is not written correctly.";
  return std::nullopt;
}

}  // namespace

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> check_css_value(std::string_view value) {
  const std::string lower = lower_ascii(value);
  // A CSS escape can spell url( as \75rl(, which the plain searches below would not find; they
  // rely on the backslash being refused.
  if (lower.find_first_of("<\\") != std::string::npos) return "< and \\ are not allowed in a value.";
  // The words must be lower case, as they are sought in the lowered copy. They are found anywhere,
  // even inside a quoted string.
  for (std::string_view word : {"expression(", "javascript:", "vbscript:", "-moz-binding", "@import"}) {
    if (lower.find(word) != std::string::npos) return fmt::format("{} is not allowed.", word);
  }
  constexpr std::string_view kUrl = "url(";
  // Looks at every url(, not just the first. An argument like ( "asset:ab1" ) is trimmed, loses
  // its quotes and is trimmed again before the test.
  for (size_t at = lower.find(kUrl); at != std::string::npos;) {
    const size_t start = at + kUrl.size();
    const size_t close = lower.find(')', start);
    const std::string_view arg = std::string_view(lower).substr(start, close == std::string::npos ? std::string::npos : close - start);
    if (!is_asset_reference(schema::trim_unicode_space(strip_quotes(schema::trim_unicode_space(arg))))) {
      return "url() may only name an uploaded file, like url(asset:abc123). Web addresses are not allowed.";
    }
    // Without a ) the argument ran to the end of the value, so there is nothing left to search.
    if (close == std::string::npos) break;
    at = lower.find(kUrl, close);
  }
  // Found inside longer names too, so -webkit-image-set( is refused and reported as image-set.
  for (std::string_view word : {"image-set(", "image(", "src(", "element("}) {
    if (lower.find(word) != std::string::npos) {
      return fmt::format("{} is not allowed; use url(asset:…).", word.substr(0, word.size() - 1));
    }
  }
  return std::nullopt;
}

// Takes one selector, not a comma list: a comma falls to the last branch and is refused. i is the
// reading place and end the limit of the stretch being read. In "a:not(b):hover" the ( at 5 saves
// end 14 and place 8, b is read with end 7, and reading then goes on at 8 with end 14.
std::optional<std::string> check_selector(std::string_view selector, bool is_skin, bool free_css) {
  if (selector.empty()) return "A selector is empty.";
  const bool relaxed = is_skin || free_css;
  // The text of each :not() is walked like a selector of its own; instead of a call per level,
  // the place to go back to is kept here, so that deep nesting costs no stack.
  struct Resume {
    size_t end;
    size_t at;
  };
  std::vector<Resume> outer;
  std::vector<size_t> parens;  // matching_parens, once a "(" is met
  size_t i = 0;
  size_t end = selector.size();
  // Each round moves i forward, returns, or takes an entry off outer; the loop ends because of
  // that, so a new branch must do the same.
  while (true) {
    if (i >= end) {
      // This selector (or :not() text) passes.
      if (outer.empty()) return std::nullopt;
      i = outer.back().at;
      end = outer.back().end;
      outer.pop_back();
      // Back to the end test first, because the outer stretch may be finished too, as in
      // ":not(:not(b))".
      continue;
    }
    const char c = selector[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '&' || c == '+' || c == '>' || c == '~') {
      ++i;
    } else if (c == '#') {
      return "Ids (#…) are not allowed. Use name tags like [data-part~=\"card\"].";
    } else if (c == '*') {
      return "* is not allowed: it is slow on big pages. Name the tag you mean.";
    } else if (c == '.') {
      if (!relaxed) return "Classes are not allowed here. Use name tags like [data-part~=\"card\"], or turn on Free CSS.";
      ++i;
      while (i < end && (css_is_alnum(selector[i]) || selector[i] == '_' || selector[i] == '-')) ++i;
    } else if (c == ':') {
      ++i;
      if (i < end && selector[i] == ':') ++i;
      const size_t name_start = i;
      while (i < end && (css_is_alnum(selector[i]) || selector[i] == '-')) ++i;
      if (i == name_start) return "A : must be followed by a state name, like :hover.";
      const std::string name = lower_ascii(selector.substr(name_start, i - name_start));
      // Asked before the parenthesis is looked for, so a bare :has is refused too.
      if (name == "has") return ":has() is not allowed: it is slow on big pages.";
      if (i < end && selector[i] == '(') {
        // Worked out over the whole selector, not the current stretch, so that i is a valid index
        // at every depth of :not().
        if (parens.empty()) parens = matching_parens(selector);
        const size_t close = parens[i];
        if (close == std::string_view::npos || close >= end) {
          i = end;  // nothing after an unclosed parenthesis is looked at
          continue;
        }
        const std::string_view inner = selector.substr(i + 1, close - i - 1);
        if (name == "not") {
          if (inner.empty()) return "A selector is empty.";
          outer.push_back(Resume{end, close + 1});
          end = close;
          ++i;
          continue;
        }
        // Applies to every name except not: ":lang(en)" passes, while ":is([data-part~="x"])" is
        // refused for its bracket, with this same message.
        for (char k : inner) {
          if (!css_is_alnum(k) && k != ' ' && k != '+' && k != '-') {
            return fmt::format(":{}() takes odd, even, a number or a pattern like 2n+1.", name);
          }
        }
        i = close + 1;
      }
    } else if (c == '[') {
      // The search stops at end, so a [ inside :not() cannot be closed by a ] that stands after
      // the ).
      const size_t close = selector.substr(0, end).find(']', i + 1);
      if (close == std::string_view::npos) {
        i = end;  // nothing after an unclosed bracket is looked at
        continue;
      }
      if (auto message = check_attribute_selector(selector.substr(i + 1, close - i - 1), free_css)) return message;
      i = close + 1;
    } else if (css_is_letter(c)) {
      if (!relaxed) return "Element names are not allowed here. Use name tags like [data-part~=\"card\"].";
      while (i < end && (css_is_alnum(selector[i]) || selector[i] == '-')) ++i;
    } else {
      return fmt::format("\"{}\" is not allowed in a selector.", character_at(selector.substr(i, end - i)));
    }
  }
}

void check_theme_value(const json::Value& value, std::string_view path, DesignProblems& problems) {
  if (value.is_null() || value.is_bool() || value.is_number()) return;
  if (!value.is_string()) {
    add_design_problem(problems, std::string(path), "A value is text or a number.");
    return;
  }
  const std::string& text = value.as_string();
  if (auto message = check_css_value(text)) {
    add_design_problem(problems, std::string(path), std::move(*message));
    return;
  }
  // In a declaration a ; would end the value and begin another setting, as in "red; position:
  // fixed", and a brace would open or close a block.
  if (text.find_first_of(";{}") != std::string::npos) {
    add_design_problem(problems, std::string(path), "A value is one value: no ;, { or }.");
  }
}

void check_style_object(const json::Value& value, std::string_view path, DesignProblems& problems) {
  if (value.is_null()) return;
  if (!value.is_object()) {
    add_design_problem(problems, std::string(path), "A style is an object of CSS settings.");
    return;
  }
  for (const auto& [key, member] : value.as_object()) {
    std::string member_at = member_path(path, key);
    // A name is any number of hyphens, then a letter, then letters, digits and hyphens: "--tw-gap"
    // and "backgroundColor" pass; "a_b", "9x", "---" and an empty key do not.
    size_t first = 0;
    while (first < key.size() && key[first] == '-') ++first;
    bool name_ok = first < key.size() && css_is_letter(key[first]);
    for (char c : key) name_ok = name_ok && (c == '-' || css_is_alnum(c));
    if (!name_ok) {
      add_design_problem(problems, std::move(member_at), fmt::format("\"{}\" is not a CSS setting.", key));
      continue;
    }
    const std::string lower = lower_ascii(key);
    if (lower == "behavior" || lower.find("binding") != std::string::npos) {
      // No continue here, unlike above: the value is checked as well, so "behavior" with "url(x)"
      // gives two problems at one path. member_at is still needed for that and must not be moved
      // from.
      add_design_problem(problems, member_at, fmt::format("{} is not allowed.", key));
    }
    check_theme_value(member, member_at, problems);
  }
}

}  // namespace tw::core::design
