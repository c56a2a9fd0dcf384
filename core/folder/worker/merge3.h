// The three-way merge of a document's text: the base (the text the folder file and the data last
// agreed on), the app's text (the document as the data holds it now) and the file's text (what the
// person saved in the folder) become one text. The merge never fails and never writes conflict
// markers: where both sides changed the same words differently, the app's words stay and the
// file's new words are added after them, so no typed word is lost. Where words from different
// places would meet without a blank between them, a single space keeps them apart.
//
// Texts are compared as tokens: maximal runs of white space (the Unicode White_Space characters)
// and maximal runs of other characters, each a view into its text. The diff underneath is the
// documents' token diff (line_merge.h); past its table bound it gives one coarse hunk, which can
// only turn mergeable changes into one conflicting region, never lose text, and the same inputs
// always give the same merge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/documents/line_merge.h"

namespace tw::folder {

struct Merge3Result {
  std::string text;
  // The regions where both sides changed the same words differently (callers use the text).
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
std::vector<core::TokenHunk> diff_hunks(const std::vector<std::string_view>& base,
                                        const std::vector<std::string_view>& side);

// `base` edited into `app` in the app and into `file` in the visible folder, merged.
Merge3Result merge3(std::string_view base, std::string_view app, std::string_view file);

}  // namespace tw::folder
