// The two text normalisations of view filters and sorts.
//
// lower_text lower-cases a whole text with the full Unicode lower-case mapping, including the
// final-sigma rule (a capital sigma ending a word becomes "ς"); text equality in filters and
// text sort keys use it. fold_text lower-cases character by character (no context) and then
// strips the accents of the Latin letters of the folding table (é -> e, ł -> l, æ -> ae, ß -> ss,
// œ -> oe); "contains", "startsWith", "endsWith" and the sort order compare folded texts byte for
// byte. Both keep malformed UTF-8 bytes as they are and never fail.
#pragma once

#include <string>
#include <string_view>

namespace tw::pure {

std::string lower_text(std::string_view text);
std::string fold_text(std::string_view text);

namespace detail {
// The same two, decoding every character (ASCII ones too); what the fast forms above must give
// for every text, kept for the tests that hold them to it.
std::string lower_text_by_char(std::string_view text);
std::string fold_text_by_char(std::string_view text);
}  // namespace detail

}  // namespace tw::pure
