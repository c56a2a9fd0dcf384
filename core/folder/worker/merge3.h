// The three-way merge of a document's text: the base (the text the folder file and the data last
// agreed on), the app's text (the document as the data holds it now) and the file's text (what the
// person saved in the folder) become one text. The merge never fails and never writes conflict
// markers. Changes of the two sides that do not meet are both taken, word by word. Where both
// sides changed the same words differently, no line is stitched together from the two versions:
// the lines those words lie on keep the app's version, and the merge counts a conflict, on which
// the caller keeps the file's text as a conflict copy and names it in the folder's problems, so
// no typed word is lost. Where words from different places would meet without a blank between
// them, a single space keeps them apart.
//
// Texts are compared as tokens: maximal runs of white space (the Unicode White_Space characters)
// and maximal runs of other characters, each a view into its text. Each side's diff is a
// linear-space shortest edit script over the tokens, bounded to two seconds; past that it gives
// coarser changes, which can only turn mergeable changes into a conflict, never lose text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"
#include "core/tarnwick-core/documents/line_merge.h"

namespace tw::folder {

// How long each of the merge's two diffs may search.
inline constexpr std::chrono::milliseconds kMerge3DiffLimit{2000};

// The word of the conflict copy a merge that met a conflict keeps of the file, and the sentence
// of its problem, which ends with the copy's path ("{} `{}`.").
inline constexpr std::string_view kMergeConflictWord = "merged";
inline constexpr std::string_view kMergeConflictSentence =
    "The app and this file changed the same words differently, so those lines keep the app's version. The "
    "file's version is kept in";

struct Merge3Result {
  std::string text;
  // The regions where both sides changed the same words differently: their lines hold the app's
  // version, and the file's words there are in the result no more.
  size_t conflicts = 0;
  bool operator==(const Merge3Result&) const = default;
};

// True when `text` holds only white space; the empty text counts as blank.
bool is_blank_token(std::string_view text);

// The tokens of `text`, alternating between blank and non-blank runs; joined they give `text`.
// Bytes that are not valid UTF-8 count as non-blank.
std::vector<std::string_view> split_tokens(std::string_view text);

// The changes that turn the base tokens into one side's tokens, in base order, none touching the
// next (a change that starts where the previous one ends is one change). One side's version of a
// base range is core::apply_token_hunks over the side's changes inside that range.
// `clock` as for core::diff_tokens_within.
std::vector<core::TokenHunk> diff_hunks(const std::vector<std::string_view>& base,
                                        const std::vector<std::string_view>& side, platform::Clock* clock = nullptr);

// `base` edited into `app` in the app and into `file` in the visible folder, merged; each diff's
// time is read from `clock` (empty: the steady clock).
Merge3Result merge3(std::string_view base, std::string_view app, std::string_view file,
                    platform::Clock* clock = nullptr);

}  // namespace tw::folder
