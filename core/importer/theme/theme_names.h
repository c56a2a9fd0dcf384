// The name tables a v1 theme and a theme layer share, read one way when a v1 theme becomes a
// layer and the other way when the layer is mapped back to prove the conversion.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tw::importer {

struct ThemeName {
  std::string_view v1;
  std::string_view layer;
};

// v1 colour token -> layer colour token. The v1 "accent" is the layer's "hover" and the v1
// "primary" its "accent".
inline constexpr std::array<ThemeName, 18> kColorTokenNames = {{
    {"background", "background"}, {"foreground", "text"},        {"surface", "surface"},
    {"surface-foreground", "surfaceText"}, {"muted", "muted"},   {"muted-foreground", "textMuted"},
    {"primary", "accent"},        {"primary-foreground", "accentText"}, {"accent", "hover"},
    {"accent-foreground", "hoverText"}, {"ring", "focus"},       {"link", "link"},
    {"border", "border"},         {"border-strong", "borderStrong"}, {"success", "success"},
    {"warning", "warning"},       {"destructive", "danger"},     {"info", "info"},
}};
inline constexpr std::array<ThemeName, 5> kFontRoleNames = {{
    {"sans", "body"}, {"mono", "code"}, {"display", "display"}, {"heading", "heading"}, {"numeral", "number"},
}};
inline constexpr std::array<ThemeName, 8> kTextRoleNames = {{
    {"caption", "caption"}, {"meta", "bodySmall"}, {"body", "body"},         {"title", "title"},
    {"heading", "heading3"}, {"h2", "heading2"},   {"h1", "heading1"},       {"display", "display"},
}};
// Fields of the control part "checkbox".
inline constexpr std::array<ThemeName, 3> kCheckboxFieldNames = {{
    {"border_width", "borderWidth"}, {"box_color", "borderColor"}, {"fill_color", "background"},
}};

// The part names that are v1 control parts.
inline constexpr std::array<std::string_view, 10> kControlPartNames = {
    "icon", "page", "board", "panel", "table", "editor", "control", "checkbox", "scrollbar", "navigation"};
// Further colour tokens of the parts "page", "panel" and "table", kept under their own names.
inline constexpr std::array<std::string_view, 32> kPartColorTokenNames = {
    "chart-1",    "chart-2",   "chart-3",        "chart-4",         "chart-5",
    "chart-6",    "chart-grid", "positive",      "negative",        "series-1",
    "series-2",   "series-3",  "series-4",       "series-5",        "series-6",
    "series-7",   "series-8",  "series-other",   "rating",          "highlight",
    "highlight-soft", "divider", "tab-active",   "tab-active-foreground", "filter-active",
    "chip",       "chip-active", "chip-foreground", "chip-active-foreground", "handle",
    "handle-hover", "handle-hover-background"};
// The moments that go back into a v1 theme's "moments".
inline constexpr std::array<std::string_view, 10> kMomentNames = {
    "drop", "error", "allDone", "page.open", "entry.create", "entry.delete", "entry.restore",
    "timer.finish", "checkbox.tick", "checkbox.untick"};

// The layer name of a v1 name, or nothing when the table does not hold it.
template <size_t N>
constexpr std::optional<std::string_view> to_layer_name(const std::array<ThemeName, N>& table, std::string_view v1) {
  for (const auto& n : table)
    if (n.v1 == v1) return n.layer;
  return std::nullopt;
}
// The v1 name of a layer name, or nothing.
template <size_t N>
constexpr std::optional<std::string_view> to_v1_name(const std::array<ThemeName, N>& table, std::string_view layer) {
  for (const auto& n : table)
    if (n.layer == layer) return n.v1;
  return std::nullopt;
}

}  // namespace tw::importer
