// The refresh of a cached copy from the log. It only reads the log and the tables, so lines of
// this process, of others and of sync are treated alike.
#include "core/tarnwick-core/read/cache_refresh.h"

#include "core/tarnwick-core/read/id_lists.h"

#include <algorithm>
#include <set>
#include <variant>

#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/read/id_lists.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

struct Sorted {
  bool collections = false;
  bool properties = false;
  bool tags = false;
  bool attachments = false;
  IdSet changed_properties;
  std::set<std::string> changed_entries;  // in id order, as the patch walks them
  // Each changed entry's last change: whether it put the row, and the row when it carries one
  // (pointing into the lines read).
  struct LastChange {
    bool put = false;
    const EntryRow* row = nullptr;
  };
  // The row pointers lead into the lines given to sort_changes, so those lines must outlive this
  // map.
  IdMap<LastChange> last_entry_changes;
  IdSet changed_details;
  // Counts every row change, repeats of one row and tables that are otherwise ignored included.
  size_t count = 0;
};

// Cuts the id at its first colon: "e1:p1" gives "e1", and an id without a colon is returned whole.
// The result is a view into the argument, which must outlive it.
std::string_view entry_part(const std::string& id) {
  const size_t colon = id.find(':');
  return colon == std::string::npos ? std::string_view(id) : std::string_view(id).substr(0, colon);
}

Sorted sort_changes(const NewLogLines& lines) {
  Sorted s;
  for (const LogChange& change : lines.changes) {
    for (const RowChange& row : change.rows) {
      ++s.count;
      switch (row_change_table(row)) {
        case RowTable::Collection: s.collections = true; break;
        case RowTable::Property:
          s.properties = true;
          s.changed_properties.insert(row_change_id(row));
          break;
        case RowTable::Entry: {
          s.changed_entries.insert(row_change_id(row));
          const auto* entry = std::get_if<TableChange<EntryRow>>(&static_cast<const RowChange::Base&>(row));
          Sorted::LastChange last;
          // A change that is not a TableChange<EntryRow> counts as a put without a row, so the
          // entry is read from the table rather than skipped.
          last.put = entry == nullptr || entry->op == RowOp::Put;
          if (entry != nullptr && last.put && entry->row) last.row = &*entry->row;
          // A later line replaces an earlier one: a put followed by a removal leaves put false and
          // no row.
          s.last_entry_changes.insert_or_assign(row_change_id(row), last);
          break;
        }
        case RowTable::Value:
        case RowTable::ValueMember:
        case RowTable::Document: s.changed_details.emplace(entry_part(row_change_id(row))); break;
        case RowTable::Tag: s.tags = true; break;
        case RowTable::Attachment: s.attachments = true; break;
        default: break;
      }
    }
  }
  return s;
}

// copy.key must be sorted, as the lookup is a binary search.
bool key_holds(const CachedRows& copy, std::string_view collection_id) {
  return std::binary_search(copy.key.begin(), copy.key.end(), collection_id);
}

// Whether an entry row belongs in the copy: its collection is selected, or its parent is in the
// copy and the parent's collection is selected.
bool belongs(const CachedRows& copy, const EntryRow& row) {
  if (key_holds(copy, row.collection_id)) return true;
  if (!row.parent_id) return false;
  // Looks one level up only, and the parent must already be in the copy; a grandparent in a
  // selected collection does not count.
  const LoadedEntry* parent = copy.rows.loaded_entry(*row.parent_id);
  return parent != nullptr && key_holds(copy, parent->stored.collection_id);
}

bool same_parent(const EntryRow& a, const EntryRow& b) { return a.parent_id == b.parent_id; }

}  // namespace

