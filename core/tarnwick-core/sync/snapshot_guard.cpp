/*
 * Decides whether a snapshot may be laid over an account that already holds data.
 * check_snapshot_load runs its tests in a fixed order and returns at the first that settles the
 * matter: clocks, then paused devices, then the live entries that would go. Only when entries
 * would go does it look at the stored heal pause, and only when that does not match does it weigh
 * the number of deletes. check_snapshot_chains stands apart: it compares hashes and answers with
 * an error, not a verdict.
 */
#include "core/tarnwick-core/sync/snapshot_guard.h"

#include <fmt/format.h>

#include <set>
#include <utility>
#include <variant>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/apply/mass_delete.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// A field clock or a tombstone clock stops the load when it is beyond the limit, and also when
// it does not read at all: such a clock could not be weighed against anything here.
bool unreadable_or_beyond(std::string_view clock, int64_t limit_ms) {
  // An empty clock counts as absent and passes; this must come before the parse, where a clock
  // that does not read means stop.
  if (clock.empty()) return false;
  const auto ms = schema::hlc_ms(clock);
  // The comparison is strict: a clock exactly at the limit passes, one a millisecond later does
  // not.
  return !ms || *ms > limit_ms;
}

// Beyond the line rule, a field clock that does not read stops a snapshot as well.
bool op_from_future(const Op& op, int64_t limit_ms) {
  if (op_clock_ahead(op, limit_ms)) return true;
  const auto* put = std::get_if<SyncPut>(&op);
  // Docs, dels and answers have no field clocks, so for them the result of op_clock_ahead is
  // final.
  if (!put || !put->fh) return false;
  for (const auto& [field, clock] : *put->fh) {
    if (unreadable_or_beyond(clock, limit_ms)) return true;
  }
  return false;
}

bool snapshot_from_future(std::span<const Part> parts, int64_t limit_ms) {
  for (const Part& part : parts) {
    for (const Op& op : part.ops) {
      if (op_from_future(op, limit_ms)) return true;
    }
    for (const Tomb& tomb : part.tombs) {
      if (unreadable_or_beyond(tomb.hlc, limit_ms)) return true;
    }
  }
  return false;
}

// Whether a device whose lines wait behind a mass-delete pause here has, in the snapshot, lines
// at or after the pause's first one: loading them would slip past the person's answer.
Result<bool> snapshot_passes_a_pause(Connection& conn, const SnapshotLineNumbers& cursors) {
  auto pauses = sync_pause_list(conn);
  if (!pauses) return fail(std::move(pauses.error()));
  for (const PauseRow& pause : *pauses) {
    const auto cursor = cursors.find(pause.device);
    if (cursor == cursors.end()) continue;
    // Casting a negative from_n directly would give a huge number that no cursor reaches, and the
    // pause would be missed. Taken as 0, it stops any snapshot that has a cursor for the device.
    const uint64_t from_n = pause.from_n < 0 ? 0 : static_cast<uint64_t>(pause.from_n);
    if (cursor->second >= from_n) return true;
  }
  return false;
}

// The live entries here that the snapshot would remove: those of a collection it brings in a
// newer incarnation that it does not carry itself. Device-only rows count for neither side.
Result<DroppedEntries> entries_the_snapshot_drops(Connection& conn, std::span<const Part> parts) {
  auto places = e2e_in_use(conn);
  if (!places) return fail(std::move(places.error()));
  // Carried entries are gathered apart and subtracted at the end, because an entry's put may come
  // after its collection's put or in a later part.
  std::set<std::string, std::less<>> carried;
  DroppedEntries dropped;
  for (const Part& part : parts) {
    for (const Op& op : part.ops) {
      const auto* put = std::get_if<SyncPut>(&op);
      if (!put || (put->table != "entry" && put->table != "collection")) continue;
      auto device_only = row_device_only(*places, put->table, put->key, &put->row);
      if (!device_only) return fail(std::move(device_only.error()));
      if (*device_only) continue;
      if (put->table == "entry") {
        carried.insert(put->key);
        continue;
      }
      auto local_created = row_created_hlc(conn, "collection", put->key);
      if (!local_created) return fail(std::move(local_created.error()));
      // Without a creation clock on both sides nothing shows a newer incarnation, so the
      // collection adds no drops. This also covers a collection that is not here.
      if (!*local_created || !put->fh) continue;
      const auto created = put->fh->find("_created");
      // Only a strictly later creation clock counts, so a snapshot of the same incarnation drops
      // nothing.
      if (created == put->fh->end() || !clock_later(created->second, **local_created)) continue;
      auto live = live_entries_of_collection(conn, put->key);
      if (!live) return fail(std::move(live.error()));
      // Keyed by entry id: an entry met twice counts once, under the collection met last.
      for (std::string& entry : *live) dropped.entries.insert_or_assign(std::move(entry), put->key);
    }
  }
  for (const std::string& entry : carried) dropped.entries.erase(entry);
  return dropped;
}

