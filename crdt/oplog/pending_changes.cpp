/*
 * Decides whether a change can be applied, and keeps those that must wait in one table per peer,
 * ordered by the counter of the id they wait for. During an import a key is to be noted before a
 * change is filed under it, and is saved when it is taken; the first record of a key stands for
 * its state before the import. Restoring rebuilds the tables from those records.
 */
#include "crdt/oplog/pending_changes.h"

#include <algorithm>
#include <limits>

#include "crdt/common/fault.h"

namespace vorn {

Counter change_end(const Change& change) {
  const std::int64_t end = std::int64_t{change.id.counter} + change.content_len();
  return static_cast<Counter>(std::min<std::int64_t>(end, std::numeric_limits<Counter>::max()));
}

PendingState check_pending_state(const VersionVector& vv, const Change& change) {
  const Counter known = vv.counter_of(change.id.peer);
  const Counter end = change_end(change);
  // Coverage is tested first, so a wholly held change never waits for a dependency. With 5 ops
  // known and all dependencies held, a change over [3, 8) is ready with known 5 and end 8; one
  // starting at 6 misses id 5.
  if (known >= end) return PendingCovered{};
  if (known < change.id.counter) return PendingMissing{ID{change.id.peer, change.id.counter - 1}};
  for (const ID dep : change.deps.heads()) {
    if (dep.counter < 0) continue;
    const Counter held = dep.peer == change.id.peer ? known : vv.counter_of(dep.peer);
    // `held` is an exclusive end: a version ending at 4 holds counters 0 to 3, so a dependency on
    // 4 is missing.
    if (held <= dep.counter) return PendingMissing{dep};
  }
  return PendingReady{known, end};
}

void PendingChanges::file(const ID& dep, Change&& change) {
  by_peer_[dep.peer][dep.counter].push_back(std::move(change));
  ++waiting_;
}

void PendingChanges::note_before_filing(const ID& dep, PendingBackup& backup) const {
  if (backup.contains(dep)) return;
  // A count is enough because filing appends: what waited here before stays at the front of the
  // list.
  std::size_t n = 0;
  if (auto p = by_peer_.find(dep.peer); p != by_peer_.end()) {
    if (auto k = p->second.find(dep.counter); k != p->second.end()) n = k->second.size();
  }
  if (n == 0) backup.emplace(dep, PendingKeyAbsent{});
  else backup.emplace(dep, PendingKeyLength{n});
}

PendingChanges::Released PendingChanges::take_up_to(PeerID peer, Counter counter, PendingBackup* backup) {
  Released out;
  take_up_to(peer, counter, backup, out);
  return out;
}

void PendingChanges::take_up_to(PeerID peer, Counter counter, PendingBackup* backup, Released& out) {
  if (waiting_ == 0) return;
  auto p = by_peer_.find(peer);
  if (p == by_peer_.end()) return;
  auto& keys = p->second;
  while (!keys.empty() && keys.begin()->first <= counter) {
    auto node = keys.extract(keys.begin());
    const ID key{peer, node.key()};
    std::vector<Change>& list = node.mapped();
    if (backup) {
      auto [slot, fresh] = backup->try_emplace(key, list);
      if (!fresh) {
        // The list may have grown since it was noted, so only its first `n` changes are saved:
        // with 2 noted and 3 present, the third is left out.
        if (const auto* len = std::get_if<PendingKeyLength>(&slot->second)) {
          check(len->n <= list.size(), "a pending key keeps at least the changes it held before the import");
          slot->second = std::vector<Change>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(len->n));
        }
      }
    }
    // Counted before the move below, which empties the list.
    waiting_ -= list.size();
    out.emplace_back(key, std::move(list));
  }
}

void PendingChanges::restore(PendingBackup backup) {
  for (auto& [key, saved] : backup) {
    auto& keys = by_peer_[key.peer];
    if (auto* list = std::get_if<std::vector<Change>>(&saved)) {
      if (list->empty()) keys.erase(key.counter);
      else keys[key.counter] = std::move(*list);
    } else if (std::holds_alternative<PendingKeyAbsent>(saved)) {
      keys.erase(key.counter);
    } else {
      const std::size_t n = std::get<PendingKeyLength>(saved).n;
      if (auto k = keys.find(key.counter); k != keys.end() && k->second.size() > n) k->second.resize(n);
    }
    if (keys.empty()) by_peer_.erase(key.peer);
  }
  // The steps above leave the count alone, so it is taken afresh from the tables.
  waiting_ = 0;
  for (const auto& [peer, keys] : by_peer_)
    for (const auto& [counter, list] : keys) waiting_ += list.size();
}

}  // namespace vorn
