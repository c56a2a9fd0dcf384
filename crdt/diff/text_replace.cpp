#include "crdt/diff/text_replace.h"

#include <chrono>

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

// The reports follow the text's own order, so an edit that the text refuses is a broken
// invariant of the diff, not an outside error.
void must_apply(const Status& s) {
  if (!s) fault(s.error().to_string());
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

DiffStatus replace_by_char_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options) {
  const std::vector<std::uint32_t> old_units = text_to_code_points(current);
  const std::vector<std::uint32_t> new_units = text_to_code_points(target);
  TextDiffHook hook(text, new_units);
  return run_diff(hook, options, old_units, new_units);
}

DiffStatus replace_by_line_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options) {
  const LineForm form = LineForm::of(current, target);
  LineDiffHook hook(text, form);
  return run_diff(hook, options, form.old_lines, form.new_lines);
}

}  // namespace vorn
