// The element check of skin markup: one element at a time, judged against a built-in allowlist of
// elements and attributes, with attribute values that may carry no link, code, style or reference
// outside the markup. The SVG check of attached pictures calls it for every element of the file
// with `in_svg` true, so that one allowlist judges skins and SVG pictures alike. Nothing here
// fails: every refusal is a message.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::core {

using MarkupAttribute = std::pair<std::string, std::string>;  // (name, value) as written

// The messages for one element, in attribute order: one for a refused element, else at most one
// per attribute. Names are compared with ASCII letters in lower case and quoted as given.
std::vector<std::string> check_skin_markup(std::string_view name, bool in_svg,
                                           const std::vector<MarkupAttribute>& attributes);

// Whether the text, ASCII letters in lower case, holds a link scheme anywhere: "javascript:",
// "data:", "http:", "https:", "vbscript:" or "file:".
bool holds_link(std::string_view text);
// 1 to 41 bytes: an ASCII letter, then ASCII letters, digits, "-" and "_".
bool is_simple_name(std::string_view text);
// "url(#name)" with a simple name, white space allowed around the whole and inside the brackets.
bool is_local_url(std::string_view text);
// One or more "name(numbers)" items, such as "translate(2 3) rotate(45)".
bool is_transform_list(std::string_view text);

}  // namespace tw::core
