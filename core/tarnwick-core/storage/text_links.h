// Ids found inside free text: UUID-shaped runs (the ids a chat message names) and the
// attachment ids a Markdown text links. Neither touches the database or allocates per match
// beyond the result.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core {

// The UUID-shaped runs of `text`, in order: 8-4-4-4-12 hexadecimal digits (either case) with
// single hyphens, not preceded or followed by a hyphen or a hexadecimal digit. The views point
// into `text`.
std::vector<std::string_view> find_uuids(std::string_view text);

// Calls `f(uuid)` for each UUID-shaped run, in order; stops early when `f` returns true.
// Gives whether it stopped early.
template <class F>
bool any_uuid(std::string_view text, F&& f);

// Every id that follows an occurrence of `prefix` (left to right, occurrences not overlapping):
// the longest run of ASCII letters, digits, "_" and "-" after it; empty runs are skipped,
// duplicates kept.
std::vector<std::string> ids_after_prefix(std::string_view text, std::string_view prefix);

// The attachment ids a Markdown text links: those after "twk://attachment/" in text order,
// then those after "tarnwick-attachment:"; an id linked twice is listed twice.
std::vector<std::string> attachment_links_in_markdown(std::string_view markdown);

// Whether one of the Markdown `texts`, read in order, links `attachment_id` (an id from
// `attachment_links_in_markdown` equal byte for byte). Stops at the first text that does; holds
// one text's links at a time.
bool any_markdown_links_attachment(std::span<const std::string> texts, std::string_view attachment_id);

// Whether one of `texts`, read in order, holds `id` as a whole UUID-shaped run (see
// `find_uuids`), compared byte for byte, so case matters. An id that is not 36 characters long
// never matches. The texts are not parsed: a run counts wherever it stands. Allocates nothing.
bool any_text_holds_uuid(std::span<const std::string> texts, std::string_view id);

// Whether `text` has a UUID-shaped run at `pos` whose neighbours are not hyphens or
// hexadecimal digits.
bool uuid_at(std::string_view text, size_t pos);

template <class F>
bool any_uuid(std::string_view text, F&& f) {
  for (size_t pos = 0; pos + 36 <= text.size();) {
    if (uuid_at(text, pos)) {
      if (f(text.substr(pos, 36))) return true;
      pos += 36;
    } else {
      ++pos;
    }
  }
  return false;
}

}  // namespace tw::core
