// Names in formulas: the messages about unknown names with their "Did you mean" suggestion, and
// the resolution of the collection that children() names for one entry.
//
// Suggestions compare lower-cased names by Levenshtein distance over code points and are only
// offered when close enough for the name's length. Everything here is pure and never fails;
// failures are message texts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/read_records.h"

namespace tw::pure {

// "Unknown {kind} '{name}'. Did you mean '{best}'?" when a candidate lies within the larger of
// 2 and a third of the name's UTF-16 length; else "Unknown {kind} \"{name}\"".
std::string unknown_name_message(std::string_view kind_word, std::string_view name,
                                 std::span<const std::string> candidates);

// Levenshtein distance (insertion, deletion, substitution each 1) over code points.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

// The candidate nearest to `name`, both lower-cased; equal distances go to the candidate whose
// text as written is smaller byte for byte. Nothing without candidates.
struct ClosestName {
  std::string_view name;  // borrowed from the candidates
  std::size_t distance = 0;
};
std::optional<ClosestName> closest_name(std::string_view name, std::span<const std::string> candidates);

// The code points of a text in lower case (full Unicode lower-casing, as lower_text: one code
// point may become two, and a final capital sigma becomes the final small sigma); a malformed
// byte becomes U+FFFD.
std::u32string lower_code_points(std::string_view text);

// The children value of children(name) for an entry: its direct sub-entries in the one candidate
// collection that the name picks ("@id" by id; otherwise by collection name, then by id), with
// that collection's properties as columns. Candidates are the sub-entries' collections, the
// child collections set on the entry's children properties, and a collection whose id the name
// (without "@") is. Failures: "Collection '{}' is ambiguous", or the unknown-collection message.
ValueResult resolve_children(const ReadEntry& entry, std::string_view name, const RowSource& rows);

}  // namespace tw::pure
