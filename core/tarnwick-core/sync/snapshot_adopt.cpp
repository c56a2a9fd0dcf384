#include "core/tarnwick-core/sync/snapshot_adopt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/synced_op.h"
#include "core/tarnwick-core/sync/file_seal.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The writer's current clock becomes the newest remote clock when that is later, so that this
// device's next edits win the field merges against the rows just laid in. The last clock rises
// with it, so later commands of the group never go back below the marker line.
void raise_writer_clock(PullApplyContext& context) {
  Writer& writer = *context.writer;
  const std::string& newest = context.newest_remote_clock ? *context.newest_remote_clock : std::string();
  if (clock_later(newest, writer.hlc)) writer.hlc = newest;
  if (clock_later(writer.hlc, writer.last_hlc)) writer.last_hlc = writer.hlc;
}

Result<void> write_marker_line(Writer& writer) { return write_log_op(writer, sync_placeholder_command()); }

void count_outcome(PullApplyContext& context, bool changed) {
  if (changed) {
    ++context.report->changed_ops;
  } else {
    ++context.report->unchanged_ops;
  }
}

// The table and key an op names, for the message that refuses a join.
std::pair<std::string_view, std::string_view> op_table_and_key(const Op& op) {
  if (const auto* put = std::get_if<SyncPut>(&op)) return {put->table, put->key};
  if (const auto* del = std::get_if<SyncDel>(&op)) return {del->table, del->key};
  if (const auto* doc = std::get_if<SyncDoc>(&op)) return {"document", doc->key};
  return {"", ""};
}

EngineError join_refusal(const Op& op, const EngineError& cause) {
  const auto [table, key] = op_table_and_key(op);
  return EngineError::make(
      ErrorCode::Refused,
      fmt::format("The snapshot was not loaded: this device's app refuses the {} row {}: {}", table, key, cause.message),
      "Nothing was changed on this device. Update the app on both devices, or fix that row on the device that made "
      "the snapshot, then join again.");
}

// How the commands of a batch of ops end.
enum class BatchKind {
  // Joining and parts opened only now: no inverses (the rows came from other devices and are
  // not this device's to undo), and the clock raised however far ahead the rows are, since this
  // device's later edits must not lose to them.
  Adopted,
  // A load: undoable commands, each logged by log_synced_batch.
  Loaded,
};

// The ops as commands of at most kSnapshotBatchOps each; pointers, so that a load's filtered
// list of a whole account copies no op. `refuse` turns a failing op's error into the caller's.
template <class Refuse>
Result<void> apply_in_batches(PullApplyContext& context, std::span<const Op* const> ops, BatchKind kind,
                              Refuse refuse) {
  Writer& writer = *context.writer;
  for (size_t start = 0; start < ops.size(); start += kSnapshotBatchOps) {
    const auto batch = ops.subspan(start, std::min(kSnapshotBatchOps, ops.size() - start));
    writer.next_command();
    if (kind == BatchKind::Adopted) writer.no_inverse = true;
    bool changed = false;
    for (const Op* op : batch) {
      auto applied = apply_synced_op(context, *op, "");
      if (!applied) return fail(refuse(*op, std::move(applied.error())));
      count_outcome(context, *applied);
      changed = changed || *applied;
    }
    if (kind == BatchKind::Loaded) {
      if (auto r = log_synced_batch(context, changed); !r) return r;
      continue;
    }
    if (!changed) continue;
    raise_writer_clock(context);
    if (auto r = write_marker_line(writer); !r) return r;
  }
  return {};
}

EngineError error_as_it_is(const Op&, EngineError cause) { return cause; }

std::vector<const Op*> op_pointers(std::span<const Op> ops) {
  std::vector<const Op*> out;
  out.reserve(ops.size());
  for (const Op& op : ops) out.push_back(&op);
  return out;
}

