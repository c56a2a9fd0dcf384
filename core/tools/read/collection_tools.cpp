/*
 * Answers the four catalogue read tools as JSON objects. Each tool checks its arguments, takes the
 * call's catalogue or resolves a collection from the caller's text, and hands back the first error
 * that its own steps meet. The two list tools build their complete row list and only then cut a
 * page from it; the other two resolve to a global or a plain collection and branch on which it is.
 * Entry counts need counted_catalogue, so the tools that show them ask for that one and the rest
 * use context_catalogue. Tag counts and view totals are engine queries made as the context's
 * caller.
 */
#include "core/tools/read/collection_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/collection_colours.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync_lookups.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/description/description_parts.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/number_series.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/read/answer_rows.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

constexpr std::string_view kClosedNote =
    "The person closed this property to AI: you cannot read or change its values. Only the person opens it, in its "
    "settings.";
constexpr std::string_view kSystemFields =
    "Every entry also has title, date (the Entry date), created, updated, parent and icon; these are not properties.";

// The pointers lead into cat.properties, so the catalogue must outlive the result and its list
// must not change meanwhile.
std::vector<const core::PropertyRow*> all_properties(const ToolCatalogue& cat) {
  std::vector<const core::PropertyRow*> out;
  out.reserve(cat.properties.size());
  for (const core::PropertyRow& p : cat.properties) out.push_back(&p);
  return out;
}

// A member of a settings document in its stored JSON form, or `fallback` when it is not there.
json::Value stored_member(const json::Value& settings, std::string_view key, json::Value fallback) {
  const json::Value* v = settings.find(key);
  return v != nullptr ? *v : std::move(fallback);
}

// The lines of the readable text that hold more than white space; "\r\n" ends a line like "\n".
uint64_t non_blank_lines(std::string_view text) {
  uint64_t lines = 0;
  size_t start = 0;
  // An empty text still makes one pass and counts 0. A newline at the very end sets start to
  // text.size(), where substr is still allowed and gives an empty last line. The loop ends at the
  // break: "a\n\nb" gives the lines "a", "" and "b", so the answer is 2.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!schema::trim_unicode_space(line).empty()) ++lines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string_view place_text(core::ItemPlace place) {
  switch (place) {
    case core::ItemPlace::Cloud: return "cloud";
    case core::ItemPlace::EndToEnd: return "e2e";
    case core::ItemPlace::Device: return "device";
  }
  // Reached only by a value that none of the cases names; it then reads as "cloud".
  return "cloud";
}

// The options of a tags property with how many entries carry each: the property's own options in
// their order, those no entry carries yet among them, then the other tags its entries carry, in
// the count's order. None when the count fails or answers something else, which leaves the rest
// of the answer as it is; when the options cannot be read, the tags in use alone.
std::optional<json::Array> tag_options(ToolContext& ctx, const core::PropertyRow& property) {
  // Counts the entries of the property's own collection, one group for each tag in use.
  core::AggregateQuery q;
  q.collection = property.collection_id;
  q.fn = core::AggFn::Count;
  q.group_by = property.id;
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
  if (!answer) return std::nullopt;
  const auto* agg = std::get_if<core::AggregateAnswer>(&*answer);
  if (agg == nullptr) return std::nullopt;
  // A failure here is not returned: `offered` stays in its failed state, and both loops below
  // check it before they use it.
  auto offered = core::host_tag_options(ctx.engine(), ctx.caller, property.id);
  std::vector<TagCount> rows;
  rows.reserve(agg->groups.size() + (offered ? offered->size() : 0));
  // Gives an iterator into agg->groups, or its end when no entry carries the tag, which the loop
  // below turns into a count of 0.
  auto in_use = [&](std::string_view id) {
    return std::ranges::find_if(agg->groups, [&](const pure::AggGroup& g) { return g.key == id; });
  };
  if (offered) {
    for (const core::TagRow& tag : *offered) {
      auto used = in_use(tag.id);
      rows.push_back({tag.id, tag.name, used == agg->groups.end() ? 0 : used->count});
    }
  }
  // Adds the tags that the first loop did not cover. With Hard offered and Easy still on one
  // entry, the rows are Hard 0, then Easy 1. When `offered` failed, nothing counts as listed, so
  // each group becomes a row.
  for (const pure::AggGroup& g : agg->groups) {
    const bool listed = offered && std::ranges::any_of(*offered, [&](const core::TagRow& t) { return t.id == g.key; });
    if (!listed) rows.push_back({g.key, g.label, g.count});
  }
  return tag_option_items(rows);
}

