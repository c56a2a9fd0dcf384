#include "core/folder/worker/merge3.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tw::folder {
namespace {

using Tokens = std::vector<std::string_view>;

// The byte length of the white space character that starts at `at`, or 0. Every White_Space
// character outside ASCII begins with a lead byte (C2, E1, E2, E3), which never occurs inside
// another character, so matching bytes here cannot split a character, valid UTF-8 or not.
size_t blank_length_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  const size_t left = text.size() - at;
  if (c == 0xC2 && left >= 2) {
    const unsigned char c1 = byte(at + 1);
    return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  }
  if (left < 3) return 0;
  const unsigned char c1 = byte(at + 1), c2 = byte(at + 2);
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2 && c1 == 0x80)                            // U+2000 to U+200A, U+2028, U+2029, U+202F
    return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
  if (c == 0xE2 && c1 == 0x81) return c2 == 0x9F ? 3 : 0;  // U+205F
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// True for the bytes that can begin a white space character: the ASCII ones and the lead bytes
// of the others.
bool may_start_blank(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xC2 || (c >= 0xE1 && c <= 0xE3);
}

// The merged text as views into the three inputs (and single spaces), joined once at the end.
// Where two words from different places meet (the file's extra words beside the app's words, or
// two sides' changes that touch at the start or end of the text), a single space keeps them
// apart: glued together they would make a word that neither side wrote.
class MergedPieces {
 public:
  explicit MergedPieces(size_t expected) { pieces_.reserve(expected); }
  void push(std::string_view token) {
    const bool word = !token.empty() && !blank_length_at(token, 0);
    if (word && last_is_word_) pieces_.push_back(kSpace);
    pieces_.push_back(token);
    last_is_word_ = word;
  }
  void push_all(const Tokens& tokens) {
    for (std::string_view t : tokens) push(t);
  }
  void push_range(const Tokens& tokens, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) push(tokens[i]);
  }
  std::string join() const {
    size_t size = 0;
    for (std::string_view p : pieces_) size += p.size();
    std::string out;
    out.reserve(size);
    for (std::string_view p : pieces_) out += p;
    return out;
  }

 private:
  static constexpr std::string_view kSpace = " ";
  Tokens pieces_;
  bool last_is_word_ = false;
};

// The file's new words of a conflicting region that the app's version does not already hold:
// blank runs never count, and each token of the app's version absorbs one equal file token.
Tokens extra_file_words(const Tokens& app_version, const std::vector<core::TokenHunk>& file_hunks) {
  std::unordered_map<std::string_view, size_t> unmatched;
  unmatched.reserve(app_version.size() / 2 + 1);
  for (std::string_view t : app_version)
    if (!is_blank_token(t)) ++unmatched[t];
  Tokens extra;
  for (const core::TokenHunk& h : file_hunks)
    for (std::string_view t : h.tokens) {
      if (is_blank_token(t)) continue;
      const auto it = unmatched.find(t);
      if (it != unmatched.end() && it->second > 0) {
        --it->second;
        continue;
      }
      extra.push_back(t);
    }
  return extra;
}

bool is_pure_insertion_at(const std::vector<core::TokenHunk>& taken, size_t at) {
  return !taken.empty() && taken.back().start == at && taken.back().end == at;
}

}  // namespace

bool is_blank_token(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t width = blank_length_at(text, at);
    if (!width) return false;
    at += width;
  }
  return true;
}

std::vector<std::string_view> split_tokens(std::string_view text) {
  Tokens out;
  out.reserve(text.size() / 4);
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = at;
    if (size_t width = blank_length_at(text, at)) {
      do at += width;
      while (at < text.size() && (width = blank_length_at(text, at)));
    } else {
      // Most bytes of a word cannot start white space, which saves the full check.
      while (++at < text.size() && (!may_start_blank(text[at]) || !blank_length_at(text, at))) {
      }
    }
    out.push_back(text.substr(start, at - start));
  }
  return out;
}

std::vector<core::TokenHunk> diff_hunks(const Tokens& base, const Tokens& side) {
  // The grouping below relies on one side's changes never touching: the token diff closes a
  // change only at an equal token, and joining here keeps that true whatever diff runs.
  std::vector<core::TokenHunk> out;
  for (core::TokenHunk& h : core::diff_token_runs(base, side)) {
    if (!out.empty() && out.back().end == h.start) {
      out.back().end = h.end;
      out.back().tokens.insert(out.back().tokens.end(), h.tokens.begin(), h.tokens.end());
    } else {
      out.push_back(std::move(h));
    }
  }
  return out;
}

Merge3Result merge3(std::string_view base, std::string_view app, std::string_view file) {
  if (app == file || file == base) return {std::string(app), 0};
  if (app == base) return {std::string(file), 0};

  const Tokens b = split_tokens(base), a = split_tokens(app), f = split_tokens(file);
  std::vector<core::TokenHunk> app_hunks = diff_hunks(b, a), file_hunks = diff_hunks(b, f);

  // Both sides' changes are walked in the order of (base start, base end, app before file),
  // each taken once, so a group's changes of one side are moved out of that side's list.
  size_t next_app = 0, next_file = 0;
  const auto app_comes_next = [&] {
    if (next_file == file_hunks.size()) return true;
    if (next_app == app_hunks.size()) return false;
    const core::TokenHunk &x = app_hunks[next_app], &y = file_hunks[next_file];
    return std::pair(x.start, x.end) <= std::pair(y.start, y.end);
  };

  MergedPieces out(std::max(a.size(), f.size()));
  Merge3Result result;
  size_t copied = 0;
  std::vector<core::TokenHunk> group_app, group_file;
  while (next_app < app_hunks.size() || next_file < file_hunks.size()) {
    group_app.clear();
    group_file.clear();
    const bool first_is_app = app_comes_next();
    core::TokenHunk& first = first_is_app ? app_hunks[next_app++] : file_hunks[next_file++];
    const size_t start = first.start;
    size_t end = first.end;
    (first_is_app ? group_app : group_file).push_back(std::move(first));
    // A change joins while it starts inside the region, or when it inserts exactly at the
    // region's end where the other side also inserts (two insertions at one place are one region).
    while (next_app < app_hunks.size() || next_file < file_hunks.size()) {
      const bool is_app = app_comes_next();
      const core::TokenHunk& h = is_app ? app_hunks[next_app] : file_hunks[next_file];
      const bool inserts_beside_other =
          h.start == end && h.end == end && is_pure_insertion_at(is_app ? group_file : group_app, end);
      if (h.start >= end && !inserts_beside_other) break;
      end = std::max(end, h.end);
      if (is_app)
        group_app.push_back(std::move(app_hunks[next_app++]));
      else
        group_file.push_back(std::move(file_hunks[next_file++]));
    }

    out.push_range(b, copied, start);
    copied = end;
    if (group_file.empty()) {
      out.push_all(core::apply_token_hunks(b, group_app, start, end));
      continue;
    }
    const Tokens file_version = core::apply_token_hunks(b, group_file, start, end);
    if (group_app.empty()) {
      out.push_all(file_version);
      continue;
    }
    const Tokens app_version = core::apply_token_hunks(b, group_app, start, end);
    out.push_all(app_version);
    if (app_version == file_version) continue;
    ++result.conflicts;
    out.push_all(extra_file_words(app_version, group_file));
  }
  out.push_range(b, copied, b.size());
  result.text = out.join();
  return result;
}

}  // namespace tw::folder