// A body that a snapshot holds lives at the snapshot's position, whatever removal of it the same
// snapshot names: the device that made it made the body again after that removal and kept no
// record of sending it, so it names no incarnation. Such a body is taken under the removal's
// clock, the incarnation that device's own sends of it name, instead of being dropped as the body
// the removal ended. On a join every removal held here came with the snapshot (plain, or in a
// part). `renamed` holds the changed copies the pointers then point at.
Result<void> take_bodies_made_again(Connection& conn, std::vector<const Op*>& ops, std::vector<Op>& renamed) {
  std::vector<std::pair<size_t, std::string>> later;  // the op's place, its removal's clock
  for (size_t i = 0; i < ops.size(); ++i) {
    const auto* doc = std::get_if<SyncDoc>(ops[i]);
    if (doc == nullptr) continue;
    auto removal = sync_tomb_hlc(conn, "document", doc->key);
    if (!removal) return fail(std::move(removal.error()));
    if (*removal && **removal > doc->inc) later.emplace_back(i, std::move(**removal));
  }
  // Every copy is made before any pointer to one is taken: the pointers into `renamed` must not move.
  renamed.reserve(later.size());
  for (auto& [at, clock] : later) {
    SyncDoc doc = std::get<SyncDoc>(*ops[at]);
    doc.inc = std::move(clock);
    renamed.emplace_back(std::move(doc));
  }
  for (size_t k = 0; k < later.size(); ++k) ops[later[k].first] = &renamed[k];
  return {};
}

}  // namespace

Result<void> log_synced_batch(PullApplyContext& context, bool changed) {
  if (!changed) return {};
  Writer& writer = *context.writer;
  // A loaded copy whose clocks run far ahead changes rows but must not drag this device's clock
  // along: its own later lines would then wait at every other device.
  const bool far = context.newest_remote_clock && clock_ahead(*context.newest_remote_clock, writer.at + kFarClockMs);
  if (!far) raise_writer_clock(context);
  return write_marker_line(writer);
}

Result<void> adopt_snapshot_on_join(PullApplyContext& context, const SnapshotBody& body) {
  Writer& writer = *context.writer;
  const std::string group = writer.group_id;
  std::vector<const Op*> ops = op_pointers(body.ops);
  std::vector<Op> renamed;
  if (auto r = take_bodies_made_again(writer.connection(), ops, renamed); !r) return r;
  auto applied = apply_in_batches(context, ops, BatchKind::Adopted,
                                  [](const Op& op, EngineError cause) { return join_refusal(op, cause); });
  if (!applied) return applied;
  // The batches' own lines would let the person undo the account they just joined; the group
  // keeps one marker line that says the rows came from the account.
  auto deleted = delete_log_lines_where(writer.connection(), LogLineFilter::Group, group);
  if (!deleted) return fail(std::move(deleted.error()));
  writer.next_command();
  raise_writer_clock(context);
  if (auto r = write_marker_line(writer); !r) return r;
  context.report->lines_applied = 1;
  return {};
}

Result<void> load_snapshot_rows(PullApplyContext& context, std::span<const Op> ops, std::span<const Tomb> tombs) {
  Writer& writer = *context.writer;
  auto places = e2e_in_use(writer.connection());
  if (!places) return fail(std::move(places.error()));

  std::vector<const Tomb*> kept_tombs;
  kept_tombs.reserve(tombs.size());
  for (const Tomb& tomb : tombs) {
    auto here = row_device_only(*places, tomb.table, tomb.key);
    if (!here) return fail(std::move(here.error()));
    if (!*here) kept_tombs.push_back(&tomb);
  }
  std::vector<const Op*> kept_ops;
  kept_ops.reserve(ops.size());
  for (const Op& op : ops) {
    Result<bool> here = false;
    if (const auto* put = std::get_if<SyncPut>(&op)) {
      here = row_device_only(*places, put->table, put->key, &put->row);
    } else if (const auto* del = std::get_if<SyncDel>(&op)) {
      here = row_device_only(*places, del->table, del->key);
    } else if (const auto* doc = std::get_if<SyncDoc>(&op)) {
      here = row_device_only(*places, "document", doc->key);
    } else {
      continue;  // answers and peer ids are the chain's business, not rows
    }
    if (!here) return fail(std::move(here.error()));
    if (!*here) kept_ops.push_back(&op);
  }

  writer.next_command();
  bool removed = false;
  for (const Tomb* tomb : kept_tombs) {
    auto applied = apply_remote_delete(context, tomb->table, tomb->key, tomb->hlc);
    if (!applied) return fail(std::move(applied.error()));
    count_outcome(context, *applied);
    removed = removed || *applied;
  }
  if (auto r = log_synced_batch(context, removed); !r) return r;

  return apply_in_batches(context, kept_ops, BatchKind::Loaded, error_as_it_is);
}