// Children in the trash count too, since the query does not look at deleted_at.
Result<bool> entry_has_children(Connection& conn, std::string_view entry_id) {
  auto st = prepare_cached(conn, "SELECT EXISTS (SELECT 1 FROM entry WHERE parent_id = ?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  return mapped(query_row(*st, {entry_id}, column<bool>(0)));
}

Result<RefreshOutcome> refresh_from_log(CachedRows& copy, Connection& conn, int64_t current_seq,
                                        RowsChanged* changed) {
  auto lines = read_new_log_lines(conn, copy.seq);
  if (!lines) return std::unexpected(std::move(lines.error()));
  const Sorted sorted = sort_changes(*lines);
  // Exactly kMaxPatchedRowChanges changes are still patched. Nothing in the copy has been touched
  // up to here.
  if (sorted.count > kMaxPatchedRowChanges) return RefreshOutcome::GaveUp;
  ReadRows& rows = copy.rows;
  // The columns describe the rows as they were; they are laid out again, on first use, once the
  // patch is whole.
  rows.drop_columns();
  RowsChanged report;
  // Called before an entry row is put in, replaced or taken out: keeps the row it had first.
  const auto note = [&](const std::string& id) {
    // An entry can be put more than once in a refresh; only the first call sees the row from
    // before it. An empty optional records that the copy did not hold the entry.
    if (report.entries_before.contains(id)) return;
    const LoadedEntry* e = rows.loaded_entry(id);
    report.entries_before.emplace(id, e == nullptr ? std::nullopt : std::optional<EntryRow>(e->stored));
  };

  if (sorted.properties) {
    report.properties = true;
    auto loaded = load_properties(conn, &rows.property_map, &sorted.changed_properties);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // The set of formula collections decides below which relation targets are loaded in full, so a
    // change to it is not patched.
    if (loaded->formula_collections != rows.formula_collections) return RefreshOutcome::GaveUp;
    // New and edited properties are taken over, but one that has vanished gives up, as entries may
    // still hold its values.
    for (const auto& [id, p] : rows.property_map) {
      if (!loaded->property_map.contains(id)) return RefreshOutcome::GaveUp;
    }
    rows.property_map = std::move(loaded->property_map);
    rows.property_lists = std::move(loaded->property_lists);
    rows.rebuild_layouts();
  }
  if (sorted.collections) {
    report.collections = true;
    auto loaded = load_collections(conn);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // As with properties, a collection may be added or edited but not disappear.
    for (const auto& [id, c] : rows.collections) {
      if (!loaded->contains(id)) return RefreshOutcome::GaveUp;
    }
    rows.collections = std::move(*loaded);
  }
  if (sorted.tags) {
    report.tags = true;
    auto loaded = load_tags(conn);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    rows.tags = std::move(*loaded);
  }
  if (sorted.attachments) {
    auto loaded = load_attachment_names(conn);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    rows.attachments = std::move(*loaded);
  }

  IdSet to_refresh;
  for (const std::string& id : sorted.changed_details) {
    // Details are read again only for entries listed in loaded_ids.
    if (rows.loaded_ids && rows.loaded_ids->contains(id)) to_refresh.insert(id);
  }
  IdSet parents_to_reorder;
  // Entries of which only the row is needed, not the details.
  IdSet rows_to_load;

  if (!sorted.changed_entries.empty()) {
    // An entry the copy does not hold, whose last line takes it out or leaves it where it does
    // not belong, is not read again: the lines of other collections cost the copy nothing more.
    std::vector<std::string> ids;
    for (const std::string& id : sorted.changed_entries) {
      if (rows.loaded_entry(id) == nullptr) {
        auto last = sorted.last_entry_changes.find(id);
        if (last != sorted.last_entry_changes.end()) {
          const Sorted::LastChange& change = last->second;
          // A put that carries no row cannot be judged from the log, so its entry is read.
          if (!change.put || (change.row != nullptr && !belongs(copy, *change.row))) continue;
        }
      }
      ids.push_back(id);
    }
    auto fresh = load_entries_where(conn, EntryColumn::Id, id_views(ids));
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    std::optional<IdSet> named_parents;  // every parent id the copy's rows name, built when needed
    IdMap<EntryRow> by_id;
    for (EntryRow& r : *fresh) {
      std::string id = r.id;
      by_id.emplace(std::move(id), std::move(r));
    }
    for (const std::string& id : sorted.changed_entries) {
      const LoadedEntry* old_entry = rows.loaded_entry(id);
      auto fresh_it = by_id.find(id);
      // Ids skipped above end here as well, since they are neither held nor read.
      if (!old_entry && fresh_it == by_id.end()) continue;
      if (!old_entry) {
        EntryRow& row = fresh_it->second;
        // Judged again on the row from the table, as the log line may have carried none.
        if (!belongs(copy, row)) continue;
        if (key_holds(copy, row.collection_id)) {
          // Existing children from other collections would now belong to the copy through this
          // entry. They are not searched for here, so the refresh gives up instead.
          auto kids = entry_has_children(conn, row.id);
          if (!kids) return std::unexpected(std::move(kids.error()));
          if (*kids) return RefreshOutcome::GaveUp;
        }
        // Copied first, because the row is moved into the copy below.
        const std::optional<std::string> parent = row.parent_id;
        note(id);
        rows.put_entry(std::move(row));
        if (rows.loaded_ids) rows.loaded_ids->insert(id);
        to_refresh.insert(id);
        if (parent) {
          parents_to_reorder.insert(*parent);
          if (!rows.loaded_entry(*parent)) rows_to_load.insert(*parent);
        }
        continue;
      }
      if (fresh_it == by_id.end()) {
        // Built at the first removal and not updated afterwards, so it errs towards giving up: if
        // child a and its parent b are both gone, a is erased first, but b is still named and the
        // refresh gives up.
        if (!named_parents) {
          named_parents.emplace();
          for (const auto& [other_id, other] : rows.entries) {
            if (other.stored.parent_id) named_parents->insert(*other.stored.parent_id);
          }
        }
        if (named_parents->contains(id)) return RefreshOutcome::GaveUp;
        // old_entry points into rows.entries, so the parent id must be copied before the erase.
        const std::optional<std::string> parent = old_entry->stored.parent_id;
        note(id);
        rows.entries.erase(id);
        rows.children_index.erase(id);
        if (rows.loaded_ids) rows.loaded_ids->erase(id);
        // Its details may have changed in the same lines, and there is no longer an entry to
        // refresh.
        to_refresh.erase(id);
        if (parent) parents_to_reorder.insert(*parent);
        continue;
      }
      EntryRow& row = fresh_it->second;
      // A move to another collection or parent can change what belongs to the copy, so only edits
      // in place are patched.
      if (row.collection_id != old_entry->stored.collection_id || !same_parent(row, old_entry->stored))
        return RefreshOutcome::GaveUp;
      const std::optional<std::string> parent = row.parent_id;
      note(id);
      rows.put_entry(std::move(row));
      // The edit may have changed the entry's place among its siblings or its deleted state.
      if (parent) parents_to_reorder.insert(*parent);
    }
  }

  // Each pass reads details, then gathers the relation targets that must be held in full; those
  // form the next pass. If e1 has formulas and points to e2, the second pass reads the details of
  // e2.
  while (!to_refresh.empty()) {
    if (auto r = refresh_entry_details(conn, rows, to_refresh); !r) return std::unexpected(std::move(r.error()));
    IdSet targets;
    for (const std::string& id : to_refresh) {
      const LoadedEntry* e = rows.loaded_entry(id);
      if (e == nullptr) continue;
      // Only an entry that belongs to the copy and lies in a formula collection pulls its targets
      // in full; for the others the target's bare row is enough.
      const bool needs_targets = rows.formula_collections.contains(e->stored.collection_id) && belongs(copy, e->stored);
      for (const auto& [property_id, members] : e->members) {
        auto p = rows.property_map.find(property_id);
        if (p == rows.property_map.end() || p->second.stored.kind != PropertyKind::Relation) continue;
        for (const std::string& member : members) {
          if (needs_targets && !rows.is_loaded_in_full(member)) {
            targets.insert(member);
          } else if (!rows.loaded_entry(member)) {
            rows_to_load.insert(member);
          }
        }
      }
    }
    if (targets.empty()) break;
    std::vector<std::string> missing;
    for (const std::string& t : targets) {
      if (!rows.loaded_entry(t)) missing.push_back(t);
    }
    if (!missing.empty()) {
      auto loaded = load_entries_where(conn, EntryColumn::Id, id_views(missing));
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      for (EntryRow& r : *loaded) {
        if (r.parent_id && !r.deleted_at) parents_to_reorder.insert(*r.parent_id);
        note(r.id);
        rows.put_entry(std::move(r));
      }
    }
    IdSet next;
    for (const std::string& t : targets) {
      // A relation can name an entry that the table does not have; it is dropped here and not
      // tried again through this pass.
      if (!rows.loaded_entry(t)) continue;
      if (rows.loaded_ids) rows.loaded_ids->insert(t);
      rows_to_load.erase(t);
      next.insert(t);
    }
    to_refresh = std::move(next);
  }

  // Rows queued early may have been put in by a later step, so they are not read twice.
  std::erase_if(rows_to_load, [&](const std::string& id) { return rows.loaded_entry(id) != nullptr; });
  if (!rows_to_load.empty()) {
    auto loaded = load_entries_where(conn, EntryColumn::Id, sorted_ids(rows_to_load));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    for (EntryRow& r : *loaded) {
      if (r.parent_id) parents_to_reorder.insert(*r.parent_id);
      note(r.id);
      rows.put_entry(std::move(r));
    }
  }

  // Holds pointers into rows.entries, so no entry may be put in or erased from here until the
  // lists are rebuilt.
  IdMap<std::vector<const LoadedEntry*>> kids_of;
  if (!parents_to_reorder.empty()) {
    for (const auto& [id, e] : rows.entries) {
      if (e.stored.parent_id && !e.stored.deleted_at && parents_to_reorder.contains(*e.stored.parent_id))
        kids_of[*e.stored.parent_id].push_back(&e);
    }
  }
  for (const std::string& parent : parents_to_reorder) {
    // A parent without live children gets an empty list here, and its index entry is removed
    // rather than kept empty.
    std::vector<const LoadedEntry*>& kids = kids_of[parent];
    if (kids.empty()) {
      rows.children_index.erase(parent);
      continue;
    }
    std::sort(kids.begin(), kids.end(),
              [](const LoadedEntry* a, const LoadedEntry* b) { return entry_order_less(a->stored, b->stored); });
    std::vector<std::string>& list = rows.children_index[parent];
    list.clear();
    for (const LoadedEntry* k : kids) list.push_back(k->stored.id);
  }

  // Lines of a group still being committed in the other file were left for a later read: the
  // copy then holds changes up to the lines it read, no further.
  copy.seq = lines->held ? std::max(copy.seq, lines->cursor) : std::max(lines->cursor, current_seq);
  // Columns may be laid out again only now that entries, details and child lists agree.
  rows.allow_columns();
  // The caller's report is written on this path alone; after an error or GaveUp it keeps what it
  // held.
  if (changed != nullptr) *changed = std::move(report);
  return RefreshOutcome::Done;
}

}  // namespace tw::core
