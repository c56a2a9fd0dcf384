// The loads around one entry: the ids of what points at it and what it mentions are read first,
// by the member index and the documents, then the rows around all of them in one selection.
#include "core/tarnwick-core/query/entry_neighbourhood.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/tarnwick-core/read/id_lists.h"
#include "core/tarnwick-core/read/read_lookups.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// The texts one statement of one id parameter gives in its first column.
Result<std::vector<std::string>> texts_for_id(Connection& conn, std::string_view sql, std::string_view id) {
  auto st = prepare_cached(conn, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return mapped(query_rows(*st, {Param(id)}, column<std::string>(0)));
}

// Every run of a text that mentioned_entry_ids would look up as an entry id: a superset of what
// it takes, since a run it takes makes it skip the runs that start inside.
void add_id_shaped_runs(std::string_view text, std::vector<std::string>& out) {
  for (size_t i = 0; i + kEntryIdBytes <= text.size(); ++i) {
    if (entry_id_shaped_at(text, i)) out.emplace_back(text.substr(i, kEntryIdBytes));
  }
}

// The entry and every entry that points at it through a relation value or a mention in a
// document (entry_backlinks tests each loaded entry for both). Children point at it through their
// parent field; the selection around an entry loads them anyway.
Result<std::vector<std::string>> entry_and_pointing_ids(Connection& conn, std::string_view entry_id) {
  std::vector<std::string> ids{std::string(entry_id)};
  for (std::string_view sql : {std::string_view("SELECT entry_id FROM value_member WHERE member_id = ?1"),
                               std::string_view("SELECT entry_id FROM document WHERE instr(markdown, ?1) > 0")}) {
    auto found = texts_for_id(conn, sql, entry_id);
    if (!found) return std::unexpected(std::move(found.error()));
    for (std::string& id : *found) ids.push_back(std::move(id));
  }
  return ids;
}

void drop_repeats(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

Result<ReadRows> load_backlink_rows(Connection& conn, std::string_view entry_id, const Actor& caller) {
  auto ids = entry_and_pointing_ids(conn, entry_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  drop_repeats(*ids);
  return load_read_rows(conn, RowSelection::around_entries(std::move(*ids)), true, caller);
}

Result<ReadRows> load_context_rows(Connection& conn, std::string_view entry_id, bool grandchildren,
                                   const Actor& caller) {
  auto ids = entry_and_pointing_ids(conn, entry_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto documents = texts_for_id(conn, "SELECT markdown FROM document WHERE entry_id = ?1", entry_id);
  if (!documents) return std::unexpected(std::move(documents.error()));
  for (const std::string& markdown : *documents) add_id_shaped_runs(markdown, *ids);
  if (grandchildren) {
    // The selection loads the children of each entry it names: naming the children brings theirs.
    const std::string_view parent[] = {entry_id};
    auto kids = load_entries_where(conn, EntryColumn::ParentId, parent);
    if (!kids) return std::unexpected(std::move(kids.error()));
    for (EntryRow& k : *kids) ids->push_back(std::move(k.id));
  }
  drop_repeats(*ids);
  auto rows = load_read_rows(conn, RowSelection::around_entries(std::move(*ids)), true, caller);
  if (!rows) return rows;
  const LoadedEntry* entry = rows->loaded_entry(entry_id);
  if (entry == nullptr) return rows;
  // The neighbours by date need only the rows of the entry's collection.
  const std::string_view collection[] = {entry->stored.collection_id};
  auto same = load_entries_where(conn, EntryColumn::CollectionId, collection);
  if (!same) return std::unexpected(std::move(same.error()));
  for (EntryRow& r : *same) {
    if (rows->loaded_entry(r.id) == nullptr) rows->put_entry(std::move(r));
  }
  return rows;
}

Result<ReadRows> load_tree_rows(Connection& conn, const std::optional<std::string>& root,
                                const std::optional<std::string>& collection, uint32_t depth, const Actor& caller) {
  auto rows = load_row_frame(conn);
  if (!rows) return rows;
  std::vector<EntryRow> taken;
  IdSet have;
  // Takes the rows not taken before; the ids of those not in the Trash are the next level.
  const auto take = [&](std::vector<EntryRow>& read, std::vector<std::string>* level) {
    for (EntryRow& r : read) {
      if (!have.insert(r.id).second) continue;
      if (level != nullptr && !r.deleted_at) level->push_back(r.id);
      taken.push_back(std::move(r));
    }
  };
  std::vector<std::string> level;
  // The levels below the starting entries that the walk lists or counts.
  uint32_t levels = std::max<uint32_t>(depth, 1);
  if (root) {
    const std::string_view id[] = {*root};
    auto read = load_entries_where(conn, EntryColumn::Id, id);
    if (!read) return std::unexpected(std::move(read.error()));
    take(*read, nullptr);
    // A root in the Trash still lists the children that are not.
    if (!taken.empty()) level.push_back(*root);
    ++levels;  // the root's children are the starting entries
  } else {
    std::vector<std::string_view> ids;
    if (collection) {
      ids.push_back(*collection);
    } else {
      for (const auto& [id, c] : rows->collections) {
        if (!c.deleted_at && c.settings.tree) ids.push_back(id);
      }
    }
    std::sort(ids.begin(), ids.end());
    auto read = load_entries_where(conn, EntryColumn::CollectionId, ids);
    if (!read) return std::unexpected(std::move(read.error()));
    take(*read, &level);
    // Whether an entry starts a tree depends on its parent's row.
    std::vector<std::string> parents;
    for (const EntryRow& r : taken) {
      if (r.parent_id && !have.contains(*r.parent_id)) parents.push_back(*r.parent_id);
    }
    drop_repeats(parents);
    auto read_parents = load_entries_where(conn, EntryColumn::Id, id_views(parents));
    if (!read_parents) return std::unexpected(std::move(read_parents.error()));
    take(*read_parents, nullptr);
  }
  for (uint32_t i = 0; i < levels && !level.empty(); ++i) {
    drop_repeats(level);
    auto kids = load_entries_where(conn, EntryColumn::ParentId, id_views(level));
    if (!kids) return std::unexpected(std::move(kids.error()));
    level.clear();
    take(*kids, &level);
  }
  // The children index lists each parent's children in entry order, as a load of every row does.
  std::sort(taken.begin(), taken.end(), entry_order_less);
  rows->entries.reserve(taken.size());
  for (EntryRow& r : taken) {
    if (r.parent_id && !r.deleted_at) rows->children_index[*r.parent_id].push_back(r.id);
    rows->put_entry(std::move(r));
  }
  rows->loaded_ids.emplace();
  rows->reader = reader_for(caller);
  rows->ai = ai_flag_for(caller);
  return rows;
}

}  // namespace tw::core