Result<void> adopt_snapshot_parts(PullApplyContext& context, std::span<const Part> parts) {
  Connection& conn = context.writer->connection();
  for (const Part& part : parts) {
    if (auto r = take_in_file_seals(conn, part.ops); !r) return r;
    for (const Tomb& tomb : part.tombs) {
      if (auto r = add_e2e_tomb(conn, tomb.table, tomb.key); !r) return r;
    }
    if (auto r = load_snapshot_rows(context, part.ops, part.tombs); !r) return r;
  }
  return {};
}

Result<void> adopt_opened_parts(PullApplyContext& context, std::span<const Part> parts) {
  Connection& conn = context.writer->connection();
  for (const Part& part : parts) {
    if (auto r = take_in_file_seals(conn, part.ops); !r) return r;
    // Recorded only: rows laid in since the part was sealed may be newer than its removals, and
    // the tombstone alone keeps an older row from coming back.
    for (const Tomb& tomb : part.tombs) {
      if (auto r = sync_tomb_put(conn, tomb.table, tomb.key, tomb.hlc); !r) return r;
      if (auto r = add_e2e_tomb(conn, tomb.table, tomb.key); !r) return r;
    }
    std::vector<const Op*> ops = op_pointers(part.ops);
    std::vector<Op> renamed;
    if (auto r = take_bodies_made_again(conn, ops, renamed); !r) return r;
    auto applied = apply_in_batches(context, ops, BatchKind::Adopted, error_as_it_is);
    if (!applied) return applied;
  }
  return {};
}

Result<void> take_snapshot_positions(Connection& conn, const SnapshotBody& body) {
  for (const auto& [device, peers] : body.peers) {
    for (const std::string& peer : peers) {
      if (auto r = sync_own_peer_add(conn, device, peer, true); !r) return r;
    }
  }
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  const std::string clear_inbox = fmt::format("DELETE FROM {}.sync_inbox WHERE device = ?1 AND n <= ?2", *side);
  for (const auto& [device, cursor] : body.cursors) {
    auto peer = sync_peer_get(conn, device);
    if (!peer) return fail(std::move(peer.error()));
    const uint64_t held = *peer && (*peer)->n > 0 ? static_cast<uint64_t>((*peer)->n) : 0;
    // Stored numbers are signed: a cursor beyond them names no line this device could hold.
    const uint64_t upto = std::min<uint64_t>(std::max(held, cursor.n), INT64_MAX);
    if (held < cursor.n) {
      if (auto r = sync_peer_set(conn, device, static_cast<int64_t>(upto), cursor.hash); !r) return r;
    }
    if (auto r = execute_cached(conn, clear_inbox, {device, static_cast<int64_t>(upto)}); !r) return r;
  }
  auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
  if (!pulled) return fail(std::move(pulled.error()));
  if (*pulled < body.seq) {
    if (auto r = sync_state_set(conn, SyncStateKey::kPulled, std::to_string(body.seq)); !r) return r;
  }
  return {};
}

}  // namespace tw::core::sync
