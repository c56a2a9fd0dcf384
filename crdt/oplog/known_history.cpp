#include "crdt/oplog/known_history.h"

#include <algorithm>
#include <unordered_map>

#include "crdt/op/op_compare.h"
#include "crdt/oplog/pending_changes.h"
#include "crdt/version/peer_counter_cache.h"

namespace vorn {

namespace {

// A change's dependencies as seen from `counter`: its own at its start, its previous unit after.
Frontiers deps_at(const Change& c, Counter counter) {
  return counter == c.id.counter ? c.deps : Frontiers(ID{c.id.peer, counter - 1});
}

// Where each peer ends once the batch's changes so far are taken in: the version's counter until
// a change of the batch extends it. The peer last extended is kept at hand, since a batch comes
// peer by peer and a change mostly depends on its own peer; it goes into the table only when
// another peer follows, so a batch of one peer (one delivery) fills no table.
class BatchEnds {
 public:
  explicit BatchEnds(const VersionVector& vv) : vv_(vv) {}
  Counter of(PeerID peer) const {
    if (has_last_ && last_peer_ == peer) return last_end_;
    auto it = ends_.find(peer);
    return it != ends_.end() ? it->second : vv_.counter_of(peer);
  }
  void set(PeerID peer, Counter end) {
    if (has_last_ && last_peer_ != peer) ends_[last_peer_] = last_end_;
    has_last_ = true;
    last_peer_ = peer;
    last_end_ = end;
  }

 private:
  const VersionVector& vv_;
  // Every peer extended before the last one; the last one's entry here, if any, is older.
  std::unordered_map<PeerID, Counter> ends_;
  bool has_last_ = false;
  PeerID last_peer_ = 0;
  Counter last_end_ = 0;
};

}  // namespace

std::vector<Change> retain_unknown_changes(std::vector<Change> changes, const VersionVector& vv) {
  // Compacted in place: a batch is large, and a second vector of it costs more than the check.
  std::size_t kept = 0;
  PeerCounterCache known_of;  // a batch comes peer by peer
  for (Change& c : changes) {
    const Counter known = known_of.of(vv, c.id.peer);
    if (c.id.counter < known) {
      if (change_end(c) <= known) continue;
      c = c.slice(known - c.id.counter, c.content_len());
    }
    if (&changes[kept] != &c) changes[kept] = std::move(c);
    ++kept;
  }
  changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(kept), changes.end());
  return changes;
}

namespace {

// Whether `c`, ending at `end`, continues its peer's counters where its dependencies are all
// present in the batch so far (which it then extends): a DecodeError when it skips counters.
// Changes built before a shallow root are passed over.
Status check_continues(VornDag& dag, bool shallow, BatchEnds& batch_end, const Change& c, Counter end) {
  const PeerID peer = c.id.peer;
  const Counter known = batch_end.of(peer);
  if (end <= known) return {};
  if (shallow) {
    auto before = dag.version_precedes_shallow_root(c.deps);
    if (!before) return fail(before.error());
    if (*before) return {};
  }
  for (const ID d : c.deps.heads()) {
    if (d.counter >= (d.peer == peer ? known : batch_end.of(d.peer))) return {};
  }
  if (c.id.counter > known) {
    return decode_error("Invalid change " + to_string(c.id) + ": its deps are present but " +
                        to_string(ID{peer, c.id.counter - 1}) + " is not, so it skips counters of its peer");
  }
  batch_end.set(peer, end);
  return {};
}

}  // namespace

Result<std::vector<Change>> check_known_history(OpLog& op_log, std::vector<Change> changes,
                                                const SharedArena& changes_arena, bool numbers_loose) {
  VornDag& dag = op_log.dag();
  const VersionVector& vv = dag.vv();
  const bool shallow = dag.shallow_root_vv().size() != 0;
  // One look over the batch: whether a change reaches past the version, and whether one starts
  // inside the held counters. Only such a change is compared with the history and cut, and a
  // delivery in causal order holds none: while none is met, the same look checks that the
  // changes continue their peers, keeping the first refusal for when the batch is not cut.
  bool reaches_past = false;
  bool overlaps = false;
  Status continues;
  {
    PeerCounterCache known_of;
    BatchEnds batch_end(vv);
    for (const Change& c : changes) {
      const Counter known = known_of.of(vv, c.id.peer);
      const Counter end = change_end(c);
      overlaps = overlaps || c.id.counter < known;
      reaches_past = reaches_past || end > known;
      if (!overlaps && continues) continues = check_continues(dag, shallow, batch_end, c, end);
    }
  }
  if (!reaches_past) return std::vector<Change>{};
  if (!overlaps) {
    if (!continues) return fail(std::move(continues.error()));
    return changes;
  }

  PeerCounterCache known_of;
  for (const Change& c : changes) {
    const PeerID peer = c.id.peer;
    const Counter start = c.id.counter;
    const Counter known = known_of.of(vv, peer);
    if (start >= known) continue;
    const Counter end = change_end(c);
    Counter cursor = std::max(start, dag.shallow_root_vv().get(peer).value_or(0));
    const Counter limit = std::min(known, end);
    while (cursor < limit) {
      auto held = op_log.change_store().get_change_with_ops(ID{peer, cursor}, op_log.arena());
      if (!held) break;  // unreadable history: recorded by the store, not held against the peer
      const Change& d = (*held->block->changes)[held->index];
      const Counter stop = std::min(change_end(d), limit);
      if (cursor >= stop) break;
      if (!(deps_at(c, cursor) == deps_at(d, cursor))) return fail(err::UsedOpID{ID{peer, cursor}});
      const auto differs = find_first_difference(changes_arena, op_log.arena(), numbers_loose, c, d, cursor, stop);
      if (differs) return fail(err::UsedOpID{ID{peer, *differs}});
      cursor = stop;
    }
  }
  changes = retain_unknown_changes(std::move(changes), vv);

  BatchEnds batch_end(vv);
  for (const Change& c : changes) {
    if (Status ok = check_continues(dag, shallow, batch_end, c, change_end(c)); !ok) return fail(std::move(ok.error()));
  }
  return changes;
}

}  // namespace vorn