// The test goes one way: the pause may count entries that no longer drop, but one dropped entry it
// lacks means the person was not asked about it.
bool pause_counts_all(const HealPause& pause, const DroppedEntries& dropped) {
  for (const auto& [entry, collection] : dropped.entries) {
    if (!pause.counted.contains(entry)) return false;
  }
  return true;
}

EngineError refused_copy(std::string message, std::string_view fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::string(fix));
}

}  // namespace

SnapshotLineNumbers snapshot_line_numbers(const std::map<std::string, Cursor, std::less<>>& cursors) {
  SnapshotLineNumbers out;
  // Both maps sort alike, so each pair belongs at the end and the hint holds.
  for (const auto& [device, cursor] : cursors) out.emplace_hint(out.end(), device, cursor.n);
  return out;
}

Result<SnapshotVerdict> check_snapshot_load(PullApplyContext& context, std::vector<WholeEntry>& kept,
                                            std::string_view device, uint64_t seq, std::string_view hash,
                                            const SnapshotLineNumbers& cursors, std::span<const Part> parts) {
  return check_snapshot_load(context, kept, device, seq, hash, cursors, parts, context.writer->at);
}

Result<SnapshotVerdict> check_snapshot_load(PullApplyContext& context, std::vector<WholeEntry>& kept,
                                            std::string_view device, uint64_t seq, std::string_view hash,
                                            const SnapshotLineNumbers& cursors, std::span<const Part> parts,
                                            int64_t now_ms) {
  // The writer pointer is used unchecked, so the context must have one set.
  Writer& writer = *context.writer;
  Connection& conn = writer.connection();
  // A negative now is taken as 0. With now at 1,700,000,000,000 and 48 hours (172,800,000 ms) the
  // limit is 1,700,172,800,000.
  const int64_t limit_ms = (now_ms < 0 ? 0 : now_ms) + kFarClockMs;
  if (snapshot_from_future(parts, limit_ms)) return SnapshotVerdict::wait(kSnapshotFutureMessage);

  auto paused = snapshot_passes_a_pause(conn, cursors);
  if (!paused) return fail(std::move(paused.error()));
  if (*paused) return SnapshotVerdict::wait(kSnapshotDeletesMessage);

  auto dropped = entries_the_snapshot_drops(conn, parts);
  if (!dropped) return fail(std::move(dropped.error()));
  // Returning here leaves a stored heal pause untouched, even one of another heal.
  if (dropped->entries.empty()) return SnapshotVerdict::go();

  auto stored = heal_pause_get(conn);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored) {
    const HealPause& pause = **stored;
    if (pause.device == device && pause.seq == seq && pause.hash == hash && pause_counts_all(pause, *dropped)) {
      // The question is already stored and open, so this is a plain wait and no second pause is
      // proposed.
      if (!pause.answer) return SnapshotVerdict::wait(kSnapshotDeletesMessage);
      if (*pause.answer == AnswerChoice::Keep) {
        // The entries are read now, while they are still here. The walk goes over what drops now,
        // not over pause.counted, which may name entries already gone. An answer other than keep
        // skips this and the load simply goes on.
        for (const auto& [entry, collection] : dropped->entries) {
          auto whole = read_whole_entry(conn, entry);
          if (!whole) return fail(std::move(whole.error()));
          if (*whole) kept.push_back(std::move(**whole));
        }
      }
      return SnapshotVerdict::go();
    }
    // A pause of another heal (another maker or copy, or fewer entries) says nothing about this
    // one; the person is asked afresh when this one needs it.
    if (auto r = heal_pause_clear(conn); !r) return fail(std::move(r.error()));
  }

  auto verdict = mass_delete_check(writer, device, *dropped, now_ms);
  if (!verdict) return fail(std::move(verdict.error()));
  if (!verdict->mass_delete) {
    // Small drops are added to the maker's count, so that several of them in a row can add up to a
    // mass delete.
    if (auto r = add_recent_deletes(conn, device, dropped->entries.size(), now_ms); !r) return fail(std::move(r.error()));
    return SnapshotVerdict::go();
  }

  auto peer = sync_peer_get(conn, device);
  if (!peer) return fail(std::move(peer.error()));
  // The span starts one past the last line held from the maker, or at 1 when there is no row or
  // its n is not positive.
  const uint64_t from_n = *peer && (*peer)->n > 0 ? static_cast<uint64_t>((*peer)->n) + 1 : 1;
  const auto cursor = cursors.find(device);
  // to_n never falls below from_n. With the peer at 7, a cursor at 12 gives 8 to 12, and a cursor
  // at 5 or none gives 8 to 8.
  const uint64_t to_n = cursor != cursors.end() && cursor->second > from_n ? cursor->second : from_n;
  HealPause pause{.device = std::string(device),
                  .from_n = from_n,
                  .to_n = to_n,
                  .detail = std::move(verdict->detail),
                  .seq = seq,
                  .hash = std::string(hash),
                  .counted = {},
                  .answer = std::nullopt};
  for (const auto& [entry, collection] : dropped->entries) pause.counted.insert(pause.counted.end(), entry);
  return SnapshotVerdict::heal(kSnapshotDeletesMessage, std::move(pause));
}

