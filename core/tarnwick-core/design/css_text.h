// The check of a design's own CSS text: one pass, front to back, with a small hand-written
// scanner (no general CSS parser), adding one DesignProblem (path "css", with its line) for every
// construct a design may not use. It never rewrites the text.
//
// What a design may do is narrow: style the app's screens only through the attributes the app
// puts on them (selectors and values: css_values.h), load nothing from outside, write no rule
// inside a rule, use only @media, @container, @supports and @keyframes, and, as a look, lay no
// box over the app (no pointer-events, no fixed position, no ::before/::after taken out of flow).
//
// Blocks may nest thousands deep within the size limit: open blocks are kept on an explicit
// stack, never on the call stack.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/tarnwick-core/design/design_problems.h"

namespace tw::core::design {

// The largest CSS text the caller hands to the check; a larger one gets the caller's own problem.
inline constexpr size_t kMaxDesignCssBytes = 32768;

// Checks the whole text and appends what it finds, in the order found, to `problems`. `is_skin`:
// the design is a skin (looser selectors, no look-only limits); `free_css`: the person turned on
// Free CSS. Never fails, for any bytes.
void check_css_text(std::string_view css, bool is_skin, bool free_css, DesignProblems& problems);

}  // namespace tw::core::design