// Members that are not set are left out here, while the collection's own object writes null for
// them. For a tags property this also asks the engine for the counts and the options, so the cost
// of a description grows with the number of such properties.
json::Value property_json(ToolContext& ctx, const ToolCatalogue& cat, const core::PropertyRow& p, bool detailed) {
  const core::PropertyConfig& c = p.config;
  json::Value out = json::Object{{"id", p.id}, {"kind", core::property_kind_name(p.kind)}, {"name", p.name}};
  if (c.unit) out.set("unit", *c.unit);
  if (c.description) out.set("description", *c.description);
  if (c.multiple) out.set("multiple", true);
  // A closed property keeps its row, and the note tells the caller why its values are out of reach
  // and who can change that.
  if (c.no_ai) {
    out.set("closed_to_ai", true);
    out.set("note", kClosedNote);
  }
  if (!c.targets.empty()) {
    json::Array targets;
    targets.reserve(c.targets.size());
    for (const std::string& id : c.targets) {
      targets.push_back(json::Object{{"id", id}, {"name", collection_name_by_id(cat, id)}});
    }
    out.set("targets", std::move(targets));
  }
  if (c.reverse_label) out.set("reverse_label", *c.reverse_label);
  if (c.expression) out.set("formula", *c.expression);
  if (p.kind == core::PropertyKind::Tags) {
    // Without an answer the member is missing altogether, so a failed count cannot be mistaken for
    // a property that has no options.
    if (auto options = tag_options(ctx, p)) out.set("options", std::move(*options));
  }
  // The stored config comes on top of the members above: `targets` pairs each id with a name, the
  // config holds the settings in their stored form.
  if (detailed) out.set("config", core::property_config_to_value(c));
  return out;
}

// Gives the row form of view_row_json; get_collection_views_tool sends the views in their stored
// form instead.
json::Array view_rows(const std::vector<core::View>& views) {
  json::Array out;
  out.reserve(views.size());
  for (const core::View& v : views) out.push_back(view_row_json(v));
  return out;
}

// Takes no detail argument, so a global collection is described the same way at either detail
// level. `members` are collection ids that the caller of this function has already looked up.
json::Value describe_global(const ToolCatalogue& cat, const core::GlobalCollectionRow& g,
                            const std::vector<std::string>& members) {
  json::Array collections;
  collections.reserve(members.size());
  for (const std::string& id : members) {
    collections.push_back(json::Object{{"id", id}, {"name", collection_name_by_id(cat, id)}});
  }
  json::Array fields;
  fields.reserve(g.settings.fields.size());
  for (const core::GlobalField& f : g.settings.fields) fields.push_back(global_field_row_json(f));
  return json::Object{{"collections", std::move(collections)},
                      {"description", text_or_null(g.description)},
                      {"fields", std::move(fields)},
                      {"global", true},
                      {"icon", text_or_null(g.icon)},
                      {"id", g.id},
                      {"name", g.name},
                      {"views", view_rows(g.settings.views)}};
}

