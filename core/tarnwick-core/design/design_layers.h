// The checks of a look's layers and of a skin's html text. A layer (the look's own top level, or
// one condition under "when") holds theme values ("tokens"), a "background" and per-part styles
// ("parts"); each rule of a look carries parts too. A part, under its name tag, holds a style,
// styles per state and per piece, animations and events.
//
// Every check appends DesignProblems to the caller's list in the order found and never stops
// early: object keys in ascending byte order, list items in order. Paths follow design_problems.h.
#pragma once

#include <string_view>

#include "core/tarnwick-core/design/design_problems.h"

namespace tw::json {
class Value;
}

namespace tw::core::design {

// The largest skin html text (and JSON markup, as compact text) that is parsed; the design check
// refuses a larger one before calling in here.
inline constexpr size_t kMaxSkinMarkupBytes = 16384;

// A layer's tokens, background and parts. `prefix` is empty for the top level of a look and
// "when.<condition>" for a condition's layer; the members' paths are "<prefix>.<key>".
void check_design_layer(const json::Value& layer, std::string_view prefix, DesignProblems& problems);

// An object of parts by name tag at `path` ("parts", "when.phone.parts", "rules[0].parts"): each
// tag must be a known, unprotected name tag of the skin part catalogue; each part null or an
// object of style, states, pieces, animate and on.
void check_parts(const json::Value& value, std::string_view path, DesignProblems& problems);

// A skin's html text (at most kMaxSkinMarkupBytes): parsed as HTML, each element judged by the
// allowlist and each refused construct reported, all at path "html" with the element's line.
void check_skin_html(std::string_view text, DesignProblems& problems);

}  // namespace tw::core::design
