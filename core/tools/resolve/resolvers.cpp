/*
 * Turns the names, ids and links given to tools into stored collections, entries and fields. A
 * collection is sought in the catalogue first; an entry is taken by link or UUID, else by title,
 * and a title match is then read by its id, so both routes end in the same engine query. Success
 * also leaves traces on the ToolContext (collections used, entries resolved), so these calls are
 * more than plain reads. Most failures come back as errors with advice on what to pass instead.
 */
#include "core/tools/resolve/resolvers.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/builtin_skills.h"
#include "core/tarnwick-core/query/answer_debug.h"
#include "core/tarnwick-core/read/words_search.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/values/value_words.h"

namespace tw::tools {
namespace {

std::string_view resolver_trim(std::string_view s) { return schema::trim_unicode_space(s); }

// The entries of one collection as references, or none when the engine answered another kind.
Result<std::vector<core::EntryRef>> entry_refs(ToolContext& ctx, core::EntriesQuery query) {
  auto answer = core::host_query(ctx.engine(), ctx.caller, std::move(query));
  if (!answer) return fail(std::move(answer.error()));
  std::vector<core::EntryRef> refs;
  if (auto* entries = std::get_if<core::EntriesAnswer>(&*answer)) {
    for (auto& view : entries->entries) refs.push_back(std::move(view.ref));
  }
  return refs;
}

// Without contains there is no filter, and the query takes whatever entries come first, up to
// limit. Trashed entries are left out, so a title lookup in a collection does not offer them.
core::EntriesQuery title_query(std::string collection_id, std::optional<std::string_view> contains, uint32_t limit) {
  core::EntriesQuery q;
  q.collection = std::move(collection_id);
  if (contains) {
    core::Filter f;
    f.field = "@title";
    f.op = core::FilterOp::Contains;
    f.value = json::Value(*contains);
    q.filter = std::move(f);
  }
  q.limit = limit;
  q.detail = core::ReadDetail::Concise;
  q.include_trashed = false;
  return q;
}

// The id is what tells entries apart when both title and collection are the same.
std::string entry_item(const core::EntryRef& e) { return fmt::format("{} in {} ({})", e.title, e.collection_name, e.id); }

// The reference points into r, so r must outlive its use.
const std::string& resolved_id(const ResolvedCollection& r) {
  return std::visit([](const auto& row) -> const std::string& { return row.id; }, r);
}

// How many words-search hits a title lookup across the account weighs.
constexpr size_t kAccountTitleCandidates = 50;

}  // namespace

// Finds a live collection or explains why there is none. The text goes to the catalogue as given;
// links and UUID forms are taken apart here only when that finds no row, to choose the right
// error. The row is copied into the result, so it does not depend on the catalogue afterwards.
Result<ResolvedCollection> resolve_collection(ToolContext& ctx, std::string_view text) {
  auto cat = naming_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto found = lookup_collection(**cat, text);
  if (!found) return fail(std::move(found.error()));
  if (*found) {
    if (auto* c = std::get_if<const core::CollectionRow*>(&**found)) {
      // Only a plain collection is noted as used; a global one is returned without a note.
      note_collection_used(ctx, (*c)->id);
      return ResolvedCollection(**c);
    }
    return ResolvedCollection(*std::get<const core::GlobalCollectionRow*>(**found));
  }

  // A link to an entry ends here with its own refusal; other links are cut down to their id for
  // the probe below.
  auto link = collection_id_from_link(text);
  if (!link) return fail(std::move(link.error()));
  std::string asked = *link ? **link : std::string(text);
  // Any of the four UUID forms names the same collection; the engine knows only the hyphenated one.
  if (auto id = any_uuid_form(asked)) {
    // The catalogue has no row for this id, so the engine is asked for a single entry of it. If
    // the engine fails, its error is passed on; if it answers, the collection exists after all and
    // is reported as in the Trash.
    core::EntriesQuery probe;
    probe.collection = *id;
    probe.limit = 1;
    auto answer = core::host_query(ctx.engine(), ctx.caller, probe);
    if (!answer) return fail(std::move(answer.error()));
    return fail(tool_error(ErrorCode::InTrash, fmt::format("Collection {} is in the Trash.", asked),
                           "Restore it first with restore_item (kind collection), or pick another collection."));
  }
  // Names the text as the caller gave it, not the id taken from a link.
  return fail(collection_not_found_error(**cat, text));
}

// For callers that need one real collection: a global one is refused, with advice to choose among
// those it shows.
Result<core::CollectionRow> resolve_plain_collection(ToolContext& ctx, std::string_view text) {
  auto resolved = resolve_collection(ctx, text);
  if (!resolved) return fail(std::move(resolved.error()));
  if (auto* c = std::get_if<core::CollectionRow>(&*resolved)) return std::move(*c);
  const auto& g = std::get<core::GlobalCollectionRow>(*resolved);
  return fail(invalid_error(
      fmt::format("\"{}\" ({}) is a global collection, which shows entries of several collections.", g.name, g.id),
      "Pass one of the collections it shows instead (describe_collection lists them)."));
}

// A plain collection stands for itself and cannot fail here; only a global one needs the catalogue
// to turn its member settings into ids.
Result<std::vector<std::string>> member_collection_ids(ToolContext& ctx, const ResolvedCollection& resolved) {
  if (auto* c = std::get_if<core::CollectionRow>(&resolved)) return std::vector<std::string>{c->id};
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  return global_collection_members(**cat, std::get<core::GlobalCollectionRow>(resolved).settings.members);
}

namespace {

// The entry of a known id. A title lookup answers with the stored id, which need not be in
// UUID form (the importer and hand-made data use others): it is read as it is, never sent back
// through the title path, which would look the same text up again without end.
Result<core::EntryView> entry_of_id(ToolContext& ctx, std::string id) {
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::EntryQuery{std::move(id), core::ReadDetail::Detailed});
  if (!answer) return fail(std::move(answer.error()));
  auto* entry = std::get_if<core::EntryAnswer>(&*answer);
  if (!entry)
    return fail(tool_error(ErrorCode::Internal, "Entry query answered " + core::query_answer_debug_text(*answer),
                           std::string(kBugFix)));
  // Both notes read the entry's reference, so they must come before the move in the return.
  note_collection_used(ctx, entry->entry.ref.collection_id);
  ctx.entries_resolved.push_back({entry->entry.ref.id, entry->entry.ref.collection_id});
  return std::move(entry->entry);
}

}  // namespace

