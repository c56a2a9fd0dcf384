// Replacing a whole text by the edits of a diff, so that unchanged stretches keep their ids and
// styles and concurrent edits elsewhere still merge in place. The diff's reports reach the text
// through two calls of a `UnicodeTextEditor` at positions counted in Unicode scalar values, each
// applied at once: a diff that runs out of time leaves the edits reported so far in the text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/diff/text_diff.h"

namespace vorn {

// The two edits a replacement needs. Positions and lengths count Unicode scalar values.
class UnicodeTextEditor {
 public:
  virtual ~UnicodeTextEditor() = default;
  virtual Status insert(std::uint64_t pos, std::string_view text) = 0;
  virtual Status remove(std::uint64_t pos, std::uint64_t len) = 0;
};

struct TextUpdateOptions {
  std::optional<double> time_limit_ms;
  // Lets small ranges take the search that prefers few long runs.
  bool refined = true;
};

// The limit of the character diff on the document's replace road; after it the line diff runs
// without one.
inline constexpr double kReplaceCharDiffLimitMs = 2000;

// Applies a character diff's reports. `edit_position` is where old unit `last_old_index` now
// stands in the edited text.
class TextDiffHook final : public DiffSink {
 public:
  TextDiffHook(UnicodeTextEditor& text, std::span<const std::uint32_t> new_units) : text_(text), new_(new_units) {}
  void on_delete(std::size_t old_index, std::size_t old_len) override;
  void on_insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) override;

 private:
  UnicodeTextEditor& text_;
  std::span<const std::uint32_t> new_;
  std::size_t last_old_index_ = 0;
  std::uint64_t edit_position_ = 0;
};

// Both texts cut after every "\n" (the newline stays with its line; a last piece without one is
// a line when not empty), each distinct line numbered once.
struct LineForm {
  std::vector<std::uint32_t> old_lines;
  std::vector<std::uint32_t> new_lines;
  std::vector<std::string_view> texts;       // by line number, viewing the two input texts
  std::vector<std::uint64_t> unicode_lens;   // by line number
  static LineForm of(std::string_view old_text, std::string_view new_text);
};

// Applies a line diff's reports over a `LineForm`, whose texts must outlive the hook.
class LineDiffHook final : public DiffSink {
 public:
  LineDiffHook(UnicodeTextEditor& text, const LineForm& lines);
  void on_delete(std::size_t old_index, std::size_t old_len) override;
  void on_insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) override;

 private:
  std::uint64_t old_span_len(std::size_t from, std::size_t to) const;

  UnicodeTextEditor& text_;
  const LineForm& lines_;
  std::vector<std::uint64_t> old_starts_;  // Unicode offset of each old line, and the total
  std::size_t last_old_index_ = 0;
  std::uint64_t edit_position_ = 0;
};

// Brings `text`, whose current content is `current`, to `target` by character edits.
DiffStatus replace_by_char_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options);
// The same by whole lines.
DiffStatus replace_by_line_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options);

}  // namespace vorn
