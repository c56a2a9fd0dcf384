/*
 * Checks the CSS of a skin or a look and collects problems with their line numbers instead of
 * stopping at the first. Comments are blanked and banned characters looked for; only a text that
 * passes both goes on to the rule scanner. The scanner keeps a stack of open @ rule blocks and
 * hands plain rules to check_block_rule, which passes selectors and declarations to their own
 * checks. These methods share one text, take byte offsets into it, and return the offset where
 * scanning goes on. The problems are appended to the caller's list at the end.
 */
#include "core/tarnwick-core/design/css_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/design/skin_markup.h"
#include "core/tarnwick-core/design/css_values.h"

namespace tw::core::design {
namespace {

constexpr std::string_view kBlockNotClosed = "A { is not closed with }.";

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// The bytes of property and @ rule names. An underscore is not among them, so a property written
// a_b is refused.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A keyframe selector: "from", "to", or a decimal number from 0 to 100 followed by "%".
bool is_keyframe_selector(std::string_view piece) {
  if (piece == "from" || piece == "to") return true;
  if (!piece.ends_with('%')) return false;
  std::string_view number = piece.substr(0, piece.size() - 1);
  // Only the plain decimal form: from_chars alone would also take "inf" and "nan".
  size_t i = 0;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5.%" and ".5%" pass while ".%" has none and is
  // refused.
  size_t digits = 0;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++digits;
  if (i < number.size() && number[i] == '.') {
    ++i;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  if (i != number.size()) return false;
  // from_chars takes a minus sign but no plus. The digit count above ensures that the text is not
  // empty here.
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc()) return false;
  // The range is tested on the parsed value, so "1e2%" is 100 and passes, while "1e3%" is 1000 and
  // fails.
  return end == number.data() + number.size() && value >= 0 && value <= 100;
}

std::string at_rule_refusal(std::string_view name) {
  if (name == "font-face") return "@font-face is not allowed. Upload a font and pick it in the theme.";
  if (name == "import") return "@import is not allowed: a design cannot load anything from outside.";
  return fmt::format("@{} is not allowed. You can use @media, @container, @supports and @keyframes.", name);
}

// The working state of one check. `text` is the CSS with its comments blanked; every position is
// a byte offset into it.
class CssChecker {
 public:
  CssChecker(std::string text, bool is_skin, bool free_css)
      : text_(std::move(text)), is_skin_(is_skin), free_css_(free_css) {
    for (size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') line_feeds_.push_back(i);
    }
  }

  void add(size_t pos, std::string message) {
    const size_t at = std::min(pos, text_.size());
    // Line feeds before `at`.
    const auto before = std::lower_bound(line_feeds_.begin(), line_feeds_.end(), at);
    add_design_problem(problems_, "css", 1 + static_cast<uint32_t>(before - line_feeds_.begin()), std::move(message));
  }
  void add_at_last_byte(std::string message) { add(text_.empty() ? 0 : text_.size() - 1, std::move(message)); }

  // The first backslash and the first `<`, each reported once; gives whether either is there.
  bool check_banned_characters() {
    bool found = false;
    if (const size_t at = text_.find('\\'); at != std::string::npos) {
      add(at, "Backslashes are not allowed in CSS. Write the plain characters.");
      found = true;
    }
    if (const size_t at = text_.find('<'); at != std::string::npos) {
      add(at, "The < sign is not allowed in CSS. Use max-width and min-width in @media.");
      found = true;
    }
    return found;
  }

  // The rule scanner over the whole text. Open @ rule blocks are frames on an explicit stack
  // (whether each holds keyframes), so that thousands of nested blocks need no call stack.
  void check_rules();

  // Moves the list out, so call it once, after the last check.
  DesignProblems take() { return std::move(problems_); }

 private:
  size_t closing_quote(size_t open);
  size_t find_delimiter(size_t pos);
  size_t skip_block(size_t pos);
  std::string_view at_rule_name(std::string_view prelude) const;
  // A block rule whose prelude ends at the `{` at `open`; gives the position after it.
  size_t check_block_rule(size_t start, size_t open, std::string_view prelude, bool in_keyframes);
  void check_selectors(size_t start, std::string_view prelude);
  void check_declaration(size_t pos, std::string_view declaration, bool pseudo_element_rule);

