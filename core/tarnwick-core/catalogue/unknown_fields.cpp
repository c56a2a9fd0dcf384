/*
 * Flattens the unknown members kept in a settings document into one list of paths and values, and
 * compares two such lists to find what a change brings in. A record's own keys are appended first,
 * then its nested records are walked with a longer prefix, so the order of the list is fixed by
 * the walk. The comparisons search the whole stored list for an equal path and value, so position
 * in the list does not matter, and a stored key that the new document lacks goes unreported.
 */
#include "core/tarnwick-core/catalogue/unknown_fields.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::core {
namespace {

// An empty prefix adds no dot: "extra" stays "extra" at the top, but becomes "show.extra" under
// "show".
std::string join(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : fmt::format("{}.{}", prefix, name);
}

// The list name is joined first and the tag follows it directly, so view v1 is "views[v1]" at the
// top and "config.views[v1]" under the prefix "config".
std::string item(std::string_view prefix, std::string_view list, std::string_view tag) {
  return fmt::format("{}[{}]", join(prefix, list), tag);
}

// Paths and values are copied into the list, so it can outlive the document it was taken from.
void kept(const json::Unknown& unknown, std::string_view prefix, UnknownFields& out) {
  for (const auto& [key, value] : unknown.members) out.push_back({join(prefix, key), value});
}

void views(const std::vector<View>& list, std::string_view prefix, UnknownFields& out) {
  for (const View& v : list) unknown_fields_view(v, item(prefix, "views", v.id), out);
}

}  // namespace

void unknown_fields_collection_settings(const CollectionSettings& settings, std::string_view prefix, UnknownFields& out) {
  kept(settings.unknown, prefix, out);
  views(settings.views, prefix, out);
  for (const Preset& p : settings.presets) unknown_fields_preset(p, item(prefix, "presets", p.id), out);
  // The title layout and the show part are optional; an absent one adds nothing to the list.
  if (settings.title_layout) kept(settings.title_layout->unknown, join(prefix, "titleLayout"), out);
  if (settings.show) kept(settings.show->unknown, join(prefix, "show"), out);
}

void unknown_fields_view(const View& view, std::string_view prefix, UnknownFields& out) {
  kept(view.unknown, prefix, out);
  unknown_fields_filters(view.filters, join(prefix, "filters"), out);
  // Sorts and columns carry no index in their tag, so reordering them leaves their paths, and
  // therefore the comparison with the stored document, unchanged.
  for (const Sort& s : view.sorts) kept(s.unknown, item(prefix, "sorts", s.field), out);
  for (const ViewColumn& c : view.columns) kept(c.unknown, item(prefix, "columns", c.field), out);
}

void unknown_fields_preset(const Preset& preset, std::string_view prefix, UnknownFields& out) {
  kept(preset.unknown, prefix, out);
  for (size_t i = 0; i < preset.children.size(); ++i) {
    const PresetChild& c = preset.children[i];
    // Because the index is part of the tag, moving a child gives its kept keys new paths. A child
    // without a preset id leaves the last part empty, as in "children[0:c2:]".
    kept(c.unknown, item(prefix, "children", fmt::format("{}:{}:{}", i, c.collection_id, c.preset_id.value_or(""))), out);
  }
}

void unknown_fields_global_collection_settings(const GlobalCollectionSettings& settings, std::string_view prefix,
                                               UnknownFields& out) {
  kept(settings.unknown, prefix, out);
  kept(settings.members.unknown, join(prefix, "members"), out);
  for (const GlobalField& f : settings.fields) kept(f.unknown, item(prefix, "fields", f.id), out);
  views(settings.views, prefix, out);
}

void unknown_fields_property_config(const PropertyConfig& config, std::string_view prefix, UnknownFields& out) {
  kept(config.unknown, prefix, out);
  if (config.display) kept(config.display->unknown, join(prefix, "display"), out);
}

void unknown_fields_banner(const Banner& banner, std::string_view prefix, UnknownFields& out) {
  kept(banner.unknown, prefix, out);
}

void unknown_fields_message_meta(const MessageMeta& meta, std::string_view prefix, UnknownFields& out) {
  kept(meta.unknown, prefix, out);
}

void unknown_fields_filters(const std::vector<Filter>& filters, std::string_view list_path, UnknownFields& out) {
  for (size_t i = 0; i < filters.size(); ++i) {
    const Filter& f = filters[i];
    // The path already ends in the list's name, so the tag is added without a dot. A filter
    // without a field leaves the middle part empty: the second filter with the operator "or"
    // becomes "filters[1::or]".
    const std::string path = fmt::format("{}[{}:{}:{}]", list_path, i, f.field.value_or(""), wire_name(f.op));
    kept(f.unknown, path, out);
    // The recursion ends at a filter whose rules are empty, since the loop then has nothing to
    // visit.
    unknown_fields_filters(f.rules, join(path, "rules"), out);
  }
}

namespace {

// The paths of the kept keys of `fresh` that `stored` (when there is one) does not hold with an
// equal value, in `fresh`'s walk order.
template <class Document>
std::vector<std::string> brought_in(const Document& fresh, const Document* stored,
                                    void (*walk)(const Document&, std::string_view, UnknownFields&)) {
  UnknownFields now;
  UnknownFields before;
  walk(fresh, "", now);
  // Without a stored document this list stays empty, so every kept key of the fresh one is
  // reported.
  if (stored != nullptr) walk(*stored, "", before);
  std::vector<std::string> out;
  for (UnknownField& f : now) {
    // Equality covers path and value together, so an altered value counts as brought in just like
    // an added key. The path is moved out only after the search has finished with the entry.
    if (std::find(before.begin(), before.end(), f) == before.end()) out.push_back(std::move(f.path));
  }
  return out;
}

}  // namespace

std::vector<std::string> new_unknown_config_keys(const PropertyConfig& fresh, const PropertyConfig* stored) {
  return brought_in(fresh, stored, unknown_fields_property_config);
}

std::vector<std::string> new_unknown_view_keys(const View& fresh, const View* stored) {
  return brought_in(fresh, stored, unknown_fields_view);
}

Result<void> check_unknown_fields(std::string_view label, const UnknownFields& fresh, const UnknownFields& stored) {
  // Stops at the first entry without an equal: with a=1 stored, a fresh list of a=1 and b=2 is
  // refused for b.
  for (const UnknownField& f : fresh) {
    if (std::find(stored.begin(), stored.end(), f) != stored.end()) continue;
    return fail(EngineError::make(
        ErrorCode::Invalid, fmt::format("The {} does not fit: unknown field `{}`.", label, f.path),
        "Send only the keys this app knows; a field a newer app stored may be kept, unchanged, but not added or changed."));
  }
  return {};
}

}  // namespace tw::core