// `cat` must come from counted_catalogue, because the entry count is read from it. Failed tag
// options only leave a member out, but a failed place lookup fails the whole description.
Result<json::Value> describe_plain(ToolContext& ctx, const ToolCatalogue& cat, const core::CollectionRow& c,
                                   bool detailed) {
  json::Array properties;
  for (const core::PropertyRow* p : collection_properties(cat, c.id)) {
    properties.push_back(property_json(ctx, cat, *p, detailed));
  }
  const core::CollectionSettings& s = c.settings;
  const json::Value stored = core::collection_settings_to_value(s);
  // Colours are assigned over the whole collection list, as list_collections_tool does, so both
  // tools show the same colour for a collection. Passing only this row could give another result.
  const auto colours = core::assign_collection_colours(std::span<const core::CollectionRow>(cat.collections));
  // A collection that is missing from the map takes collection_colour from its own settings.
  // `color_set` tells the caller whether the settings hold a colour or the one shown was assigned.
  auto colour = colours.find(c.id);
  json::Value out = json::Object{
      {"ai", core::wire_name(c.ai)},
      {"ai_instructions", text_or_null(s.ai_instructions)},
      {"app_link", "tarnwick://collections/" + c.id},
      {"card_layout", s.card_layout ? *s.card_layout : json::Value()},
      {"color", colour != colours.end() ? colour->second : core::collection_colour(s, c.id)},
      {"color_set", s.color.has_value()},
      {"description", text_or_null(c.description)},
      {"entries", static_cast<uint64_t>(catalogue_entry_count(cat, c.id))},
      {"icon", text_or_null(c.icon)},
      {"id", c.id},
      {"link", fmt::format("{}/collections/{}", kWebAppAddress, c.id)},
      {"name", c.name},
      {"one_entry_called", text_or_null(s.one_entry_called)},
      {"presets", stored_member(stored, "presets", json::Array{})},
      {"properties", std::move(properties)},
      {"system_fields", kSystemFields},
      {"tree", s.tree},
      {"views", view_rows(s.views)},
  };
  // A description that is absent or only white space gets neither description_media nor
  // description_text, though `description` itself is still written.
  if (c.description && !schema::trim_unicode_space(*c.description).empty()) {
    DescriptionParts parts = description_parts(*c.description);
    out.set("description_media", json::Object{{"files", static_cast<uint64_t>(parts.files)},
                                              {"lines", non_blank_lines(parts.text)},
                                              {"pictures", static_cast<uint64_t>(parts.pictures)},
                                              {"videos", static_cast<uint64_t>(parts.videos)}});
    out.set("description_text", std::move(parts.text));
  }
  auto place = collection_place(ctx.engine(), c.id);
  if (!place) return fail(std::move(place.error()));
  if (*place) out.set("where", **place);
  return out;
}

// The saved view named by id (exactly) or name (ASCII case), the first in stored order.
const core::View* find_view_by_key(const std::vector<core::View>& views, std::string_view key) {
  return find_by_id_or_name(std::span<const core::View>(views), key);
}

// Lists each view as name and id, since either is accepted as the key. With no views the list is
// empty and the message reads "Views: .".
EngineError no_view_error(const std::vector<core::View>& views, std::string_view key) {
  std::vector<std::string> listed;
  listed.reserve(views.size());
  for (const core::View& v : views) listed.push_back(fmt::format("{} ({})", v.name, v.id));
  return tool_error(ErrorCode::NotFound,
                    fmt::format("No view \"{}\". Views: {}.", json::shown_in_message(key), fmt::join(listed, ", ")),
                    "Pass totals as a view id or name from this list.");
}

// Turns the view's list of filters into the single filter that a query takes: none for an empty
// list, the filter itself for one, and an And group for two or more. The filters are copied, so
// the view stays as it was.
std::optional<core::Filter> view_filter(const core::View& view) {
  if (view.filters.empty()) return std::nullopt;
  if (view.filters.size() == 1) return view.filters.front();
  core::Filter all;
  all.op = core::FilterOp::And;
  all.rules = view.filters;
  return all;
}