Result<void> check_snapshot_chains(Connection& conn, std::string_view own_device,
                                   const std::map<std::string, Cursor, std::less<>>& cursors) {
  auto own = sync_peer_get(conn, own_device);
  if (!own) return fail(std::move(own.error()));
  // No row, or a negative n, counts as no lines made; a cursor at 0 still passes, since the test
  // below is strict.
  const uint64_t own_n = *own && (*own)->n > 0 ? static_cast<uint64_t>((*own)->n) : 0;
  if (const auto cursor = cursors.find(own_device); cursor != cursors.end() && cursor->second.n > own_n) {
    return fail(refused_copy("The copy from the box says this device wrote lines it never wrote.",
                             "Nothing was changed. A copied device must start with a new device id."));
  }
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  for (const auto& [device, cursor] : cursors) {
    // The loop includes this device's own cursor, so its hash is compared too when the numbers are
    // equal.
    auto peer = sync_peer_get(conn, device);
    if (!peer) return fail(std::move(peer.error()));
    // Hashes can be compared only at the same line number; a peer row at 5 says nothing about a
    // cursor at 6. The sign test comes before the cast.
    bool fork = *peer && (*peer)->n >= 0 && static_cast<uint64_t>((*peer)->n) == cursor.n && (*peer)->hash != cursor.hash;
    if (!fork) {
      auto held = inbox_line_get(conn, *side, device, cursor.n);
      if (!held) return fail(std::move(held.error()));
      if (*held) {
        auto line = parse_line_json(**held);
        // A held line that does not parse leaves fork false.
        fork = line && line->hash != cursor.hash;
      }
    }
    if (fork) {
      return fail(refused_copy(fmt::format("The copy from the box disagrees with the lines of device {} here (a fork).",
                                           device),
                               "Nothing was changed. This device tries again with a fresh copy."));
    }
  }
  return {};
}

}  // namespace tw::core::sync
