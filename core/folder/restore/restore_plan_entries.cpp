// The restore planner's entries and what hangs on them: values, members and documents, and the
// per-collection counts. Parent moves are made after every create, so a child listed before its
// parent still finds it; entries nobody changed here take the folder's contents whatever the
// clocks say.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/folder/restore/restore_plan_state.h"

namespace tw::folder::restore_plan {

using namespace tw::core;

namespace {

EntryDate entry_row_date(const EntryRow& e) { return EntryDate{e.date_start, e.date_end, e.date_tz, e.all_day}; }

// Fields equal on both sides stay out of the update: with titles "A" here and "B" in the folder
// and the same icon, only the title is set. An icon, banner or ai value found only here is
// cleared. Parent and collection aren't compared, because plan_entries sends them as moves.
UpdateEntry entry_changes(const EntryRow& here, const EntryRow& there) {
  UpdateEntry u;
  u.id = there.id;
  u.title = changed_plain(here.title, there.title);
  u.icon = changed_optional(here.icon, there.icon);
  u.date = changed_plain(entry_row_date(here), entry_row_date(there));
  u.banner = changed_optional(here.banner, there.banner);
  u.ai = changed_optional(here.ai, there.ai);
  u.hidden = changed_plain(here.hidden, there.hidden);
  return u;
}

bool entry_update_carries_change(const UpdateEntry& u) {
  UpdateEntry none;
  none.id = u.id;
  return !(u == none);
}

}  // namespace

// Needs planned_collections filled beforehand. Each planned entry gets its entry_freedom before
// any branch leaves the loop, and plan_entry_contents relies on that and on the sets filled here.
// One entry raises kept_newer at most once in this pass.
void plan_entries(PlannerState& s) {
  const auto current = rows_by_id(s.current.entries);
  // This loop runs to its end first, because the parent check below asks for ids that may stand
  // later in the folder's list.
  for (const EntryRow& e : s.folder.entries) {
    if (e.deleted_at || !s.planned_collections.contains(e.collection_id)) continue;
    s.planned_entries.push_back(&e);
    s.planned_entry_ids.insert(e.id);
  }

  std::vector<Command> deferred_moves;
  for (const EntryRow* planned : s.planned_entries) {
    const EntryRow& e = *planned;
    auto it = current.find(e.id);
    if (it == current.end()) {
      s.emit(CreateEntry{e.id, e.collection_id, std::nullopt, e.title, e.icon, entry_row_date(e), e.banner, e.ai, e.hidden,
                         e.order_key, s.kept_time(e.created_at), s.kept_time(e.updated_at), std::nullopt, true});
      if (e.parent_id) {
        auto parent = current.find(*e.parent_id);
        const bool parent_live_here = parent != current.end() && !parent->second->deleted_at;
        // Any other parent is gone on both sides: the entry stays at the top level.
        if (s.planned_entry_ids.contains(*e.parent_id) || parent_live_here) {
          deferred_moves.emplace_back(MoveEntry{e.id, e.parent_id, std::nullopt});
        }
      }
      s.added.insert(e.id);
      s.entry_freedom[e.id] = true;
      continue;
    }

    const EntryRow& here = *it->second;
    // An entry with no change after its creation is free: created at 100 and updated at 100 gives
    // true, while updated at 140 gives false and leaves its values and documents to the clocks.
    s.entry_freedom[e.id] = here.updated_at <= here.created_at;
    const bool wins = folder_wins(here, e);
    if (here.deleted_at) {
      if (!wins) {
        ++s.plan.counts.kept_newer;
        continue;
      }
      // No continue follows, so a restored entry still gets its fields and moves below.
      s.emit(RestoreEntry{{e.id}});
      s.added.insert(e.id);
    }
    // Values, members and documents are still planned for such an entry, since its id stays in
    // planned_entry_ids.
    if (here.collection_id != e.collection_id) {
      // Only the move is planned in this pass; an entry moved here stays where the person put it.
      if (wins) {
        s.emit(MoveToCollection{{e.id}, e.collection_id, {}});
        s.touched.insert(e.id);
      }
      continue;
    }
    UpdateEntry update = entry_changes(here, e);
    bool updated = false;
    if (entry_update_carries_change(update)) {
      if (!wins) {
        ++s.plan.counts.kept_newer;
        continue;
      }
      s.emit(std::move(update));
      updated = true;
    }
    if (here.parent_id == e.parent_id) {
      // An update is emitted only when the folder wins, so the next branch marks an updated entry
      // as touched too.
      if (updated) s.touched.insert(e.id);
    } else if (wins) {
      deferred_moves.emplace_back(MoveEntry{e.id, e.parent_id, std::nullopt});
      s.touched.insert(e.id);
    } else {
      ++s.plan.counts.kept_newer;
    }
  }
  // Moves also follow every RestoreEntry and MoveToCollection of this pass, so a parent brought
  // back from the Trash is live by then.
  for (Command& move : deferred_moves) s.emit(std::move(move));
}

namespace {

// An id without a record counts as not free, so the clocks decide.
bool entry_is_free(const PlannerState& s, std::string_view entry_id) {
  auto it = s.entry_freedom.find(entry_id);
  return it != s.entry_freedom.end() && it->second;
}

// Walks only the folder's values, so a value that exists only here stays. A value missing here is
// set without a clock check; a different one is replaced when the entry is free or the folder's
// clock is greater.
void plan_values(PlannerState& s) {
  // Rows of Formula and Children properties are never written, even if the folder holds them.
  std::unordered_set<std::string_view> computed;
  for (const PropertyRow& p : s.folder.properties) {
    if (p.kind == PropertyKind::Formula || p.kind == PropertyKind::Children) computed.insert(p.id);
  }
  // The keys own their text because pair_key returns a new string; a view of it would dangle.
  std::unordered_map<std::string, const ValueRow*> current;
  current.reserve(s.current.values.size());
  for (const ValueRow& v : s.current.values) current.emplace(pair_key(v.entry_id, v.property_id), &v);

  for (const ValueRow& v : s.folder.values) {
    if (!s.planned_entry_ids.contains(v.entry_id) || !s.seen_properties.contains(v.property_id) ||
        computed.contains(v.property_id)) {
      continue;
    }
    ValueData data = value_row_to_data(v);
    auto it = current.find(pair_key(v.entry_id, v.property_id));
    if (it != current.end()) {
      const ValueRow& here = *it->second;
      if (value_row_to_data(here) == data) continue;
      if (!entry_is_free(s, v.entry_id) && !clock_greater(v.hlc, here.hlc)) {
        ++s.plan.counts.kept_newer;
        continue;
      }
    }
    s.emit(SetValue{v.entry_id, v.property_id, std::move(data)});
    s.touched.insert(v.entry_id);
  }
}

// Members are only added, never removed or reordered, and no clock is consulted: what is here
// stays, and the folder's missing members join it unless their target can't be found.
void plan_members(PlannerState& s) {
  std::unordered_set<std::string> current_keys;
  current_keys.reserve(s.current.value_members.size());
  for (const ValueMemberRow& m : s.current.value_members) current_keys.insert(value_member_key(m));
  std::unordered_set<std::string_view> live_entries;
  for (const EntryRow& e : s.current.entries) {
    if (!e.deleted_at) live_entries.insert(e.id);
  }
  std::unordered_set<std::string_view> attachments;
  for (const AttachmentRow& a : s.current.attachments) attachments.insert(a.id);
  for (const AttachmentRow& a : s.folder.attachments) attachments.insert(a.id);

  for (const ValueMemberRow& m : s.folder.value_members) {
    if (!s.planned_entry_ids.contains(m.entry_id) || !s.seen_properties.contains(m.property_id)) continue;
    if (current_keys.contains(value_member_key(m))) continue;
    // Kinds other than Relation and File are taken without looking up a target.
    bool taken = true;
    if (m.kind == MemberKind::Relation) {
      taken = live_entries.contains(m.member_id) || s.planned_entry_ids.contains(m.member_id);
    } else if (m.kind == MemberKind::File) {
      taken = attachments.contains(m.member_id);
    }
    if (!taken) continue;
    s.emit(AddMember{m.entry_id, m.property_id, m.kind, m.member_id, m.order_key});
    s.touched.insert(m.entry_id);
  }
}

void plan_documents(PlannerState& s) {
  std::unordered_map<std::string, const DocumentRow*> current;
  current.reserve(s.current.documents.size());
  for (const DocumentRow& d : s.current.documents) current.emplace(pair_key(d.entry_id, d.property_id), &d);

  for (const DocumentRow& d : s.folder.documents) {
    if (!s.planned_entry_ids.contains(d.entry_id) || !s.seen_properties.contains(d.property_id)) continue;
    auto it = current.find(pair_key(d.entry_id, d.property_id));
    if (it != current.end()) {
      const DocumentRow& here = *it->second;
      if (here.markdown == d.markdown) continue;
      if (!entry_is_free(s, d.entry_id) && !clock_greater(d.hlc, here.hlc)) {
        ++s.plan.counts.kept_newer;
        continue;
      }
    } else if (d.markdown.empty()) {
      continue;
    }
    s.emit(EditDocument{d.entry_id, d.property_id, DocEdit(ReplaceMarkdown{d.markdown})});
    s.touched.insert(d.entry_id);
  }
}

// Needs added and touched complete. A new entry with two values is in both sets, and testing added
// first makes it one add and no update.
void count_planned_entries(PlannerState& s) {
  for (const EntryRow* e : s.planned_entries) {
    auto it = s.plan.summaries.find(e->collection_id);
    if (it == s.plan.summaries.end()) continue;
    CollectionRestoreSummary& summary = it->second;
    if (s.added.contains(e->id)) {
      ++summary.add;
    } else if (s.touched.contains(e->id)) {
      ++summary.update;
    } else {
      ++summary.unchanged;
    }
  }
}

}  // namespace

// Runs after plan_entries, since without planned_entry_ids nothing here would be planned. The
// counts come last because the three calls before them still add to touched.
void plan_entry_contents(PlannerState& s) {
  plan_values(s);
  plan_members(s);
  plan_documents(s);
  count_planned_entries(s);
}

}  // namespace tw::folder::restore_plan