// Sends the view's own filters, footer and grouping as one query. A failed query is returned as an
// error, but an answer of another kind gives null, which the caller then writes as "totals": null.
Result<json::Value> view_totals(ToolContext& ctx, std::string_view collection_id, const core::View& view) {
  core::TotalsQuery q;
  q.collection = std::string(collection_id);
  q.filter = view_filter(view);
  q.footer = view.footer;
  q.group_by = view.group_by;
  q.group_order = view.group_order;
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
  if (!answer) return fail(std::move(answer.error()));
  const auto* totals = std::get_if<core::TotalsAnswer>(&*answer);
  if (totals == nullptr) return json::Value();
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  // `props` points into the catalogue that `cat` holds, so `cat` has to stay in scope until the
  // last label is made.
  const std::vector<const core::PropertyRow*> props = all_properties(**cat);
  const pure::ViewTotals& t = totals->totals;
  json::Value out = json::Object{{"count", static_cast<uint64_t>(t.count)},
                                 {"values", footer_values_json(t.values, props)},
                                 {"view", view.name},
                                 {"view_id", view.id}};
  // The groups are written only for a view that groups its entries, and `capped` only when it is
  // true, so its absence means that the groups were not capped.
  if (view.group_by) {
    out.set("group_by", view_key_label(*view.group_by, props));
    json::Array groups;
    groups.reserve(t.groups.size());
    for (const pure::GroupTotals& g : t.groups) groups.push_back(totals_group_json(g, props));
    out.set("groups", std::move(groups));
    if (t.capped) out.set("capped", true);
  }
  return out;
}

}  // namespace

// A success here always holds a place, yet the type allows none, so the callers check the optional
// before they open it. `tx` must stay alive during item_places, which reads through its
// connection.
Result<std::optional<std::string>> collection_place(ToolHost& host, std::string_view collection_id) {
  auto tx = host.begin_read();
  if (!tx) return fail(std::move(tx.error()));
  auto places = core::item_places(tx->conn(), "collection", collection_id);
  if (!places) return fail(std::move(places.error()));
  return std::string(place_text(places->effective));
}

ToolAnswer list_collections_tool(ToolContext& ctx, const ToolArgs& args) {
  auto cat = counted_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto detailed = get_detail_arg(args, false);
  if (!detailed) return fail(std::move(detailed.error()));
  const ToolCatalogue& c = **cat;
  const auto colours = core::assign_collection_colours(std::span<const core::CollectionRow>(c.collections));
  std::map<std::string, std::string> places;
  // Each collection opens a read transaction of its own, and one failed lookup fails the whole
  // list.
  for (const core::CollectionRow& row : c.collections) {
    auto place = collection_place(ctx.engine(), row.id);
    if (!place) return fail(std::move(place.error()));
    if (*place) places.emplace(row.id, std::move(**place));
  }
  // Holds pointers to the locals above and to the catalogue's counts, so it must not outlive them.
  // The counts are opened without a check, which relies on the catalogue coming from
  // counted_catalogue.
  const CollectionRowMaps maps{&places, &*c.counts, &colours};
  json::Array items;
  // Collections and global collections share one list, so a cursor runs across both. With three
  // collections and two global ones, a limit of 4 gives a first page of three and one, and the
  // cursor "4" leads to the last.
  items.reserve(c.collections.size() + c.global_collections.size());
  for (const core::CollectionRow& row : c.collections) items.push_back(collection_row_json(row, c, maps, *detailed));
  for (const core::GlobalCollectionRow& g : c.global_collections) items.push_back(global_collection_row_json(g));

  // The page is cut after the list is complete, so `total` counts the rows of all pages.
  // Collections in `held_back` are not part of it.
  auto page = page_by_args<json::Value>(args, items, 200);
  if (!page) return fail(std::move(page.error()));
  return json::Value(json::Object{{"collections", json::Array(page->items.begin(), page->items.end())},
                                  {"held_back", static_cast<uint64_t>(c.held_back)},
                                  {"next_cursor", text_or_null(page->next_cursor)},
                                  {"total", page->total}});
}

ToolAnswer describe_collection_tool(ToolContext& ctx, const ToolArgs& args) {
  auto detailed = get_detail_arg(args, false);
  if (!detailed) return fail(std::move(detailed.error()));
  auto text = require_string_arg(args, "collection");
  if (!text) return fail(std::move(text.error()));
  auto resolved = resolve_collection(ctx, *text);
  if (!resolved) return fail(std::move(resolved.error()));
  // A global collection returns inside this branch. The std::get at the end relies on that: it
  // throws if the variant holds anything but a plain row.
  if (const auto* g = std::get_if<core::GlobalCollectionRow>(&*resolved)) {
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    auto members = member_collection_ids(ctx, *resolved);
    if (!members) return fail(std::move(members.error()));
    return describe_global(**cat, *g, *members);
  }
  // Only a plain collection's description shows its entry count.
  auto cat = counted_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  return describe_plain(ctx, **cat, std::get<core::CollectionRow>(*resolved), *detailed);
}

