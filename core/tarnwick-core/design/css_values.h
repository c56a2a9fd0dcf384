// The checks that the CSS text and the JSON style objects of a design share: one CSS value, one
// selector, one theme value and one style object.
//
// A value may load nothing from outside and run nothing: pictures come only from uploaded files
// named url(asset:<id>). A selector may point only at what the app marks for designs (parts by
// name tag through [data-part~="tag"], pieces through [data-piece="name"], states through
// [data-state~="state"]); ids, "*", :has() and protected screens are never allowed, classes and
// element names only in skins or with Free CSS, other attributes only with Free CSS.
//
// check_css_value and check_selector give a message (or nothing) and leave the place to their
// caller; check_theme_value and check_style_object append their own problems at the path given.
// All are pure; the only shared state is the catalogue of name tags (skin_parts.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/tarnwick-core/design/design_problems.h"

namespace tw::json {
class Value;
}

namespace tw::core::design {

// The first rule one CSS value breaks, compared with ASCII letters in lower case, or nothing.
std::optional<std::string> check_css_value(std::string_view value);

// The first rule one selector breaks, or nothing. The caller trims the selector. `is_skin` and
// `free_css` each allow classes and element names; only `free_css` allows other attributes.
std::optional<std::string> check_selector(std::string_view selector, bool is_skin, bool free_css);

// One theme value (a token's value, a background's colour or position, a style member's value):
// null, a boolean or a number passes; text must pass check_css_value and be one value (no ";",
// "{" or "}"); a list or an object is refused. At most one problem, at `path`.
void check_theme_value(const json::Value& value, std::string_view path, DesignProblems& problems);

// A JSON object of CSS settings, one member per property: null passes, anything but an object is
// refused at `path`; each member, in key order, at "path.key": its name must be a CSS property
// name (a bad one is reported and its value skipped), "behavior" and "...binding..." are refused,
// and its value goes to check_theme_value.
void check_style_object(const json::Value& value, std::string_view path, DesignProblems& problems);

// `text` with the ASCII letters A to Z in lower case and every other byte as it is: the only
// lowering the CSS checks use.
std::string lower_ascii(std::string_view text);

}  // namespace tw::core::design