  // Not changed after construction: the preludes and declarations passed between the methods are
  // views into it.
  std::string text_;
  bool is_skin_;
  bool free_css_;
  // Offsets in rising order, which the binary search in add relies on.
  std::vector<size_t> line_feeds_;
  DesignProblems problems_;
};

// From a quote at `open`: where the same quote closes it, or npos (after reporting it) when a line
// feed or the end of the text comes first. Quoted text never runs over a line.
size_t CssChecker::closing_quote(size_t open) {
  const char quote = text_[open];
  size_t q = open + 1;
  while (q < text_.size() && text_[q] != quote && text_[q] != '\n') ++q;
  if (q < text_.size() && text_[q] == quote) return q;
  add(open, "A quote is not closed.");
  return std::string::npos;
}

// The first `{`, `;` or `}` at or after `pos`, outside quotes and at parenthesis depth 0, or the
// text's length. A quote that is not closed on its own line ends the search (and the text).
size_t CssChecker::find_delimiter(size_t pos) {
  const size_t n = text_.size();
  // Counts parentheses, so the semicolon in url(a;b) does not end a declaration.
  int depth = 0;
  for (size_t i = pos; i < n; ++i) {
    const char c = text_[i];
    if (c == '"' || c == '\'') {
      // Jumps to the closing quote, and the loop's own step then moves past it.
      i = closing_quote(i);
      if (i == std::string::npos) return n;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray closing parenthesis is ignored. A negative depth would hide the delimiters after
      // it.
      if (depth > 0) --depth;
    } else if (depth == 0 && (c == '{' || c == ';' || c == '}')) {
      return i;
    }
  }
  return n;
}

// From just after a `{`, the position after its matching `}`, or the text's length.
size_t CssChecker::skip_block(size_t pos) {
  const size_t n = text_.size();
  // Starts at 1 for the brace already passed. From the start of "a{b}c}d" the depth goes 2, 1, 0
  // and the result is 6, just after the second closing brace. Parentheses are not looked at here,
  // unlike in find_delimiter.
  size_t depth = 1;
  for (size_t i = pos; i < n; ++i) {
    const char c = text_[i];
    if (c == '"' || c == '\'') {
      i = closing_quote(i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  add_at_last_byte(std::string(kBlockNotClosed));
  return n;
}

std::string_view CssChecker::at_rule_name(std::string_view prelude) const {
  // The prelude must start with @, which both callers test first. The name ends at the first other
  // byte, so "@media(min-width:1px)" gives "media".
  size_t end = 1;
  while (end < prelude.size() && is_name_byte(prelude[end])) ++end;
  return prelude.substr(1, end - 1);
}

void CssChecker::check_rules() {
  const size_t n = text_.size();
  std::vector<bool> open_blocks;  // one per open @ rule block: true when it holds keyframes
  size_t pos = 0;
  while (true) {
    while (pos < n && is_css_space(text_[pos])) ++pos;
    const bool nested = !open_blocks.empty();
    const bool in_keyframes = nested && open_blocks.back();
    // At the end of the text one open block is reported and popped per turn, until the stack is
    // empty and the scan returns.
    if (pos >= n) {
      if (!nested) return;
      add_at_last_byte(std::string(kBlockNotClosed));
      open_blocks.pop_back();
      continue;
    }
    if (text_[pos] == '}') {
      if (nested) {
        open_blocks.pop_back();
      } else {
        add(pos, "There is a } with no { before it.");
      }
      ++pos;
      continue;
    }
    // Problems with this rule's prelude are reported at its start, even when it runs over several
    // lines.
    const size_t start = pos;
    const size_t d = find_delimiter(start);
    const std::string_view prelude = schema::trim_unicode_space(std::string_view(text_).substr(start, d - start));
    const bool has_block = d < n && text_[d] == '{';
    if (has_block && !prelude.starts_with('@')) {
      pos = check_block_rule(start, d, prelude, in_keyframes);
      continue;
    }
    if (has_block) {
      const std::string name = lower_ascii(at_rule_name(prelude));
      if ((name == "media" || name == "supports" || name == "container") && !in_keyframes) {
        // The delimiter search has already stopped at braces and semicolons in the open, so any
        // left here sit inside quotes or parentheses, as in "@media (a;b)".
        if (prelude.substr(1).find_first_of("};{") != std::string_view::npos) {
          add(start, fmt::format("The condition of @{} is not written in a way we accept.", name));
        }
        // Pushed even after a refused condition, so that the rules inside are still checked and
        // the closing brace finds its partner.
        open_blocks.push_back(false);
        pos = d + 1;
      } else if (name == "keyframes") {
        if (nested) {
          add(start, "Put @keyframes at the top level, not inside another @ rule.");
          // Skips the whole block, so its contents add no further problems of their own beyond
          // unclosed quotes or braces.
          pos = skip_block(d + 1);
        } else {
          // "@keyframes" is 10 bytes long, so "@keyframes spin" leaves "spin".
          const std::string_view animation = schema::trim_unicode_space(prelude.substr(std::min<size_t>(10, prelude.size())));
          if (!is_simple_name(animation)) {
            add(start, "An animation name starts with a letter and has only letters, digits, - and _.");
          }
          open_blocks.push_back(true);
          pos = d + 1;
        }
      } else {
        add(start, at_rule_refusal(name));
        pos = skip_block(d + 1);
      }
      continue;
    }
    // A statement without a block.
    if (prelude.starts_with('@')) {
      add(start, at_rule_refusal(lower_ascii(at_rule_name(prelude))));
    } else {
      add(start, "A rule needs a selector and a { … } block.");
    }
    // A semicolon is consumed, but a closing brace is left for the next turn, where it closes the
    // enclosing block or is reported as stray.
    pos = d < n && text_[d] == ';' ? d + 1 : d;
  }
}

void CssChecker::check_selectors(size_t start, std::string_view prelude) {
  // Commas outside quotes and outside parentheses and brackets separate the selectors.
  size_t piece_start = 0;
  int depth = 0;
  char quote = 0;
  // Runs one step past the end so that the last selector, which no comma follows, is checked too.
  // "a, b:is(c, d)" gives "a" and "b:is(c, d)", as the second comma is at depth 1.
  for (size_t i = 0; i <= prelude.size(); ++i) {
    if (i < prelude.size()) {
      const char c = prelude[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c == '(' || c == '[') {
        ++depth;
        continue;
      }
      if (c == ')' || c == ']') {
        if (depth > 0) --depth;
        continue;
      }
      if (c != ',' || depth != 0) continue;
    }
    const std::string_view selector = schema::trim_unicode_space(prelude.substr(piece_start, i - piece_start));
    if (auto message = check_selector(selector, is_skin_, free_css_)) {
      add(start, fmt::format("{} (in \"{}\")", *message, platform::first_chars(selector, 60)));
    }
    piece_start = i + 1;
  }
}

size_t CssChecker::check_block_rule(size_t start, size_t open, std::string_view prelude, bool in_keyframes) {
  // Holds for the whole rule: in a look, one selector with "::" puts the declarations under the
  // stricter position test, whichever selector they were meant for.
  bool pseudo_element_rule = false;
  if (!in_keyframes) {
    check_selectors(start, prelude);
    pseudo_element_rule = !is_skin_ && prelude.find("::") != std::string_view::npos;
  } else {
    size_t piece_start = 0;
    // Splits at each comma and stops at the first bad piece, so a rule gets this message once.
    // "0%, 50%" passes; "0%," fails on the empty piece after the comma.
    while (true) {
      const size_t comma = prelude.find(',', piece_start);
      const std::string_view piece = schema::trim_unicode_space(prelude.substr(piece_start, comma == std::string_view::npos ? std::string_view::npos : comma - piece_start));
      if (!is_keyframe_selector(piece)) {
        add(start, "A keyframe is from, to or a percentage like 50%.");
        break;
      }
      if (comma == std::string_view::npos) break;
      piece_start = comma + 1;
    }
  }

  const size_t n = text_.size();
  size_t s = open + 1;
  while (true) {
    const size_t r = find_delimiter(s);
    if (r >= n) {
      add_at_last_byte(std::string(kBlockNotClosed));
      return n;
    }
    // Meeting an opening brace before a semicolon or closing brace means that the text from s on
    // is a nested rule. It is skipped whole and the outer rule's declarations go on after it.
    if (text_[r] == '{') {
      add(s, "Rules inside rules are not allowed. Write each rule on its own.");
      s = skip_block(r + 1);
      continue;
    }
    const std::string_view declaration = schema::trim_unicode_space(std::string_view(text_).substr(s, r - s));
    // Empty pieces, from doubled semicolons or the space before the closing brace, are not
    // problems.
    if (!declaration.empty()) check_declaration(s, declaration, pseudo_element_rule);
    s = r + 1;
    // The closing brace also ends the last declaration, which therefore needs no semicolon.
    if (text_[r] == '}') return s;
  }
}

void CssChecker::check_declaration(size_t pos, std::string_view declaration, bool pseudo_element_rule) {
  // Splits at the first colon, so later ones stay in the value.
  const size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) {
    add(pos, fmt::format("\"{}\" is not a property: value pair.", platform::first_chars(declaration, 40)));
    return;
  }
  const std::string name = lower_ascii(schema::trim_unicode_space(declaration.substr(0, colon)));
  const std::string_view value = declaration.substr(colon + 1);

  // Leading dashes are passed over and a letter must follow: "-webkit-x" is well formed, "--9" is
  // not. The search for "binding" anywhere in the name also catches prefixed forms such as
  // "-moz-binding".
  const size_t first = name.find_first_not_of('-');
  const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), is_name_byte) &&
                       first != std::string::npos && name[first] >= 'a' && name[first] <= 'z' && name != "behavior" &&
                       name.find("binding") == std::string::npos;
  if (!name_ok) {
    add(pos, fmt::format("The property {} is not allowed.", name));
  } else if (name.starts_with("--")) {
    // Custom properties are limited to these prefixes: "--color-accent" may be set, "--main" may
    // not.
    static constexpr std::string_view kThemePrefixes[] = {"--color-",  "--font-",   "--space-", "--radius-",
                                                          "--shadow-", "--motion-", "--tw-"};
    if (std::none_of(std::begin(kThemePrefixes), std::end(kThemePrefixes),
                     [&](std::string_view prefix) { return name.starts_with(prefix); })) {
      add(pos, fmt::format("{} is not a theme value you can set.", name));
    }
  }
  // Runs even when the name was refused, so one declaration can yield several problems.
  if (auto message = check_css_value(value)) add(pos, std::move(*message));
  if (!is_skin_ && name == "pointer-events") {
    add(pos,
        "pointer-events cannot be set in a look: a design must not lay a see-through-to-clicks box over the app. Use "
        "it inside a skin.");
  }
  if (name == "position") {
    // Lower case and without white space, so spelling variants compare equal. " Fixed ! important"
    // becomes "fixed!important", and cutting the 10 bytes of "!important" leaves "fixed".
    std::string compact;
    for (char c : lower_ascii(value)) {
      if (!is_css_space(c) && c != '\v') compact.push_back(c);
    }
    constexpr std::string_view kImportant = "!important";
    if (compact.ends_with(kImportant)) compact.resize(compact.size() - kImportant.size());
    if (compact == "fixed") {
      add(pos, "position: fixed is not allowed: a design must stay inside its own box.");
    } else if ((compact == "absolute" || compact == "sticky") && pseudo_element_rule) {
      add(pos,
          "::before and ::after cannot be taken out of the flow (absolute, sticky) in a look: a design must not lay a "
          "box over the app. Use it inside a skin.");
    }
  }
}

// The text with every comment blanked (one space per character, line feeds kept), so that
// positions keep their lines. An unclosed comment and everything after it are left out; gives
// whether that happened.
bool blank_comments(std::string_view css, std::string& text) {
  text.clear();
  text.reserve(css.size());
  size_t i = 0;
  while (i < css.size()) {
    const size_t open = css.find("/*", i);
    if (open == std::string_view::npos) {
      text.append(css.substr(i));
      return false;
    }
    text.append(css.substr(i, open - i));
    const size_t close = css.find("*/", open + 2);
    if (close == std::string_view::npos) return true;
    for (size_t k = open; k < close + 2; ++k) {
      const char c = css[k];
      if (c == '\n') {
        // Line feeds are kept because problem lines are counted from them.
        text.push_back('\n');
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        // UTF-8 continuation bytes add nothing, so a two-byte character becomes one space. Byte
        // offsets may shift, but lines do not.
        text.push_back(' ');
      }
    }
    i = close + 2;
  }
  return false;
}

}  // namespace

// Appends to `problems` and keeps what is already there.
void check_css_text(std::string_view css, bool is_skin, bool free_css, DesignProblems& problems) {
  std::string text;
  const bool unclosed_comment = blank_comments(css, text);
  CssChecker checker(std::move(text), is_skin, free_css);
  if (unclosed_comment) checker.add_at_last_byte("A comment is not closed with */.");
  // Called on its own line so that banned characters before an unclosed comment are reported as
  // well.
  const bool banned = checker.check_banned_characters();
  // Rules are read only from a text whose comments and characters are sound.
  if (!unclosed_comment && !banned) checker.check_rules();
  DesignProblems found = checker.take();
  problems.insert(problems.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace tw::core::design