// The collection only narrows a title lookup. When the text is a link or a UUID, the entry is read
// by id and the collection argument is not looked at, not even to check that it exists.
Result<core::EntryView> resolve_entry(ToolContext& ctx, std::string_view text,
                                      std::optional<std::string_view> collection) {
  auto link = check_entry_link(text);
  if (!link) return fail(std::move(link.error()));
  // Owns the text, because trimmed below is a view into it.
  std::string given = *link ? **link : std::string(text);
  std::string_view trimmed = resolver_trim(given);
  if (auto id = any_uuid_form(trimmed)) return entry_of_id(ctx, std::move(*id));
  auto found = find_entry_by_title(ctx, trimmed, collection);
  if (!found) return fail(std::move(found.error()));
  return entry_of_id(ctx, std::move(*found));
}

// Gathers candidates, looks for those whose title matches the key, and returns the stored id only
// when there is exactly one. Several matches give an error listing each with its id; none gives a
// not-found error with near titles drawn from the same candidates.
Result<std::string> find_entry_by_title(ToolContext& ctx, std::string_view title,
                                        std::optional<std::string_view> collection) {
  std::string key = name_key(title);
  std::vector<core::EntryRef> candidates;
  if (collection) {
    auto resolved = resolve_collection(ctx, *collection);
    if (!resolved) return fail(std::move(resolved.error()));
    auto first = entry_refs(ctx, title_query(resolved_id(*resolved), title, 100));
    if (!first) return fail(std::move(first.error()));
    candidates = std::move(*first);
    // No title among the filtered entries matches, so up to 500 unfiltered ones replace them. A
    // misspelt "Taks" is not contained in "Tasks", and without this second read there would be
    // nothing to suggest.
    if (entries_titled(candidates, key).empty()) {
      auto all = entry_refs(ctx, title_query(resolved_id(*resolved), std::nullopt, 500));
      if (!all) return fail(std::move(all.error()));
      candidates = std::move(*all);
    }
  } else {
    // Across the account: one words search for the title, its first hits, one per entry, in
    // the order the search ranks them.
    core::WordsSearch search;
    search.query = std::string(title);
    search.limit = kAccountTitleCandidates;
    search.per_entry = 1;
    search.snippets_count = 0;
    auto hits = core::host_search_words(ctx.engine(), ctx.caller, search);
    if (!hits) return fail(std::move(hits.error()));
    for (core::WordHit& hit : *hits) {
      // Keeps one reference for each entry id; the same entry listed twice would otherwise count
      // as two matches and be reported as ambiguous.
      if (std::ranges::none_of(candidates, [&](const core::EntryRef& e) { return e.id == hit.entry.id; })) {
        candidates.push_back(std::move(hit.entry));
      }
    }
  }

  // The matches point into candidates, which must stay unchanged while they are in use.
  auto matches = entries_titled(candidates, key);
  if (matches.size() == 1) return matches.front()->id;
  if (matches.size() > 1) {
    std::vector<std::string> items;
    for (const auto* e : matches) items.push_back(entry_item(*e));
    return fail(ambiguous_name_error("entrie", "entry", title, items));
  }
  std::vector<std::string_view> titles;
  for (const auto& e : candidates) titles.push_back(e.title);
  std::vector<std::string> shown;
  for (const auto& near : near_names(title, titles)) {
    // near_names returns titles exactly as stored, so the search finds one and the iterator can be
    // dereferenced unchecked. It gives each title once, so entries sharing a title are shown by
    // the first of them.
    auto it = std::ranges::find_if(candidates, [&](const core::EntryRef& e) { return e.title == near; });
    shown.push_back(entry_item(*it));
  }
  return fail(not_found_error("entry", title, shown,
                              "Pass the entry id from a search or query_entries result, or the exact title (add "
                              "collection to narrow it)."));
}

