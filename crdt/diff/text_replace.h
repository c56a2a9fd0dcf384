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
  // `start` is where old unit 0 stands in the text: the diff may cover only a middle of it.
  TextDiffHook(UnicodeTextEditor& text, std::span<const std::uint32_t> new_units, std::uint64_t start = 0)
      : text_(text), new_(new_units), edit_position_(start) {}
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

// The bytes two UTF-8 texts share at their start and, after that, at their end, each cut back to
// whole characters, and the characters of the shared start.
struct EqualEnds {
  std::size_t prefix_bytes = 0;
  std::size_t suffix_bytes = 0;
  std::uint64_t prefix_chars = 0;
};
// `current` must be valid UTF-8 (the text's own content); `target` is checked where it differs.
EqualEnds equal_ends(std::string_view current, std::string_view target);

// Brings `text`, whose current content is `current`, to `target` by character edits.
DiffStatus replace_by_char_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options);
// The same by whole lines.
DiffStatus replace_by_line_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                const TextUpdateOptions& options);

// The work a bounded replacement allows its character diff: about this many steps of the search.
inline constexpr std::uint64_t kCharDiffBudget = std::uint64_t{1} << 22;
// A run of changed lines is refined by characters when at most an eighth of its characters, and
// at most this many, change; else it is replaced whole.
inline constexpr std::size_t kRefinedRunMaxEdits = 256;

enum class ReplaceWay : std::uint8_t { Characters, Lines };

// Brings `text` to `target` with bounded work, whatever the two texts are. A differing middle
// that is short or differs in few characters goes by characters: the edits of
// replace_by_char_diff. Any other goes by lines: lines found in only one text cannot be kept and
// are set aside before the line search, and each run of changed lines is then refined by
// characters as above. Should the line search pass `options.time_limit_ms`, the differing lines
// are replaced whole. Returns the way taken.
ReplaceWay replace_by_bounded_diff(UnicodeTextEditor& text, std::string_view current, std::string_view target,
                                   const TextUpdateOptions& options);

}  // namespace vorn
