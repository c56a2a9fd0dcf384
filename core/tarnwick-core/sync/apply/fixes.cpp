/*
 * Finds and applies the corrections a merge can call for. The find_ functions only read: they go
 * through the touched ids in the context and append to one list, which is complete before anything
 * is written. apply_sync_fixes then gives each fix a command and a clock of its own on the shared
 * Writer, and apply_sync_fix hands it to the function for its type, which changes the rows and
 * then logs the matching command. Because earlier fixes may have changed the data by then, most of
 * these functions read their row again first.
 */
#include "core/tarnwick-core/sync/apply/fixes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/platform/clock.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// A walk up the parent links holds at most this many entries past its start, so a long chain
// costs a bounded number of reads per touched entry.
constexpr size_t kParentWalkLimit = 10'000;

// The clock of the entry's parent link: its "parentId" field clock, else its creation clock.
Result<std::string> parent_link_clock(Connection& conn, const std::string& entry_id) {
  auto clocks = row_field_clocks(conn, "entry", entry_id);
  if (!clocks) return fail(std::move(clocks.error()));
  if (auto it = clocks->find("parentId"); it != clocks->end()) return it->second;
  if (auto it = clocks->find("_created"); it != clocks->end()) return it->second;
  // A link with no clock counts as the empty text, so it ties with a link whose stored clock is
  // empty and the id decides between them.
  return std::string();
}

// The entry of a loop through `start` whose parent link goes, or none when the parent links
// from `start` end, run into a loop that `start` is not part of, or run too long. Entries
// already cut leave the loop alone.
Result<std::optional<std::string>> loop_entry_to_cut(Connection& conn, const std::string& start,
                                                     const std::set<std::string>& cut) {
  // `walk` holds the entries to choose from and its size is the limit's measure; `seen` answers
  // quickly whether an entry was already passed.
  std::vector<std::string> walk{start};
  std::unordered_set<std::string> seen{start};
  std::string current = start;
  for (;;) {
    auto row = read_entry_row(conn, current);
    if (!row) return fail(std::move(row.error()));
    if (!*row || !(*row)->parent_id) return std::nullopt;
    const std::string& parent = *(*row)->parent_id;
    // This has to come before the `seen` test. `start` is in `seen` from the beginning, so
    // otherwise a loop back to it would be taken for one that it is not part of.
    if (parent == start) break;
    // With d under e, and e and f each other's parent, the walk from d reaches e a second time and
    // gives up; that loop is found from e or f. The walk counts `start` too, so a loop of 10,001
    // entries is still found and one of 10,002 is not.
    if (seen.contains(parent) || walk.size() > kParentWalkLimit) return std::nullopt;
    walk.push_back(parent);
    seen.insert(parent);
    // `parent` refers into `row`, which ends with this pass, so the id has to be copied before the
    // next read.
    current = parent;
  }
  // Finding writes nothing, so a link already picked for cutting is still in the table. Without
  // this check, touching both a and b of one loop would list a fix for each.
  if (std::ranges::any_of(walk, [&](const std::string& id) { return cut.contains(id); })) return std::nullopt;
  // The newest link goes: it closed the loop. Equal clocks go to the larger id, so every device
  // picks the same entry.
  std::string chosen;
  // Starts empty, which is why the first entry is taken through `chosen.empty()` below: an empty
  // clock would not be later than this one.
  std::string chosen_clock;
  for (const std::string& id : walk) {
    auto clock = parent_link_clock(conn, id);
    if (!clock) return fail(std::move(clock.error()));
    if (chosen.empty() || clock_later(*clock, chosen_clock) || (*clock == chosen_clock && id > chosen)) {
      chosen = id;
      chosen_clock = std::move(*clock);
    }
  }
  return chosen;
}

Result<void> find_parent_loops(Connection& conn, const PullApplyContext& context, std::vector<SyncFix>& out) {
  std::set<std::string> cut;
  for (const std::string& entry : context.touched_entries) {
    auto chosen = loop_entry_to_cut(conn, entry, cut);
    if (!chosen) return fail(std::move(chosen.error()));
    if (!*chosen) continue;
    // The set takes its copy first, since the next line moves the string out.
    cut.insert(**chosen);
    out.emplace_back(ClearParent{.entry_id = std::move(**chosen)});
  }
  return {};
}

