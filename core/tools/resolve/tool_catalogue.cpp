/*
 * Loads the collections, properties, global collections and tags a caller may use into one
 * ToolCatalogue, and answers lookups by id and name from it. A ToolContext keeps the catalogue it
 * was given, so later lookups in the same call read the same snapshot; naming_catalogue returns a
 * lighter one, with names only, that is not kept. Most lookups are plain scans in catalogue order
 * that try ids before names and compare names through name_key. Many return pointers into the
 * catalogue, so the caller must hold the catalogue for as long as it uses them. Failed lookups
 * build errors that suggest near names.
 */
#include "core/tools/resolve/tool_catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/query/answer_debug.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/values/value_words.h"

namespace tw::tools {
namespace {

// The names the engine keeps the catalogues under, without and with their counts.
constexpr std::string_view kCatalogueKind = "tool catalogue";
// The two kinds need separate names, or a request for counts could be given a kept catalogue that
// was read without them.
constexpr std::string_view kCountedCatalogueKind = "tool catalogue with entry counts";

// Trashed collections are left out, so a lookup in the catalogue cannot tell a trashed id from one
// that never existed.
core::CollectionsQuery catalogue_query(EntryCounts counts) {
  return core::CollectionsQuery{.include_trashed = false, .counts = counts == EntryCounts::With};
}

std::string_view catalogue_trim(std::string_view s) { return schema::trim_unicode_space(s); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// The catalogue made from the engine's collections answer.
ToolCatalogue catalogue_of(core::CollectionsAnswer&& answer, EntryCounts counts) {
  // The lists are moved out of the answer, which must not be read for them afterwards.
  ToolCatalogue cat;
  cat.collections = std::move(answer.collections);
  cat.properties = std::move(answer.properties);
  cat.global_collections = std::move(answer.global_collections);
  cat.tags = std::move(answer.tags);
  // The map is created even when no counts came back. Its presence is what marks a catalogue as
  // counted, so an account without entries is not taken for one loaded without counts.
  if (counts == EntryCounts::With) {
    auto& counted = cat.counts.emplace();
    for (auto& [id, count] : answer.counts) counted[id] = count;
  }
  cat.held_back = answer.held_back;
  return cat;
}

// The engine's kept catalogue of this kind for the caller, else one read now; the context keeps it.
Result<CatalogueRef> keep_in_context(ToolContext& ctx, EntryCounts counts) {
  // The kind and the query are both chosen from the same counts value and must stay in step, since
  // the kind is what a later call finds the catalogue by.
  auto kept = core::host_kept_collections_of<ToolCatalogue>(
      ctx.engine(), ctx.caller, counts == EntryCounts::With ? kCountedCatalogueKind : kCatalogueKind,
      [counts](core::CollectionsAnswer&& answer) -> Result<CatalogueRef> {
        // The catalogue is shared as const, because several holders may read the same object.
        return std::make_shared<const ToolCatalogue>(catalogue_of(std::move(answer), counts));
      },
      catalogue_query(counts));
  if (!kept) return fail(std::move(kept.error()));
  // This replaces a catalogue the context already had. Those who hold the earlier reference keep
  // that object alive and unchanged.
  ctx.catalogue = std::move(*kept);
  return ctx.catalogue;
}

}  // namespace

// Reads a new catalogue with a direct query and returns it by value; neither the context's
// catalogue nor the kept ones are used or replaced.
Result<ToolCatalogue> load_tool_catalogue(ToolContext& ctx, EntryCounts counts) {
  auto answer = core::host_query(ctx.engine(), ctx.caller, catalogue_query(counts));
  if (!answer) return fail(std::move(answer.error()));
  // A query's answer can be one of several kinds, so one of another kind is reported as an
  // internal error and not read as collections.
  auto* collections = std::get_if<core::CollectionsAnswer>(&*answer);
  if (!collections) {
    return fail(tool_error(ErrorCode::Internal, "Collections query answered " + core::query_answer_debug_text(*answer),
                           std::string(kBugFix)));
  }
  return catalogue_of(std::move(*collections), counts);
}

Result<CatalogueRef> context_catalogue(ToolContext& ctx) {
  // A counted catalogue serves here too, as it holds everything the plain one does.
  if (ctx.catalogue) return ctx.catalogue;
  return keep_in_context(ctx, EntryCounts::Without);
}

Result<CatalogueRef> counted_catalogue(ToolContext& ctx) {
  // Having a catalogue is not enough here: one loaded without counts is replaced by a counted one.
  if (ctx.catalogue && ctx.catalogue->counts) return ctx.catalogue;
  // The names are read again with the counts rather than the counts alone, so that both come
  // from one snapshot; a holder of the catalogue without counts keeps its own.
  return keep_in_context(ctx, EntryCounts::With);
}

// Gives enough to look up a collection by id or name without reading the properties and tags. A
// catalogue already in the context is used first, so that names agree with what the call has seen.
Result<CatalogueRef> naming_catalogue(ToolContext& ctx) {
  if (ctx.catalogue) return ctx.catalogue;
  auto names = core::host_collection_names(ctx.engine(), ctx.caller);
  if (!names) return fail(std::move(names.error()));
  // This one is not stored in the context. Its properties and tags are empty, and
  // context_catalogue would later hand it out as a whole catalogue.
  auto cat = std::make_shared<ToolCatalogue>();
  cat->collections = std::move(names->collections);
  cat->global_collections = std::move(names->global_collections);
  cat->held_back = names->held_back;
  return CatalogueRef(std::move(cat));
}

uint32_t catalogue_entry_count(const ToolCatalogue& cat, const std::string& collection_id) {
  // Asking a catalogue without counts is a mistake in the calling code. Debug builds stop here,
  // and builds without asserts answer 0.
  assert(cat.counts && "the catalogue was loaded without its entry counts");
  if (!cat.counts) return 0;
  // A collection that has no count reads as 0, and so does an unknown id; the caller cannot tell
  // the two apart.
  auto it = cat.counts->find(collection_id);
  return it == cat.counts->end() ? 0 : it->second;
}

// The ids of all tags are tried before the first name, so a text that is one tag's id and
// another's name finds the tag with the id. The result points into the catalogue and is null when
// nothing matches.
const core::TagRow* find_tag(const ToolCatalogue& cat, std::string_view text) {
  std::string_view id = catalogue_trim(text);
  // Ids are stored in one form: an id written in another (capitals, braces) names the same tag.
  const std::optional<std::string> canonical = any_uuid_form(id);
  for (const auto& tag : cat.tags) {
    if (tag.id == id || (canonical && tag.id == *canonical)) return &tag;
  }
  // When several tags share a name, the first in catalogue order is taken and no ambiguity is
  // reported.
  std::string key = name_key(text);
  for (const auto& tag : cat.tags) {
    if (name_key(tag.name) == key) return &tag;
  }
  return nullptr;
}

EngineError tag_not_found_error(const ToolCatalogue& cat, std::string_view text) {
  std::vector<std::string_view> names;
  for (const auto& tag : cat.tags) names.push_back(tag.name);
  std::vector<std::string> shown;
  for (const auto& name : near_names(text, names)) {
    // The suggestions are names taken from this same list, so the search for the exact name finds
    // a tag and its id can be shown beside it.
    auto it = std::ranges::find_if(cat.tags, [&](const core::TagRow& t) { return t.name == name; });
    shown.push_back(fmt::format("{} ({})", name, it->id));
  }
  return not_found_error("tag", text, shown,
                         "Pass a tag name or id from describe_collection (each tags property lists its options).");
}

// Tries a link first, then collection ids, global collection ids, collection names and global
// collection names. A global collection is therefore found by name only when no collection has
// that name. There are three outcomes: a pointer into the catalogue, an empty optional when
// nothing matches, and an error for a failed link or a name shared by several.
Result<std::optional<CollectionRef>> lookup_collection(const ToolCatalogue& cat, std::string_view argument) {
  auto link = collection_id_from_link(argument);
  if (!link) return fail(std::move(link.error()));
  // An argument that is no link is used as typed, apart from the blanks around it. Ids are then
  // compared exactly, so another form of the same id does not match here.
  std::string k(catalogue_trim(*link ? std::string_view(**link) : argument));
  for (const auto& c : cat.collections) {
    if (c.id == k) return std::optional<CollectionRef>(&c);
  }
  for (const auto& g : cat.global_collections) {
    if (g.id == k) return std::optional<CollectionRef>(&g);
  }
  std::string key = name_key(k);
  auto named = collections_named(cat, key);
  if (named.size() == 1) return std::optional<CollectionRef>(named.front());
  // Several matches are an error that lists each name with its id, for example "Notes" and "notes"
  // for the text "NOTES".
  if (named.size() > 1) {
    std::vector<std::string> items;
    for (const auto* c : named) items.push_back(fmt::format("{} ({})", c->name, c->id));
    return fail(ambiguous_name_error("collection", "collection", k, items));
  }
  auto globals = global_collections_named(cat, key);
  if (globals.size() == 1) return std::optional<CollectionRef>(globals.front());
  if (globals.size() > 1) {
    std::vector<std::string> items;
    for (const auto* g : globals) items.push_back(fmt::format("{} ({})", g->name, g->id));
    return fail(ambiguous_name_error("global collection", "global collection", k, items));
  }
  // Finding nothing is not an error at this point, which leaves the caller free to look further
  // before it reports one.
  return std::optional<CollectionRef>();
}

EngineError collection_not_found_error(const ToolCatalogue& cat, std::string_view text) {
  std::vector<std::string_view> names;
  for (const auto& c : cat.collections) names.push_back(c.name);
  for (const auto& g : cat.global_collections) names.push_back(g.name);
  std::vector<std::string> shown;
  for (const auto& name : near_names(text, names)) {
    std::string id;
    // Collections are searched before global collections, as in lookup_collection, so the id shown
    // is the one that the suggested name leads to first.
    if (auto it = std::ranges::find_if(cat.collections, [&](const auto& c) { return c.name == name; });
        it != cat.collections.end()) {
      id = it->id;
    } else if (auto g = std::ranges::find_if(cat.global_collections, [&](const auto& c) { return c.name == name; });
               g != cat.global_collections.end()) {
      id = g->id;
    }
    shown.push_back(fmt::format("{} ({})", name, id));
  }
  EngineError e = not_found_error("collection", text, shown, "Pass a collection name or id from list_collections.");
  // Only the number of collections kept back is added. Their names do not appear, even when the
  // text is the name of one of them.
  if (cat.held_back > 0) {
    e.message += fmt::format(
        " {} collection(s) are not open to AI (No AI, Ask me first or Hidden); if you meant one of those, it stays "
        "closed.",
        cat.held_back);
  }
  return e;
}

// Covers both kinds of collection and gives an empty string for an unknown id, which callers here
// put into their messages as it is.
std::string collection_name_by_id(const ToolCatalogue& cat, std::string_view id) {
  for (const auto& c : cat.collections) {
    if (c.id == id) return c.name;
  }
  for (const auto& g : cat.global_collections) {
    if (g.id == id) return g.name;
  }
  return {};
}

// Looks at plain collections only, so the id of a global collection gives null.
const core::CollectionRow* find_catalogue_collection_by_id(const ToolCatalogue& cat, std::string_view id) {
  for (const auto& c : cat.collections) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Keeps catalogue order, which decides both the order in which names are listed and which of two
// equal names is found first. An unknown collection gives an empty list, the same as one without
// properties.
std::vector<const core::PropertyRow*> collection_properties(const ToolCatalogue& cat, std::string_view collection_id) {
  std::vector<const core::PropertyRow*> out;
  for (const auto& p : cat.properties) {
    if (p.collection_id == collection_id) out.push_back(&p);
  }
  return out;
}

// Searches only the given collection, so the id of a property elsewhere counts as not found. Ids
// go before names, and the first property with a matching name is taken.
Result<const core::PropertyRow*> resolve_property(const ToolCatalogue& cat, std::string_view collection_id,
                                                  std::string_view text) {
  std::string_view t = catalogue_trim(text);
  auto candidates = collection_properties(cat, collection_id);
  for (const auto* p : candidates) {
    if (p->id == t) return p;
  }
  std::string key = name_key(t);
  for (const auto* p : candidates) {
    if (name_key(p->name) == key) return p;
  }
  // The same names are gathered twice because join takes strings and near_names takes views. The
  // views point at the catalogue's own text, so the growing list of strings does not disturb them.
  std::vector<std::string> names;
  std::vector<std::string_view> views;
  for (const auto* p : candidates) {
    names.push_back(p->name);
    views.push_back(p->name);
  }
  std::vector<std::string> shown;
  for (const auto& name : near_names(t, views)) {
    auto it = std::ranges::find_if(candidates, [&](const core::PropertyRow* p) { return p->name == name; });
    // A suggestion carries the kind and the id, so "Distanse" in Runs is answered with "Distance
    // (number, ...)" and the property's id.
    shown.push_back(fmt::format("{} ({}, {})", name, kind_word((*it)->kind), (*it)->id));
  }
  std::string list = names.empty() ? "(none yet; add_property adds one)" : join(names, ", ");
  return fail(not_found_error(fmt::format("property in \"{}\"", collection_name_by_id(cat, collection_id)), t, shown,
                              fmt::format("Use one of its properties: {}. describe_collection shows them with their "
                                          "kinds.",
                                          list)));
}

// Used when no collection narrows the search. An id settles it at once, whereas a name must belong
// to exactly one property in the whole catalogue.
Result<const core::PropertyRow*> property_in_any_collection(const ToolCatalogue& cat, std::string_view text) {
  std::string_view t = catalogue_trim(text);
  for (const auto& p : cat.properties) {
    if (p.id == t) return &p;
  }
  auto named = properties_named(cat, name_key(t));
  if (named.size() == 1) return named.front();
  if (named.size() > 1) {
    std::vector<std::string> items;
    // Each match is shown by its collection's name, since the property names are the same and
    // would not tell them apart.
    for (const auto* p : named) items.push_back(fmt::format("{} ({})", collection_name_by_id(cat, p->collection_id), p->id));
    return fail(invalid_error(fmt::format("Several collections have a property named \"{}\": {}.", t, join(items, "; ")),
                              "Pass collection as well, or the property id."));
  }
  std::vector<std::string_view> names;
  for (const auto& p : cat.properties) names.push_back(p.name);
  // The near names are given without ids here, unlike in resolve_property.
  return fail(not_found_error("property", t, near_names(t, names),
                              "Pass collection too, or a property id from describe_collection."));
}

// The key must already have gone through name_key, because only the stored names are converted
// here. The same holds for the three functions after this one.
std::vector<const core::PropertyRow*> properties_named(const ToolCatalogue& cat, std::string_view key) {
  std::vector<const core::PropertyRow*> out;
  for (const auto& p : cat.properties) {
    if (name_key(p.name) == key) out.push_back(&p);
  }
  return out;
}

std::vector<const core::CollectionRow*> collections_named(const ToolCatalogue& cat, std::string_view key) {
  std::vector<const core::CollectionRow*> out;
  for (const auto& c : cat.collections) {
    if (name_key(c.name) == key) out.push_back(&c);
  }
  return out;
}

std::vector<const core::GlobalCollectionRow*> global_collections_named(const ToolCatalogue& cat, std::string_view key) {
  std::vector<const core::GlobalCollectionRow*> out;
  for (const auto& g : cat.global_collections) {
    if (name_key(g.name) == key) out.push_back(&g);
  }
  return out;
}

// Searches the entries handed in and not the catalogue. The pointers lead into that vector and
// become invalid if it is changed or destroyed.
std::vector<const core::EntryRef*> entries_titled(const std::vector<core::EntryRef>& entries, std::string_view key) {
  std::vector<const core::EntryRef*> out;
  for (const auto& e : entries) {
    if (name_key(e.title) == key) out.push_back(&e);
  }
  return out;
}

// Takes the name as typed, since same_name compares the two names itself and no key has to be made
// first. Ids are not considered.
const core::PropertyRow* first_property_named(const std::vector<const core::PropertyRow*>& properties,
                                              std::string_view name) {
  for (const auto* p : properties) {
    if (same_name(p->name, name)) return p;
  }
  return nullptr;
}

// Goes through the catalogue and not through the listed ids, so the result is in catalogue order,
// has no repeats from the list, and leaves out ids the catalogue lacks, such as trashed
// collections. With an empty list, Include gives no members and Exclude gives all collections.
std::vector<std::string> global_collection_members(const ToolCatalogue& cat, const core::GlobalMembers& members) {
  std::vector<std::string> out;
  for (const auto& c : cat.collections) {
    bool listed = std::ranges::find(members.ids, c.id) != members.ids.end();
    bool shown = members.mode == core::MembersMode::All || (members.mode == core::MembersMode::Include && listed) ||
                 (members.mode == core::MembersMode::Exclude && !listed);
    if (shown) out.push_back(c.id);
  }
  return out;
}

// Keeps the order of the pairs, and an entry that appears twice among them appears twice in the
// result.
std::vector<std::string> ids_in_collection(const std::vector<ResolvedEntry>& pairs, std::string_view collection_id) {
  std::vector<std::string> out;
  for (const auto& p : pairs) {
    if (p.collection_id == collection_id) out.push_back(p.entry_id);
  }
  return out;
}

// Compares by id alone, so a property that was renamed but kept its id does not count as missing.
// With ids 1 and 2 in the first list and 2 in the second, the result is 1; swapping the lists asks
// the opposite question.
std::vector<core::PropertyRow> properties_not_in(const std::vector<core::PropertyRow>& a,
                                                 const std::vector<core::PropertyRow>& b) {
  std::vector<core::PropertyRow> out;
  for (const auto& p : a) {
    if (std::ranges::none_of(b, [&](const core::PropertyRow& q) { return q.id == p.id; })) out.push_back(p);
  }
  return out;
}

// The choice is compared as exact text, so letter case matters. The rows are copied and do not
// depend on the input afterwards.
std::vector<core::AiChoiceRow> choices_set_to(const std::vector<core::AiChoiceRow>& rows, std::string_view choice) {
  std::vector<core::AiChoiceRow> out;
  for (const auto& r : rows) {
    if (r.choice == choice) out.push_back(r);
  }
  return out;
}

// The views point into the given fields, which must outlive the result. A document field whose
// value is not a string, such as an empty one holding null, is skipped.
std::vector<std::string_view> document_texts(const std::vector<core::FieldValue>& fields) {
  std::vector<std::string_view> out;
  for (const auto& f : fields) {
    if (f.kind == core::PropertyKind::Document && f.value.is_string()) out.push_back(f.value.as_string());
  }
  return out;
}

// The rows come in the map's own order, which is unspecified, so a caller that needs a steady
// order has to sort them. The pointers stay valid while the map grows, but not once their tag is
// erased.
std::vector<const core::TagRow*> live_tag_rows(const std::unordered_map<std::string, core::TagRow>& tags) {
  std::vector<const core::TagRow*> out;
  for (const auto& [id, row] : tags) {
    if (!row.deleted_at) out.push_back(&row);
  }
  return out;
}

}  // namespace tw::tools