ToolAnswer list_properties_tool(ToolContext& ctx, const ToolArgs& args) {
  auto text = get_string_arg(args, "collection");
  if (!text) return fail(std::move(text.error()));
  // Stays empty when no collection is named, and then the properties of the whole catalogue are
  // listed. Only the id is kept from the resolved row.
  std::optional<std::string> only;
  if (*text) {
    auto c = resolve_plain_collection(ctx, **text);
    if (!c) return fail(std::move(c.error()));
    only = c->id;
  }
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  json::Array items;
  for (const core::PropertyRow& p : (*cat)->properties) {
    // Filtering comes before paging, so the cursor and `total` count only the properties of the
    // chosen collection.
    if (only && p.collection_id != *only) continue;
    items.push_back(json::Object{{"collection", collection_name_by_id(**cat, p.collection_id)},
                                 {"collection_id", p.collection_id},
                                 {"id", p.id},
                                 {"kind", core::property_kind_name(p.kind)},
                                 {"name", p.name},
                                 {"unit", text_or_null(p.config.unit)}});
  }
  auto page = page_by_args<json::Value>(args, items, 200);
  if (!page) return fail(std::move(page.error()));
  return json::Value(json::Object{{"next_cursor", text_or_null(page->next_cursor)},
                                  {"properties", json::Array(page->items.begin(), page->items.end())},
                                  {"total", page->total}});
}

// Detail is on by default here, unlike in the other tools: the layouts are shown unless the caller
// asks for the concise form.
ToolAnswer get_collection_views_tool(ToolContext& ctx, const ToolArgs& args) {
  auto detailed = get_detail_arg(args, true);
  if (!detailed) return fail(std::move(detailed.error()));
  auto text = require_string_arg(args, "collection");
  if (!text) return fail(std::move(text.error()));
  auto resolved = resolve_collection(ctx, *text);
  if (!resolved) return fail(std::move(resolved.error()));

  json::Value out = json::Object{};
  // Points into `resolved`, which must therefore live until the totals are done. Both branches set
  // it, so it is never null where it is read.
  const std::vector<core::View>* views = nullptr;
  std::string id;
  if (const auto* g = std::get_if<core::GlobalCollectionRow>(&*resolved)) {
    id = g->id;
    views = &g->settings.views;
    out.set("collection", g->name);
    out.set("views", stored_member(core::global_collection_settings_to_value(g->settings), "views", json::Array{}));
  } else {
    const auto& c = std::get<core::CollectionRow>(*resolved);
    id = c.id;
    views = &c.settings.views;
    out.set("collection", c.name);
    const json::Value stored = core::collection_settings_to_value(c.settings);
    out.set("views", stored_member(stored, "views", json::Array{}));
    // Only plain collections have these two members in the answer; a global collection lacks them
    // at either detail level.
    if (*detailed) {
      out.set("card_layout", c.settings.card_layout ? *c.settings.card_layout : json::Value());
      out.set("child_columns", c.settings.child_columns ? *c.settings.child_columns : json::Value());
    }
  }
  out.set("collection_id", id);

  auto totals = get_string_arg(args, "totals");
  if (!totals) return fail(std::move(totals.error()));
  // The key may be a link, an id or a name. An unknown view or a failed totals query fails the
  // whole call, even though the views are ready by then.
  if (*totals) {
    const std::string key = id_from_link_or_text(**totals);
    const core::View* view = find_view_by_key(*views, key);
    if (view == nullptr) return fail(no_view_error(*views, key));
    auto t = view_totals(ctx, id, *view);
    if (!t) return fail(std::move(t.error()));
    out.set("totals", std::move(*t));
  }
  return out;
}

}  // namespace tw::tools
