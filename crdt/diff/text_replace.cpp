#include "crdt/diff/text_replace.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

// The reports follow the text's own order, so an edit that the text refuses is a broken
// invariant of the diff, not an outside error.
void must_apply(const Status& s) {
  if (!s) fault(s.error().to_string());
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters of UTF-8 text that is the edited text's own (so already valid).
std::uint64_t count_chars(std::string_view text) { return count_lead_bytes(text); }

// The length of the bytes two texts share at their start, compared a block at a time with memcmp
// and the differing block then byte by byte.
std::size_t shared_prefix_bytes(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 4096;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at + kBlock <= n && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

// The same at their end, within the last `most` bytes of each.
std::size_t shared_suffix_bytes(std::string_view a, std::string_view b, std::size_t most) {
  constexpr std::size_t kBlock = 4096;
  const char* ea = a.data() + a.size();
  const char* eb = b.data() + b.size();
  std::size_t at = 0;
  while (at + kBlock <= most && std::memcmp(ea - at - kBlock, eb - at - kBlock, kBlock) == 0) at += kBlock;
  while (at < most && ea[-1 - static_cast<std::ptrdiff_t>(at)] == eb[-1 - static_cast<std::ptrdiff_t>(at)]) ++at;
  return at;
}

std::optional<TimeLimit> limit_of(const TextUpdateOptions& options) {
  if (!options.time_limit_ms) return std::nullopt;
  return TimeLimit{std::chrono::steady_clock::now(), std::chrono::duration<double, std::milli>(*options.time_limit_ms)};
}

DiffStatus run_diff(DiffSink& sink, const TextUpdateOptions& options, std::span<const std::uint32_t> old_units,
                    std::span<const std::uint32_t> new_units) {
  DiffScratch scratch = DiffScratch::for_lengths(old_units.size(), new_units.size());
  return diff_ranges(sink, options.refined, limit_of(options), old_units, {0, old_units.size()}, new_units,
                     {0, new_units.size()}, scratch);
}

}  // namespace

void TextDiffHook::on_delete(std::size_t old_index, std::size_t old_len) {
  check(old_index >= last_old_index_, "assertion failed: self.last_old_index <= old_index");
  edit_position_ += old_index - last_old_index_;
  must_apply(text_.remove(edit_position_, old_len));
  last_old_index_ = old_index + old_len;
}

void TextDiffHook::on_insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) {
  check(new_index <= new_.size() && new_len <= new_.size() - new_index, "index out of bounds: new units of an insert");
  if (last_old_index_ < old_index) {
    edit_position_ += old_index - last_old_index_;
    last_old_index_ = old_index;
  }
  must_apply(text_.insert(edit_position_, code_points_to_text(new_.subspan(new_index, new_len))));
  edit_position_ += new_len;
}

LineForm LineForm::of(std::string_view old_text, std::string_view new_text) {
  LineForm form;
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  const auto cut = [&](std::string_view text, std::vector<std::uint32_t>& out) {
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
      const std::string_view line = text.substr(0, len);
      text.remove_prefix(len);
      const auto [it, added] = numbers.try_emplace(line, static_cast<std::uint32_t>(form.texts.size()));
      if (added) {
        form.texts.push_back(line);
        form.unicode_lens.push_back(count_unicode_len(line));
      }
      out.push_back(it->second);
    }
  };
  cut(old_text, form.old_lines);
  cut(new_text, form.new_lines);
  return form;
}

LineDiffHook::LineDiffHook(UnicodeTextEditor& text, const LineForm& lines) : text_(text), lines_(lines) {
  old_starts_.reserve(lines.old_lines.size() + 1);
  std::uint64_t at = 0;
  old_starts_.push_back(0);
  for (const std::uint32_t line : lines.old_lines) old_starts_.push_back(at += lines.unicode_lens[line]);
}

std::uint64_t LineDiffHook::old_span_len(std::size_t from, std::size_t to) const {
  check(from <= to && to < old_starts_.size(), "index out of bounds: old lines of an edit");
  return old_starts_[to] - old_starts_[from];
}

void LineDiffHook::on_delete(std::size_t old_index, std::size_t count) {
  if (old_index != last_old_index_) {
    check(last_old_index_ < old_index, "assertion failed: self.last_old_index < old_index");
    edit_position_ += old_span_len(last_old_index_, old_index);
  }
  last_old_index_ = old_index + count;
  must_apply(text_.remove(edit_position_, old_span_len(old_index, old_index + count)));
}

