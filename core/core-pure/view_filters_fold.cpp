#include "core/core-pure/view_filters_fold.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "core/core-pure/view_filters_fold_tables.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {

namespace {

bool in_ranges(std::span<const detail::CodeRange> ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t x, const detail::CodeRange& r) { return x < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool case_ignorable(char32_t c) {
  return in_ranges({detail::kCaseIgnorable, detail::kCaseIgnorableCount}, c);
}

bool cased(char32_t c) { return in_ranges({detail::kCasedNotIgnorable, detail::kCasedNotIgnorableCount}, c); }

// The full lower-case mapping without context: one character, or two for U+0130.
void append_lower(std::string& out, char32_t c) {
  for (char32_t l : schema::lower_form(c)) platform::append_utf8(out, l);
}

// The replacement of a lower-case Latin letter in the folding table, or empty.
std::string_view folded_letter(char32_t c) {
  if (c < 0xDF || c > 0x21B) return {};
  struct Group {
    std::string_view base;
    std::u32string_view chars;
  };
  static constexpr Group kGroups[] = {
      {"a", U"àáâãäåāăą"}, {"ae", U"æ"},        {"c", U"çćĉċč"}, {"d", U"ďđ"},   {"e", U"èéêëēĕėęě"},
      {"g", U"ĝğġģ"},      {"i", U"ìíîïĩīįı"}, {"k", U"ķ"},     {"l", U"ĺļľł"}, {"n", U"ñńņň"},
      {"o", U"òóôõöøōő"},  {"oe", U"œ"},        {"r", U"ŕř"},    {"s", U"śşšș"}, {"ss", U"ß"},
      {"t", U"ţťț"},       {"u", U"ùúûüūůűų"},  {"y", U"ýÿ"},    {"z", U"źżž"},
  };
  for (const Group& g : kGroups) {
    if (g.chars.find(c) != std::u32string_view::npos) return g.base;
  }
  return {};
}

// Walks the text's characters; a malformed byte comes as nothing and is one byte wide.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::string_view rest = text;
    const std::optional<char32_t> c = schema::decode_utf8(rest);
    const size_t width = c ? text.size() - rest.size() : 1;
    f(c, text.substr(0, width), text.substr(width));
    text.remove_prefix(width);
  }
}

// Whether, walking backward from the end of `before` past case-ignorable characters, the first
// other character is cased.
bool cased_before(std::string_view before) {
  // Step back one character at a time: find the start byte of the last character.
  while (!before.empty()) {
    size_t start = before.size() - 1;
    while (start > 0 && before.size() - start < 4 &&
           (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::string_view last = before.substr(start);
    const std::optional<char32_t> c = schema::decode_utf8(last);
    if (!c || !last.empty()) return false;  // a malformed tail is no letter
    if (!case_ignorable(*c)) return cased(*c);
    before.remove_suffix(before.size() - start);
  }
  return false;
}

// Whether, walking forward past case-ignorable characters, the first other character is cased.
bool cased_after(std::string_view after) {
  while (!after.empty()) {
    const std::optional<char32_t> c = schema::decode_utf8(after);
    if (!c) return false;
    if (!case_ignorable(*c)) return cased(*c);
  }
  return false;
}

}  // namespace

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The text with its leading ASCII bytes lowered, and how many bytes that covers. Most texts are
// ASCII throughout and are done here, without decoding a character.
std::pair<std::string, size_t> lowered_ascii_prefix(std::string_view text) {
  std::string out;
  out.resize(text.size());
  size_t i = 0;
  while (i < text.size() && is_ascii(text[i])) {
    out[i] = ascii_lower(text[i]);
    ++i;
  }
  out.resize(i);
  return {std::move(out), i};
}

// The lower case of the character at `at` (`width` bytes, malformed when `c` is nothing), with
// the whole text around it for the final-sigma rule.
void lower_char(std::string& out, std::optional<char32_t> c, std::string_view text, size_t at, size_t width) {
  if (!c) {
    out += text.substr(at, width);
  } else if (*c == 0x3A3) {
    // GREEK CAPITAL LETTER SIGMA at the end of a word (a cased letter before it, none after)
    // takes the final form.
    platform::append_utf8(out, cased_before(text.substr(0, at)) && !cased_after(text.substr(at + width)) ? 0x3C2
                                                                                                          : 0x3C3);
  } else {
    append_lower(out, *c);
  }
}

// The folded form of one character that is not ASCII (or a malformed byte).
void fold_char(std::string& out, std::optional<char32_t> c, std::string_view bytes, std::string& lowered) {
  if (!c) {
    out += bytes;
    return;
  }
  lowered.clear();
  append_lower(lowered, *c);
  for_each_char(lowered, [&](std::optional<char32_t> l, std::string_view lbytes, std::string_view) {
    const std::string_view base = l ? folded_letter(*l) : std::string_view{};
    out += base.empty() ? lbytes : base;
  });
}

// Lowers the ASCII bytes directly and hands every other character (nothing for a malformed
// byte) to `other` as (out, character, offset, width). An ASCII byte is always one character,
// its lower case is ASCII, and it never starts or continues another character; only the sigma
// looks at its neighbours, and lower_char is given the whole text for that.
template <class F>
std::string with_ascii_lowered(std::string_view text, F&& other) {
  auto [out, i] = lowered_ascii_prefix(text);
  while (i < text.size()) {
    if (is_ascii(text[i])) {
      out += ascii_lower(text[i]);
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    const std::optional<char32_t> c = schema::decode_utf8(rest);
    const size_t width = c ? text.size() - i - rest.size() : 1;
    other(out, c, i, width);
    i += width;
  }
  return std::move(out);
}

}  // namespace

std::string lower_text(std::string_view text) {
  return with_ascii_lowered(text, [&](std::string& out, std::optional<char32_t> c, size_t at, size_t width) {
    lower_char(out, c, text, at, width);
  });
}

std::string fold_text(std::string_view text) {
  std::string lowered;
  return with_ascii_lowered(text, [&](std::string& out, std::optional<char32_t> c, size_t at, size_t width) {
    fold_char(out, c, text.substr(at, width), lowered);
  });
}

namespace detail {

std::string lower_text_by_char(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* const begin = text.data();
  for_each_char(text, [&](std::optional<char32_t> c, std::string_view bytes, std::string_view) {
    lower_char(out, c, text, static_cast<size_t>(bytes.data() - begin), bytes.size());
  });
  return out;
}

std::string fold_text_by_char(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string lowered;
  for_each_char(text, [&](std::optional<char32_t> c, std::string_view bytes, std::string_view) {
    fold_char(out, c, bytes, lowered);
  });
  return out;
}

}  // namespace detail

}  // namespace tw::pure
