#include "core/folder/worker/merge3.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/platform/clock.h"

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
// Where two words from different places meet (two sides' changes that touch at the start or end
// of the text), a single space keeps them apart: glued together they would make a word that
// neither side wrote.
class MergedPieces {
 public:
  void reserve(size_t expected) { pieces_.reserve(expected); }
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
  // Lines all three texts share, before the merged middle (ending with a line break) or after it
  // (beginning with one): copied as one piece, no word meets theirs across the break.
  void push_shared_lines(std::string_view lines) {
    if (lines.empty()) return;
    pieces_.push_back(lines);
    last_is_word_ = false;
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

// One region of the merge: the base tokens [start, end) and the changes of each side inside it
// (index ranges into the sides' change lists, which the walk takes in order).
struct MergeRegion {
  size_t start = 0, end = 0;
  size_t app_from = 0, app_to = 0, file_from = 0, file_to = 0;
  bool conflict = false;
};

// For each base position i, how many of the tokens before i hold a line break, so that two
// positions lie on one line exactly when their counts are equal.
std::vector<size_t> line_numbers(const Tokens& base) {
  std::vector<size_t> out(base.size() + 1, 0);
  for (size_t i = 0; i < base.size(); ++i) out[i + 1] = out[i] + (base[i].find('\n') != std::string_view::npos ? 1 : 0);
  return out;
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

std::vector<core::TokenHunk> diff_hunks(const Tokens& base, const Tokens& side, platform::Clock* clock) {
  // The grouping below relies on one side's changes never touching: joining here keeps that true
  // whatever the diff gives.
  std::vector<core::TokenHunk> out;
  for (core::TokenHunk& h : core::diff_tokens_within(base, side, kMerge3DiffLimit, clock).hunks) {
    if (!out.empty() && out.back().end == h.start) {
      out.back().end = h.end;
      out.back().tokens.insert(out.back().tokens.end(), h.tokens.begin(), h.tokens.end());
    } else {
      out.push_back(std::move(h));
    }
  }
  return out;
}

namespace {

// The merge of three texts that begin at a line start and end before a line break (or at the
// end), into `out`; gives the number of conflicts.
size_t merge_lines(MergedPieces& out, std::string_view base, std::string_view app, std::string_view file,
                   platform::Clock* clock) {
  const Tokens b = split_tokens(base), a = split_tokens(app), f = split_tokens(file);
  const std::vector<core::TokenHunk> app_hunks = diff_hunks(b, a, clock), file_hunks = diff_hunks(b, f, clock);
  const auto app_part = [&](const MergeRegion& r) {
    return std::span(app_hunks).subspan(r.app_from, r.app_to - r.app_from);
  };
  const auto file_part = [&](const MergeRegion& r) {
    return std::span(file_hunks).subspan(r.file_from, r.file_to - r.file_from);
  };
  const auto version = [&](std::span<const core::TokenHunk> hunks, const MergeRegion& r) {
    return core::apply_token_hunks(b, hunks, r.start, r.end);
  };

  // Both sides' changes are walked in the order of (base start, base end, app before file); a
  // change joins the region while it starts inside it, or when it inserts exactly at the
  // region's end where the other side also inserts (two insertions at one place are one region).
  std::vector<MergeRegion> regions;
  size_t next_app = 0, next_file = 0;
  const auto app_comes_next = [&] {
    if (next_file == file_hunks.size()) return true;
    if (next_app == app_hunks.size()) return false;
    const core::TokenHunk &x = app_hunks[next_app], &y = file_hunks[next_file];
    return std::pair(x.start, x.end) <= std::pair(y.start, y.end);
  };
  while (next_app < app_hunks.size() || next_file < file_hunks.size()) {
    MergeRegion r{0, 0, next_app, next_app, next_file, next_file, false};
    // True when the side's last change in the region inserts exactly at the region's end.
    const auto inserts_at_end = [&](const std::vector<core::TokenHunk>& hunks, size_t from, size_t to) {
      return to > from && hunks[to - 1].start == r.end && hunks[to - 1].end == r.end;
    };
    for (bool first = true; next_app < app_hunks.size() || next_file < file_hunks.size(); first = false) {
      const bool is_app = app_comes_next();
      const core::TokenHunk& h = is_app ? app_hunks[next_app] : file_hunks[next_file];
      const bool inserts_beside_other = h.start == r.end && h.end == r.end &&
                                        (is_app ? inserts_at_end(file_hunks, r.file_from, r.file_to)
                                                : inserts_at_end(app_hunks, r.app_from, r.app_to));
      if (!first && h.start >= r.end && !inserts_beside_other) break;
      if (first) r.start = h.start;
      r.end = std::max(r.end, h.end);
      if (is_app)
        r.app_to = ++next_app;
      else
        r.file_to = ++next_file;
    }
    r.conflict = r.app_to > r.app_from && r.file_to > r.file_from && version(app_part(r), r) != version(file_part(r), r);
    regions.push_back(r);
  }

  // Where both sides changed the same words differently, no line is stitched together from the
  // two: the conflicting region grows to the whole lines it touches, taking in every region it
  // then meets, and the app's version of those lines stays (the caller keeps the file's text
  // aside and tells the person).
  const std::vector<size_t> line_of = line_numbers(b);
  const auto line_start = [&](size_t at) {
    return static_cast<size_t>(std::ranges::lower_bound(line_of, line_of[at]) - line_of.begin());
  };
  const auto line_end = [&](size_t at) {
    return static_cast<size_t>(std::ranges::upper_bound(line_of, line_of[at]) - line_of.begin()) - 1;
  };
  std::vector<MergeRegion> merged_regions;
  for (MergeRegion r : regions) {
    if (!merged_regions.empty() && merged_regions.back().conflict && r.start < merged_regions.back().end) {
      MergeRegion& into = merged_regions.back();
      into.end = std::max(into.end, line_end(r.end));
      into.app_to = r.app_to;
      into.file_to = r.file_to;
      continue;
    }
    if (r.conflict) {
      r.start = line_start(r.start);
      r.end = line_end(r.end);
      while (!merged_regions.empty() && merged_regions.back().end > r.start) {
        const MergeRegion& before = merged_regions.back();
        r.start = line_start(std::min(r.start, before.start));
        r.app_from = before.app_from;
        r.file_from = before.file_from;
        merged_regions.pop_back();
      }
    }
    merged_regions.push_back(r);
  }

  out.reserve(std::max(a.size(), f.size()) + 2);
  size_t conflicts = 0;
  size_t copied = 0;
  for (const MergeRegion& r : merged_regions) {
    out.push_range(b, copied, r.start);
    copied = r.end;
    if (r.conflict) ++conflicts;
    if (r.file_to == r.file_from || r.conflict)
      out.push_all(version(app_part(r), r));
    else
      out.push_all(version(file_part(r), r));
  }
  out.push_range(b, copied, b.size());
  return conflicts;
}

// The lines at the start and at the end that all three texts share: the first ends with a line
// break, the second begins with one, and they do not overlap in any of the texts.
std::pair<size_t, size_t> shared_line_ends(std::string_view base, std::string_view app, std::string_view file) {
  const size_t shortest = std::min({base.size(), app.size(), file.size()});
  size_t prefix = 0;
  while (prefix < shortest && base[prefix] == app[prefix] && base[prefix] == file[prefix]) ++prefix;
  const size_t line_break = base.substr(0, prefix).rfind('\n');
  prefix = line_break == std::string_view::npos ? 0 : line_break + 1;
  size_t suffix = 0;
  const auto from_end = [](std::string_view t, size_t i) { return t[t.size() - 1 - i]; };
  while (suffix < shortest - prefix && from_end(base, suffix) == from_end(app, suffix) &&
         from_end(base, suffix) == from_end(file, suffix))
    ++suffix;
  const size_t first_break = base.substr(base.size() - suffix).find('\n');
  suffix = first_break == std::string_view::npos ? 0 : suffix - first_break;
  return {prefix, suffix};
}

}  // namespace

Merge3Result merge3(std::string_view base, std::string_view app, std::string_view file, platform::Clock* clock) {
  if (app == file || file == base) return {std::string(app), 0};
  if (app == base) return {std::string(file), 0};
  // Lines that no side touched are neither split into tokens nor diffed: a page edited in one
  // place costs what that place costs.
  const auto [prefix, suffix] = shared_line_ends(base, app, file);
  const auto middle = [&](std::string_view t) { return t.substr(prefix, t.size() - prefix - suffix); };
  MergedPieces out;
  out.push_shared_lines(base.substr(0, prefix));
  Merge3Result result;
  result.conflicts = merge_lines(out, middle(base), middle(app), middle(file), clock);
  out.push_shared_lines(base.substr(base.size() - suffix));
  result.text = out.join();
  return result;
}

}  // namespace tw::folder