void LineDiffHook::on_insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) {
  check(new_index <= lines_.new_lines.size() && new_len <= lines_.new_lines.size() - new_index,
        "index out of bounds: new lines of an insert");
  if (last_old_index_ < old_index) {
    edit_position_ += old_span_len(last_old_index_, old_index);
    last_old_index_ = old_index;
  }
  std::string s;
  std::uint64_t len = 0;
  for (std::size_t i = new_index; i < new_index + new_len; ++i) {
    const std::uint32_t line = lines_.new_lines[i];
    s += lines_.texts[line];
    len += lines_.unicode_lens[line];
  }
  must_apply(text_.insert(edit_position_, s));
  edit_position_ += len;
}

EqualEnds equal_ends(std::string_view current, std::string_view target) {
  const std::size_t shorter = std::min(current.size(), target.size());
  std::size_t prefix = shared_prefix_bytes(current, target);
  // A character cut by the first differing byte is not equal: its lead byte, which both share,
  // gives it the same length in both texts, so stepping back to it serves both.
  while (prefix > 0 && prefix < current.size() && is_continuation(current[prefix])) --prefix;
  const std::size_t rest = shorter - prefix;
  std::size_t suffix = shared_suffix_bytes(current, target, rest);
  // The equal tail starts at a character: bytes it shares cut no character of either text.
  while (suffix > 0 && is_continuation(current[current.size() - suffix])) --suffix;
  return {prefix, suffix, count_chars(current.substr(0, prefix))};
}

DiffStatus replace_by_char_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options) {
  // Only the differing middle becomes scalar values: a small edit of a long text costs a scan of
  // its equal ends, not a copy of the whole text at four bytes a character. The diff would trim
  // the same ends itself, so the edits are the same.
  const EqualEnds ends = equal_ends(current, target);
  const auto middle = [&](std::string_view s) {
    return s.substr(ends.prefix_bytes, s.size() - ends.prefix_bytes - ends.suffix_bytes);
  };
  const std::vector<std::uint32_t> old_units = text_to_code_points(middle(current));
  const std::vector<std::uint32_t> new_units = text_to_code_points(middle(target));
  TextDiffHook hook(text, new_units, ends.prefix_chars);
  return run_diff(hook, options, old_units, new_units);
}

DiffStatus replace_by_line_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options) {
  const LineForm form = LineForm::of(current, target);
  LineDiffHook hook(text, form);
  return run_diff(hook, options, form.old_lines, form.new_lines);
}

namespace {

// A diff's reports read back as the runs both sequences keep: (old start, new start, length).
struct KeptRuns final : DiffSink {
  struct Run {
    std::size_t old_start, new_start, len;
  };
  std::vector<Run> runs;
  std::size_t x = 0, y = 0;