Result<void> find_extra_members(Connection& conn, const PullApplyContext& context, std::vector<SyncFix>& out) {
  for (const auto& [entry_id, property_id] : context.touched_members) {
    auto property = read_property_row(conn, property_id);
    if (!property) return fail(std::move(property.error()));
    // A property that is gone, or that may hold several members, has nothing to drop.
    if (!*property || (*property)->config.multiple) continue;
    auto st = prepare_cached(conn, fmt::format("SELECT {} FROM value_member WHERE entry_id = ?1 AND property_id = ?2",
                                               kValueMemberColumns));
    if (!st) return fail(std::move(st.error()));
    auto members = mapped(query_rows(*st, {entry_id, property_id}, map_value_member_row));
    if (!members) return fail(std::move(members.error()));
    if (members->size() < 2) continue;
    // The member with the latest clock stays; equal clocks keep the larger member id.
    std::ranges::sort(*members, [](const ValueMemberRow& a, const ValueMemberRow& b) {
      // Sorts the member to keep to the end. With m1 at H2, m2 at H1 and m3 at H2 the order is m2,
      // m1, m3.
      if (a.hlc != b.hlc) return clock_later(b.hlc, a.hlc);
      return a.member_id < b.member_id;
    });
    // Takes the kept member off the list, so what remains is what gets dropped. At least two were
    // there, so the list is never empty here.
    members->pop_back();
    for (ValueMemberRow& member : *members) out.emplace_back(DropExtraMember{.member = std::move(member)});
  }
  return {};
}

struct NamedProperty {
  std::string id;
  std::string name;
};

