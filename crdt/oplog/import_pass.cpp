#include "crdt/oplog/import_pass.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "crdt/oplog/op_log.h"
#include "crdt/oplog/pending_changes.h"

namespace vorn {

namespace {

void widen(VersionSpans& spans, PeerID peer, Counter start, Counter end) {
  auto [it, fresh] = spans.try_emplace(peer, start, end);
  if (fresh) return;
  it->second.first = std::min(it->second.first, start);
  it->second.second = std::max(it->second.second, end);
}

}  // namespace

void order_by_lamport(std::vector<Change>& changes) {
  const auto by_lamport = [](const Change& a, const Change& b) { return a.lamport < b.lamport; };
  if (std::is_sorted(changes.begin(), changes.end(), by_lamport)) return;
  // The order is worked out on small keys, the position breaking ties, and then each record is
  // moved once into its place.
  std::vector<std::pair<Lamport, std::size_t>> keys;
  keys.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) keys.emplace_back(changes[i].lamport, i);
  std::sort(keys.begin(), keys.end());
  std::vector<Change> ordered;
  ordered.reserve(changes.size());
  for (const auto& [lamport, at] : keys) ordered.push_back(std::move(changes[at]));
  changes = std::move(ordered);
}

Result<std::vector<Change>> decode_updates(OpLog& log, ByteSpan body) {
  // Every frame is checked before any block is decoded, so that a damaged frame is refused as
  // such whatever the blocks before it hold.
  ByteSpan frame;
  for (std::size_t pos = 0; pos < body.size();) {
    auto next = read_update_frame(body, pos, frame);
    if (!next) return fail(std::move(next.error()));
    pos = *next;
  }
  std::vector<Change> changes = log.take_batch_room();
  // Each block's changes are decoded straight into the one list; they keep nothing of the body.
  for (std::size_t pos = 0; pos < body.size();) {
    pos = *read_update_frame(body, pos, frame);
    auto appended = log.change_store().append_received_block(frame, log.dag().vv(), log.arena(), changes);
    if (!appended) return fail(std::move(appended.error()));
  }
  order_by_lamport(changes);
  return changes;
}

Result<std::vector<Change>> decode_changes_by_mode(OpLog& log, const ParsedExport& blob) {
  if (auto readable = check_body_readable(blob.mode); !readable) return fail(std::move(readable.error()));
  if (blob.mode == EncodeMode::FastUpdates) return decode_updates(log, blob.body);
  auto history = read_snapshot_history(Bytes::copy(blob.body));
  if (!history) return fail(std::move(history.error()));
  return decode_error("decode_oplog: a snapshot's history can only load an empty document");
}

Result<ImportOutcome> import_change_batch(OpLog& log, std::vector<Change> changes) {
  auto survey = log.survey_incoming_changes(changes, false);
  if (!survey) return fail(std::move(survey.error()));
  if (survey->any_before_shallow_root) return fail(err::ImportUpdatesThatDependsOnOutdatedVersion{});
  auto taken = take_change_batch(log, std::move(changes));
  if (!taken) return fail(std::move(taken.error()));
  return std::move(taken->outcome);
}

Result<BatchIntake> take_change_batch(OpLog& log, std::vector<Change> changes,
                                      std::shared_ptr<const VersionVector> before_now) {
  BatchIntake intake;
  // Changes built on history before the shallow root cannot be placed: they are left out and
  // reported, the others are taken.
  if (log.dag().shallow_root_vv().size() != 0) {
    std::vector<Change> placeable;
    placeable.reserve(changes.size());
    for (Change& c : changes) {
      if (change_end(c) > log.dag().vv().counter_of(c.id.peer)) {
        auto before = log.dag().version_precedes_shallow_root(c.deps);
        if (!before) return fail(before.error());
        if (*before) {
          intake.skipped_before_shallow_root = true;
          continue;
        }
      }
      placeable.push_back(std::move(c));
    }
    changes = std::move(placeable);
  }

  // Shared with the import record's when the caller opened one just before.
  const std::shared_ptr<const VersionVector> before_snapshot = before_now ? std::move(before_now) : log.version_snapshot();
  const VersionVector& before = *before_snapshot;
  // The changes set waiting: those still uncovered afterwards are reported. Nothing is listed
  // (or allocated) while every change applies.
  std::vector<IdSpan> filed;
  if (auto taken = log.import_changes(std::move(changes), log.arena(), &filed); !taken) return fail(std::move(taken.error()));

  const VersionVector& after = log.dag().vv();
  ImportOutcome& outcome = intake.outcome;
  for (const auto& [peer, end] : after.entries()) {
    const Counter start = before.counter_of(peer);
    if (end > start) outcome.imported.emplace(peer, std::pair<Counter, Counter>{start, end});
  }
  VersionSpans waiting;
  for (const IdSpan& span : filed) {
    const Counter start = span.counter.start, end = span.counter.end;
    const Counter known = after.counter_of(span.peer);
    if (known >= end) continue;
    // A change without operations that still waits is reported as the one counter it stands at.
    widen(waiting, span.peer, std::max(start, known), std::max(end, start + 1));
  }
  if (!waiting.empty()) outcome.pending = std::move(waiting);
  return intake;
}

Result<ImportOutcome> import_blob_as_updates(OpLog& log, const ParsedExport& blob) {
  auto changes = decode_changes_by_mode(log, blob);
  if (!changes) return fail(std::move(changes.error()));
  return import_change_batch(log, std::move(*changes));
}

}  // namespace vorn
