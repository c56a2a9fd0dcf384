// The element check of skin markup: one element at a time, judged against the built-in allowlist
// of elements and attributes, with attribute values that may carry no link, code, style or
// reference outside the markup. Three callers share it: the check of a skin's html text (one call
// per parsed element), the walk of a skin's markup written as JSON, and the SVG check of attached
// pictures (every element of the file, `in_svg` true), so that one allowlist judges skins and SVG
// pictures alike. The check knows nothing of nesting: whether an element is inside an <svg> comes
// in as a flag. Nothing here fails: every refusal is a message.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/tarnwick-core/design/design_problems.h"

namespace tw::json {
class Value;
}

namespace tw::core::design {

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

using MarkupAttribute = std::pair<std::string, std::string>;  // (name, value) as written

// The allowlist document as the element check uses it. Every name is kept with ASCII letters in
// lower case ("lineargradient", "viewbox"), and lookups are exact on lower-cased names.
struct SkinAllowlist {
  using Names = std::unordered_set<std::string>;
  Names html;            // /elements/html
  Names own;             // /elements/own
  Names svg;             // /elements/svg
  Names global;          // /attributes/global
  Names svg_attributes;  // /attributes/svg
  Names asset_on;        // /attributes/assetOn
  Names paint;           // /attributes/paint
  Names reference;       // /attributes/reference
  Names transform;       // /attributes/transform
  Names set_by_app;      // /attributes/setByApp
  // /attributes/own: own element name (as written) to its attribute names.
  std::unordered_map<std::string, Names> own_attributes;
};

// The built-in allowlist document (JSON), which the apps' screens read too.
std::string_view skin_allowlist_text();
// The allowlist read from a document: the text items of each list; a list that is missing, or is
// no list, gives an empty set. Text that is no JSON gives an allowlist that allows nothing.
SkinAllowlist read_skin_allowlist(std::string_view text);
// The built-in allowlist, read once per process on first use (others wait), then only read.
const SkinAllowlist& skin_markup_allowlist();

// The messages for one element, in attribute order: one for a refused element, else at most one
// per attribute. Names are compared with ASCII letters in lower case and quoted as given.
std::vector<std::string> check_skin_markup(std::string_view name, bool in_svg,
                                           const std::vector<MarkupAttribute>& attributes);

// Markup written as JSON: a text is a run of text; ["name", {attributes}, ...children] is an
// element (attribute values text, booleans or numbers); a list whose first item is no text is a
// run of nodes. Each element goes to check_skin_markup (inside SVG from an "svg" element down) and
// its messages are filed at its path; children are at "path[n]", counted from 0 after the
// attributes. Appends problems without lines; the depth is bounded by the JSON reader's own limit.
void check_markup_json(const json::Value& value, std::string_view path, bool in_svg, DesignProblems& problems);

// Whether the text, ASCII letters in lower case, holds a link scheme anywhere: "javascript:",
// "data:", "http:", "https:", "vbscript:" or "file:".
bool holds_link(std::string_view text);
// 1 to 41 bytes: an ASCII letter, then ASCII letters, digits, "-" and "_".
bool is_simple_name(std::string_view text);
// "url(#name)" with a simple name, white space allowed around the whole and inside the brackets.
bool is_local_url(std::string_view text);
// One or more "name(numbers)" items, such as "translate(2 3) rotate(45)".
bool is_transform_list(std::string_view text);

}  // namespace tw::core::design