  void keep(std::size_t len) {
    if (len != 0) runs.push_back({x, y, len});
    x += len;
    y += len;
  }
  void on_delete(std::size_t old_index, std::size_t old_len) override {
    keep(old_index - x);
    x += old_len;
  }
  // New units come in order, so the units kept before an insert are the new ones it skips.
  void on_insert(std::size_t, std::size_t new_index, std::size_t new_len) override {
    keep(new_index - y);
    y += new_len;
  }
};

// Offsets of each line's start, and of the end, in bytes and in characters.
struct LineStarts {
  std::vector<std::size_t> bytes{0};
  std::vector<std::uint64_t> chars{0};
  LineStarts(const LineForm& form, const std::vector<std::uint32_t>& lines) {
    bytes.reserve(lines.size() + 1);
    chars.reserve(lines.size() + 1);
    for (const std::uint32_t line : lines) {
      bytes.push_back(bytes.back() + form.texts[line].size());
      chars.push_back(chars.back() + form.unicode_lens[line]);
    }
  }
};

// Old and new lines kept by a line search, as pairs of line numbers in order. Lines that occur
// in only one text cannot be kept, so the search sees only the others: for a rewrite that shares
// little, that leaves little to search.
std::vector<std::pair<std::size_t, std::size_t>> kept_lines(const LineForm& form, const TextUpdateOptions& options) {
  std::vector<std::uint8_t> in_old(form.texts.size(), 0), in_new(form.texts.size(), 0);
  for (const std::uint32_t line : form.old_lines) in_old[line] = 1;
  for (const std::uint32_t line : form.new_lines) in_new[line] = 1;
  std::vector<std::size_t> old_at, new_at;
  std::vector<std::uint32_t> old_seq, new_seq;
  for (std::size_t i = 0; i < form.old_lines.size(); ++i) {
    if (in_new[form.old_lines[i]] == 0) continue;
    old_at.push_back(i);
    old_seq.push_back(form.old_lines[i]);
  }
  for (std::size_t j = 0; j < form.new_lines.size(); ++j) {
    if (in_old[form.new_lines[j]] == 0) continue;
    new_at.push_back(j);
    new_seq.push_back(form.new_lines[j]);
  }
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  KeptRuns found;
  if (run_diff(found, options, old_seq, new_seq)) {
    found.keep(old_seq.size() - found.x);
    for (const KeptRuns::Run& r : found.runs)
      for (std::size_t t = 0; t < r.len; ++t) kept.emplace_back(old_at[r.old_start + t], new_at[r.new_start + t]);
    return kept;
  }
  // Past the limit only the equal lines at both ends are kept.
  const std::size_t prefix = common_prefix_length(form.old_lines, form.new_lines);
  const std::size_t rest = std::min(form.old_lines.size(), form.new_lines.size()) - prefix;
  const std::size_t suffix = std::min(rest, common_suffix_length(form.old_lines, form.new_lines));
  for (std::size_t t = 0; t < prefix; ++t) kept.emplace_back(t, t);
  for (std::size_t t = suffix; t > 0; --t) kept.emplace_back(form.old_lines.size() - t, form.new_lines.size() - t);
  return kept;
}

// Replaces `old_text` (`old_chars` characters at `pos`) by `new_text`: by characters when they
// differ in few, else whole. Returns the characters now there.
std::uint64_t replace_run(UnicodeTextEditor& text, std::uint64_t pos, std::string_view old_text, std::uint64_t old_chars,
                          std::string_view new_text, const TextUpdateOptions& options) {
  if (!old_text.empty() && !new_text.empty()) {
    const std::vector<std::uint32_t> old_units = text_to_code_points(old_text);
    const std::vector<std::uint32_t> new_units = text_to_code_points(new_text);
    const std::size_t most = std::min(kRefinedRunMaxEdits, (old_units.size() + new_units.size()) / 8);
    if (edit_distance_within(old_units, new_units, most)) {
      TextDiffHook hook(text, new_units, pos);
      check(run_diff(hook, {std::nullopt, options.refined}, old_units, new_units).has_value(),
            "assertion failed: a diff without a limit finishes");
      return new_units.size();
    }
  }
  if (old_chars != 0) must_apply(text.remove(pos, old_chars));
  if (new_text.empty()) return 0;
  must_apply(text.insert(pos, new_text));
  return count_chars(new_text);
}

}  // namespace

ReplaceWay replace_by_bounded_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                   const TextUpdateOptions& options) {
  const EqualEnds ends = equal_ends(current, target);
  const std::string_view old_middle = current.substr(ends.prefix_bytes, current.size() - ends.prefix_bytes - ends.suffix_bytes);
  const std::string_view new_middle = target.substr(ends.prefix_bytes, target.size() - ends.prefix_bytes - ends.suffix_bytes);
  // Characters never outnumber bytes, so a middle past the budget in bytes may still fit it.
  if (old_middle.empty() || new_middle.empty() || old_middle.size() + new_middle.size() <= kCharDiffBudget) {
    const std::vector<std::uint32_t> old_units = text_to_code_points(old_middle);
    const std::vector<std::uint32_t> new_units = text_to_code_points(new_middle);
    const std::size_t most = kCharDiffBudget / (old_units.size() + new_units.size() + 1);
    if (old_units.empty() || new_units.empty() || edit_distance_within(old_units, new_units, most)) {
      TextDiffHook hook(text, new_units, ends.prefix_chars);
      check(run_diff(hook, {std::nullopt, options.refined}, old_units, new_units).has_value(),
            "assertion failed: a diff without a limit finishes");
      return ReplaceWay::Characters;
    }
  }
  const LineForm form = LineForm::of(current, target);
  const LineStarts old_starts(form, form.old_lines), new_starts(form, form.new_lines);
  std::uint64_t pos = 0;  // where old line `i` now starts in the edited text
  std::size_t i = 0, j = 0;
  const auto replace_up_to = [&](std::size_t old_end, std::size_t new_end) {
    const std::string_view old_text = current.substr(old_starts.bytes[i], old_starts.bytes[old_end] - old_starts.bytes[i]);
    const std::string_view new_text = target.substr(new_starts.bytes[j], new_starts.bytes[new_end] - new_starts.bytes[j]);
    if (!old_text.empty() || !new_text.empty())
      pos += replace_run(text, pos, old_text, old_starts.chars[old_end] - old_starts.chars[i], new_text, options);
  };
  for (const auto& [old_line, new_line] : kept_lines(form, options)) {
    replace_up_to(old_line, new_line);
    pos += old_starts.chars[old_line + 1] - old_starts.chars[old_line];
    i = old_line + 1;
    j = new_line + 1;
  }
  replace_up_to(form.old_lines.size(), form.new_lines.size());
  return ReplaceWay::Lines;
}

}  // namespace vorn
