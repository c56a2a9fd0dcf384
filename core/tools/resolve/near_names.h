// The near-name rule every lookup of the tools uses, and the errors of a lookup that found
// nothing or found too much. Names are compared as keys: trimmed of Unicode white space and
// lower-cased with the full mapping; distances count Unicode scalar values, not bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"

namespace tw::tools {

// Levenshtein distance over scalar values: insertion, deletion and substitution cost 1.
size_t edit_distance(std::string_view a, std::string_view b);
// The trimmed, lower-cased form names are compared in.
std::string name_key(std::string_view text);
// Whether two names match: equal once both are in that form. Every name lookup of the tools
// compares this way.
bool same_name(std::string_view a, std::string_view b);

struct NearName {
  size_t distance = 0;
  std::string name;  // as stored
};
// Whether one candidate is near the query key: within max(2, chars/3) edits, or one key holds the
// other (a non-empty query key only).
std::optional<NearName> near_name_match(std::string_view query_key, std::string_view candidate);

// At most five of `candidates` near `asked`, closest first, then in byte order, each name once.
std::vector<std::string> near_names(std::string_view asked, std::span<const std::string_view> candidates);
std::vector<std::string> near_names(std::string_view asked, std::span<const std::string> candidates);

// " Did you mean: a, b?", or empty for no suggestions.
std::string did_you_mean(std::span<const std::string> suggestions);

// notFound: "No {kind} named "{name}".{did_you_mean}", the fix as given.
EngineError not_found_error(std::string_view kind, std::string_view name, std::span<const std::string> suggestions,
                            std::string_view fix);
// invalid: "{n} {stem}s are named "{name}": {items joined by "; "}.", fix naming the singular.
EngineError ambiguous_name_error(std::string_view stem, std::string_view singular, std::string_view name,
                                 std::span<const std::string> items);

}  // namespace tw::tools