// Tries the sources in a fixed order: a text starting with "@" is taken as a field key without any
// lookup, then come the properties of the given collections, then the entry's own fields by name.
// The result has either the key or the property set.
Result<FieldRef> resolve_field_ref(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                   std::string_view text) {
  std::string_view t = resolver_trim(text);
  if (t.starts_with("@")) return FieldRef{std::string(t), std::nullopt};
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  std::optional<EngineError> first_error;
  for (const auto& id : collection_ids) {
    auto p = resolve_property(**cat, id, t);
    // The first collection in the list that has the property wins, so the order of collection_ids
    // matters.
    if (p) return FieldRef{std::nullopt, **p};
    // Later errors are dropped; the caller hears about the first collection listed.
    if (!first_error) first_error = std::move(p.error());
  }
  // Comes after the properties, so a property with the same name as an entry field takes
  // precedence.
  if (auto builtin = entry_field_key(t)) return FieldRef{std::move(*builtin), std::nullopt};
  if (first_error) return fail(std::move(*first_error));
  // Reached only with an empty collection_ids, since each failed lookup above sets first_error.
  auto any = property_in_any_collection(**cat, t);
  if (!any) return fail(std::move(any.error()));
  return FieldRef{std::nullopt, **any};
}

std::optional<std::string> find_builtin_property(const ToolCatalogue& cat, std::string_view collection_id,
                                                 std::string_view name) {
  auto properties = collection_properties(cat, collection_id);
  // A known built-in name is matched by its fixed id first, which finds the property whatever it
  // is called in this collection. If the collection has no property with that id, the plain name
  // lookup below still gets its turn.
  if (const auto* fixed = core::find_builtin_skill_property(name)) {
    for (const auto* p : properties) {
      if (p->id == fixed->id) return p->id;
    }
  }
  if (const auto* p = first_property_named(properties, name)) return p->id;
  return std::nullopt;
}

}  // namespace tw::tools
