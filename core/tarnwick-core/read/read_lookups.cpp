// Lookups over loaded rows.
#include "core/tarnwick-core/read/read_lookups.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/core-pure/view_filters_fold.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {

// Answers questions about entries, children, links and properties from the maps of ReadRows, and
// turns a collection id into the ids it stands for through the database. Visibility tests and
// references both start from the entry's collection row. entry_backlinks works in a fixed order:
// the live test, the gathering of links, the access check, then the reference. loaded_entry_ref
// checks no access, so a caller settles that before building one. Pointers handed out or held here
// borrow from the rows, which must stay unchanged meanwhile.
bool entry_live(const ReadRows& rows, const LoadedEntry& entry) {
  if (entry.stored.deleted_at) return false;
  const CollectionRow* c = rows.collection(entry.stored.collection_id);
  return c != nullptr && !c->deleted_at;
}

bool may_read_loaded_entry(const ReadRows& rows, const Actor& caller, const LoadedEntry& entry) {
  const CollectionRow* c = rows.collection(entry.stored.collection_id);
  return c != nullptr && may_read_entry(caller, entry.stored, *c);
}

EntryRef loaded_entry_ref(const ReadRows& rows, const LoadedEntry& entry) {
  const EntryRow& e = entry.stored;
  const CollectionRow* c = rows.collection(e.collection_id);
  EntryRef ref;
  ref.id = e.id;
  ref.title = e.title.empty() ? "Untitled" : e.title;
  ref.icon = e.icon ? e.icon : (c != nullptr ? c->icon : std::nullopt);
  ref.collection_id = e.collection_id;
  ref.collection_name = c != nullptr ? c->name : std::string();
  ref.date_start = e.date_start;
  ref.date_end = e.date_end;
  ref.all_day = e.all_day;
  // An entry in a trashed collection counts as deleted even when its own deleted_at is unset. A
  // collection that is not loaded does not set the flag, though entry_live answers no for it.
  ref.deleted = e.deleted_at.has_value() || (c != nullptr && c->deleted_at.has_value());
  return ref;
}

std::vector<EntryRef> visible_children(const ReadRows& rows, const std::optional<Actor>& reader,
                                       std::string_view parent_id) {
  std::vector<EntryRef> out;
  auto list = rows.children_index.find(parent_id);
  if (list == rows.children_index.end()) return out;
  for (const std::string& id : list->second) {
    const LoadedEntry* kid = rows.loaded_entry(id);
    if (kid != nullptr && is_visible_child(rows, reader, *kid)) out.push_back(loaded_entry_ref(rows, *kid));
  }
  return out;
}

Backlinks entry_backlinks(const ReadRows& rows, const Actor& caller, std::string_view target_id) {
  Backlinks out;
  struct Found {
    const LoadedEntry* from;
    std::vector<Link> links;
  };
  std::vector<Found> found;
  for (const auto& [id, entry] : rows.entries) {
    // The target's links to itself are left out. Trashed entries drop out here, before the access
    // check, so they add nothing to held_back.
    if (id == target_id || !entry_live(rows, entry)) continue;
    std::vector<Link> links;
    // The member and document maps are ordered by property id, as the links must be.
    for (const auto& [property_id, members] : entry.members) {
      if (std::find(members.begin(), members.end(), target_id) == members.end()) continue;
      auto p = rows.property_map.find(property_id);
      // Tags and relations share the member map, so the property's kind decides whether a match is
      // a link.
      if (p == rows.property_map.end() || p->second.stored.kind != PropertyKind::Relation) continue;
      const PropertyRow& prop = p->second.stored;
      links.push_back(Link{{}, LinkVia::Relation, prop.id, prop.config.reverse_label.value_or(prop.name)});
    }
    for (const auto& [property_id, markdown] : entry.documents) {
      if (markdown.find(target_id) == std::string::npos) continue;
      auto p = rows.property_map.find(property_id);
      // A document whose property is not loaded still gives a link, with the property id and no
      // name.
      std::optional<std::string> name;
      if (p != rows.property_map.end()) name = p->second.stored.name;
      links.push_back(Link{{}, LinkVia::Mention, property_id, std::move(name)});
    }
    if (entry.stored.parent_id == target_id) links.push_back(Link{{}, LinkVia::Parent, std::nullopt, std::nullopt});
    // This has to come before the access check, or unreadable entries that do not point at the
    // target would be counted as held back.
    if (links.empty()) continue;
    if (!may_read_loaded_entry(rows, caller, entry)) {
      ++out.held_back;
      continue;
    }
    found.push_back(Found{&entry, std::move(links)});
  }
  // Later dates come first; equal dates fall back to the id, so the result does not depend on the
  // map's own order.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.from->stored.date_start != b.from->stored.date_start)
      return a.from->stored.date_start > b.from->stored.date_start;
    return a.from->stored.id < b.from->stored.id;
  });
  for (Found& f : found) {
    const EntryRef ref = loaded_entry_ref(rows, *f.from);
    for (Link& l : f.links) {
      l.entry = ref;
      out.links.push_back(std::move(l));
    }
  }
  return out;
}