Result<void> find_duplicate_names(Connection& conn, const PullApplyContext& context, std::vector<SyncFix>& out) {
  // Lasts for the whole call, while `taken` is rebuilt for each touched property. Touching two
  // properties of the same name visits their group twice, and this set keeps the second visit from
  // renaming them again.
  std::set<std::string> renamed;
  for (const std::string& property_id : context.touched_properties) {
    auto property = read_property_row(conn, property_id);
    if (!property) return fail(std::move(property.error()));
    if (!*property || (*property)->deleted_at) continue;
    // The id order decides who keeps the name and who gets which number, so the result doesn't
    // depend on which property of the group was touched.
    auto st = prepare_cached(conn, "SELECT id, name FROM property WHERE collection_id = ?1 AND deleted_at IS NULL "
                                   "ORDER BY id");
    if (!st) return fail(std::move(st.error()));
    auto live = mapped(query_rows(*st, {(*property)->collection_id}, [](const Row& row) -> SqlResult<NamedProperty> {
      auto id = row.get<std::string>(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto name = row.get<std::string>(1);
      if (!name) return std::unexpected(std::move(name.error()));
      return NamedProperty{std::move(*id), std::move(*name)};
    }));
    if (!live) return fail(std::move(live.error()));
    // Every name of the collection is taken, and so is each new name given here: two
    // renamed properties must not end up sharing a name again.
    std::set<std::string> taken;
    for (const NamedProperty& p : *live) taken.insert(pure::lower_text(p.name));
    const std::string lowered = pure::lower_text((*property)->name);
    size_t position = 0;
    for (const NamedProperty& p : *live) {
      if (pure::lower_text(p.name) != lowered) continue;
      ++position;
      // The position is tested first, so the property that keeps its name never enters `renamed`.
      if (position == 1 || !renamed.insert(p.id).second) continue;
      std::string candidate;
      // Counting starts at the position in the group. If "Status 2" is a live name, the second
      // property tries 2 and gets 3; the third then tries 3, finds it just taken, and gets 4. The
      // property's own spelling is kept, as only the comparison is in lower case.
      for (size_t n = position;; ++n) {
        candidate = fmt::format("{} {}", p.name, n);
        if (!taken.contains(pure::lower_text(candidate))) break;
      }
      taken.insert(pure::lower_text(candidate));
      out.emplace_back(RenameProperty{.property_id = p.id, .name = std::move(candidate)});
    }
  }
  return {};
}

Result<void> clear_parent(Writer& writer, const ClearParent& fix) {
  auto row = read_entry_row(writer.connection(), fix.entry_id);
  if (!row) return fail(std::move(row.error()));
  // An entry that is gone or already at the top level needs no change, and no line is logged for
  // it.
  if (!*row || !(*row)->parent_id) return {};
  EntryRow entry = std::move(**row);
  entry.parent_id.reset();
  entry.updated_at = writer.at;
  // Has to be read before `entry` is moved into the change on the next line.
  writer.collection_id = entry.collection_id;
  if (auto r = apply_row_changes(writer, put_entry_change(std::move(entry))); !r) return r;
  // Logged only once the row change has gone through. The command leaves order_key unset, so it
  // speaks of the parent alone.
  return write_log_op(writer, Command(MoveEntry{.id = fix.entry_id, .parent_id = std::nullopt, .order_key = std::nullopt}));
}

Result<void> drop_extra_member(Writer& writer, const DropExtraMember& fix) {
  const ValueMemberRow& member = fix.member;
  // A delete needs just the key, which joins entry, property, kind and member, as in
  // "g:r1:relation:m2".
  RowChange change(TableChange<ValueMemberRow>{.op = RowOp::Delete, .id = value_member_key(member), .row = std::nullopt});
  if (auto r = apply_row_changes(writer, std::move(change)); !r) return r;
  return write_log_op(writer, Command(RemoveMember{.entry_id = member.entry_id,
                                                   .property_id = member.property_id,
                                                   .kind = member.kind,
                                                   .member_id = member.member_id}));
}

Result<void> rename_property(Writer& writer, const RenameProperty& fix) {
  auto row = read_property_row(writer.connection(), fix.property_id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return {};
  PropertyRow property = std::move(**row);
  property.name = fix.name;
  property.updated_at = writer.at;
  writer.collection_id = property.collection_id;
  if (auto r = apply_row_changes(writer, put_property_change(std::move(property))); !r) return r;
  // The command carries the id and the new name alone, so it says nothing about the property's
  // other fields.
  UpdateProperty command;
  command.id = fix.property_id;
  command.name = fix.name;
  return write_log_op(writer, Command(std::move(command)));
}

Result<void> restore_entry(Writer& writer, const RestoreEntry& fix) {
  Connection& conn = writer.connection();
  const WholeEntry& kept = fix.entry;
  auto existing = read_entry_row(conn, kept.entry.id);
  if (!existing) return fail(std::move(existing.error()));
  // An entry that is here already is left as it is, and one whose collection is gone can't come
  // back. Both count as success and log nothing.
  if (*existing) return {};
  auto collection = read_collection_row(conn, kept.entry.collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return {};
  // Works on a copy because the fix is const. The kept entry may carry a deleted_at, which is
  // cleared so that it returns live.
  EntryRow entry = kept.entry;
  entry.deleted_at.reset();
  entry.updated_at = writer.at;
  writer.collection_id = entry.collection_id;
  if (auto r = apply_row_changes(writer, put_entry_change(std::move(entry))); !r) return r;
  // Rows of a property that went meanwhile stay out; each property is looked up once.
  std::set<std::string> present;
  std::set<std::string> gone;
  // The three loops below share this lookup and its two sets, so a property with a value, a member
  // and a document is still read once.
  auto property_here = [&](const std::string& id) -> Result<bool> {
    if (present.contains(id)) return true;
    if (gone.contains(id)) return false;
    auto p = read_property_row(conn, id);
    if (!p) return fail(std::move(p.error()));
    (*p ? present : gone).insert(id);
    return p->has_value();
  };
  for (const ValueRow& value : kept.values) {
    auto here = property_here(value.property_id);
    if (!here) return fail(std::move(here.error()));
    if (!*here) continue;
    if (auto r = apply_row_changes(writer, put_value_change(value)); !r) return r;
  }
  for (const ValueMemberRow& member : kept.members) {
    auto here = property_here(member.property_id);
    if (!here) return fail(std::move(here.error()));
    if (!*here) continue;
    if (auto r = apply_row_changes(writer, put_value_member_change(member)); !r) return r;
  }
  for (const DocumentRow& document : kept.documents) {
    auto here = property_here(document.property_id);
    if (!here) return fail(std::move(here.error()));
    if (!*here) continue;
    if (auto r = apply_row_changes(writer, put_document_change(document)); !r) return r;
  }
  // The `core::` is needed: inside this namespace plain RestoreEntry is the fix, not the command.
  // One logged line with the entry's id stands for the whole restore.
  core::RestoreEntry command;
  command.id = kept.entry.id;
  return write_log_op(writer, Command(std::move(command)));
}

}  // namespace

Result<std::vector<SyncFix>> find_sync_fixes(Connection& conn, const PullApplyContext& context,
                                             std::span<const WholeEntry> kept) {
  std::vector<SyncFix> out;
  if (auto r = find_parent_loops(conn, context, out); !r) return fail(std::move(r.error()));
  if (auto r = find_extra_members(conn, context, out); !r) return fail(std::move(r.error()));
  if (auto r = find_duplicate_names(conn, context, out); !r) return fail(std::move(r.error()));
  // Kept entries are listed unchecked. Whether one can really come back is decided in
  // restore_entry, so a listed restore may end up writing nothing.
  for (const WholeEntry& entry : kept) out.emplace_back(RestoreEntry{.entry = entry});
  return out;
}

Result<void> apply_sync_fix(Writer& writer, const SyncFix& fix) {
  return std::visit(
      [&](const auto& f) -> Result<void> {
        using F = std::decay_t<decltype(f)>;
        // `f` arrives as a const reference, so F is the decayed type; without that no comparison
        // would match and each fix would fall to the last branch. A new kind of fix needs a branch
        // of its own before that one.
        if constexpr (std::is_same_v<F, ClearParent>) {
          return clear_parent(writer, f);
        } else if constexpr (std::is_same_v<F, DropExtraMember>) {
          return drop_extra_member(writer, f);
        } else if constexpr (std::is_same_v<F, RenameProperty>) {
          return rename_property(writer, f);
        } else {
          return restore_entry(writer, f);
        }
      },
      fix);
}

Result<void> apply_sync_fixes(Writer& writer, std::span<const SyncFix> fixes,
                              std::optional<std::string>& newest_remote_clock, std::string_view device_id) {
  // A fix is this device's own change: its line must not look like one received from another
  // device (origin "sync", the sender as actor), or the log take-up would never send it on.
  std::optional<std::string> pull_origin = std::exchange(writer.origin, std::nullopt);
  // The last remote line may have left its sender here. Unlike the origin, these two are not put
  // back afterwards.
  writer.actor_override.reset();
  writer.note.reset();
  // Moves the saved origin out, so it may run only once; each way out of this function calls it a
  // single time.
  auto restore_origin = [&] { writer.origin = std::move(pull_origin); };
  for (const SyncFix& fix : fixes) {
    // Comes before the clock check, so that a raised clock belongs to this fix's command and not
    // to the one before.
    writer.next_command();
    // The fix must win on every device, so its clock comes after everything this pull brought.
    const std::string newest = newest_remote_clock.value_or(std::string());
    // A writer clock that is already later than the newest remote one is kept. Otherwise, as when
    // a remote device's time runs far ahead, the next clock is built from the remote one.
    if (!clock_later(writer.hlc, newest)) {
      writer.hlc = schema::next_hlc(newest, platform::wall_clock_ms(), device_id);
      // last_hlc only moves forward.
      if (clock_later(writer.hlc, writer.last_hlc)) writer.last_hlc = writer.hlc;
    }
    // The next fix must come after this one as well, so the clocks rise along the list. As this is
    // the caller's variable, the caller sees the last clock given.
    newest_remote_clock = writer.hlc;
    if (auto r = apply_sync_fix(writer, fix); !r) {
      restore_origin();
      return r;
    }
  }
  restore_origin();
  return {};
}

// The context must have its writer set, as it is used without a check. Its newest_remote_clock is
// passed by reference and so ends at the last fix's clock, or stays unchanged when there is
// nothing to fix.
Result<void> merge_followups(PullApplyContext& context, std::span<const WholeEntry> kept) {
  Writer& writer = *context.writer;
  auto fixes = find_sync_fixes(writer.connection(), context, kept);
  if (!fixes) return fail(std::move(fixes.error()));
  return apply_sync_fixes(writer, *fixes, context.newest_remote_clock, context.device_id);
}

}  // namespace tw::core::sync