bool entry_id_shaped_at(std::string_view text, size_t at) {
  if (at + kEntryIdBytes > text.size()) return false;
  const auto starts_char = [&](size_t i) {
    // A UTF-8 continuation byte has 10 as its top two bits and starts no character: in é, bytes C3
    // A9, A9 & C0 gives 80. The end of the text counts as a boundary.
    return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  };
  return starts_char(at) && std::isxdigit(static_cast<unsigned char>(text[at])) && starts_char(at + kEntryIdBytes) &&
         text[at + 8] == '-';
}

std::vector<std::string> mentioned_entry_ids(const ReadRows& rows, std::string_view text) {
  std::vector<std::string> out;
  IdSet taken;
  size_t i = 0;
  while (i + kEntryIdBytes <= text.size()) {
    if (entry_id_shaped_at(text, i)) {
      const std::string_view run = text.substr(i, kEntryIdBytes);
      if (rows.loaded_entry(run) != nullptr && !taken.contains(run)) {
        taken.emplace(run);
        out.emplace_back(run);
        // The whole id is stepped over: one found at byte 4 makes 40 the next position tried.
        // Anything else moves on by one byte.
        i += kEntryIdBytes;
        continue;
      }
    }
    ++i;
  }
  return out;
}

const LoadedProperty* find_property(const ReadRows& rows, const std::vector<std::string>& collection_ids,
                                    std::string_view reference) {
  if (auto p = rows.property_map.find(reference); p != rows.property_map.end()) return &p->second;
  const std::string wanted = pure::lower_text(reference);
  for (const std::string& collection_id : collection_ids) {
    auto list = rows.property_lists.find(collection_id);
    if (list == rows.property_lists.end()) continue;
    for (const std::string& id : list->second) {
      auto p = rows.property_map.find(id);
      // With equal names the first in list order wins, within the first listed collection that has
      // one.
      if (p != rows.property_map.end() && pure::lower_text(p->second.stored.name) == wanted) return &p->second;
    }
  }
  return nullptr;
}

Result<CollectionScope> collection_scope(Connection& conn, std::string_view id) {
  auto collection = read_collection_row(conn, id);
  if (!collection) return std::unexpected(std::move(collection.error()));
  // An outer failure is a read error, while an empty inner value means no such row. Global
  // collections are looked up only when the id names no collection.
  if (*collection) return CollectionScope{{std::string(id)}, std::nullopt, std::move(**collection)};
  auto global = read_global_collection_row(conn, id);
  if (!global) return std::unexpected(std::move(global.error()));
  if (!*global)
    return fail(EngineError::make(ErrorCode::NotFound, fmt::format("No collection or global collection with id {}.", id),
                                  "Use an id from the collections query (list_collections)."));
  auto st = prepare_cached(conn, "SELECT id FROM collection WHERE deleted_at IS NULL ORDER BY order_key");
  if (!st) return std::unexpected(std::move(st.error()));
  auto ids = mapped(query_rows(*st, Params{}, column<std::string>(0)));
  if (!ids) return std::unexpected(std::move(ids.error()));
  const GlobalMembers& members = (*global)->settings.members;
  auto listed = [&](const std::string& c) {
    return std::find(members.ids.begin(), members.ids.end(), c) != members.ids.end();
  };
  CollectionScope scope;
  for (std::string& c : *ids) {
    // The comparison flips with the mode. With an empty list, include gives true == false and
    // keeps none, while exclude gives false == false and keeps all. A listed id in the Trash is
    // not kept, because the loop walks the query's ids.
    const bool keep = members.mode == MembersMode::All || (members.mode == MembersMode::Include) == listed(c);
    if (keep) scope.collection_ids.push_back(std::move(c));
  }
  scope.global = std::move(**global);
  return scope;
}

}  // namespace tw::core
