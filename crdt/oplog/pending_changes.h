// Changes that arrived before the history they depend on. Each waits under the first id it
// misses; when an import makes ids known, the changes waiting at or below them are taken out,
// checked again, and either applied or filed under their next missing id. Nothing bounds how
// many wait: peers send in any order, and what waits is bounded by what was received.
#pragma once

#include <cstddef>
#include <map>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crdt/change/change.h"
#include "crdt/version/version_vector.h"

namespace vorn {

// One past the change's last counter, held at the largest counter when the sum would pass it.
Counter change_end(const Change& change);

// Where a change stands against the history held: wholly held, applicable now, or waiting for
// the id it names.
struct PendingCovered {};
// Applicable now; `known` is where the version ends for the change's peer, read by the check,
// and `end` is the change's `change_end`, so that applying it need not sum its length again.
struct PendingReady {
  Counter known = 0;
  Counter end = 0;
};
struct PendingMissing {
  ID dep;
};
using PendingState = std::variant<PendingCovered, PendingReady, PendingMissing>;

// By the version alone: a change that starts past its peer's known end misses its predecessor;
// otherwise the first dependency the version does not hold is missing.
PendingState check_pending_state(const VersionVector& vv, const Change& change);

// What one waiting key looked like before an import first touched it, so that a failed import can
// put it back: its changes, no key at all, or the first `n` changes of what it holds now.
struct PendingKeyAbsent {};
struct PendingKeyLength {
  std::size_t n = 0;
};
using PendingKeyBackup = std::variant<std::vector<Change>, PendingKeyAbsent, PendingKeyLength>;
using PendingBackup = std::map<ID, PendingKeyBackup>;

class PendingChanges {
 public:
  bool empty() const { return waiting_ == 0; }
  std::size_t size() const { return waiting_; }
  // Files `change` to wait for `dep`, after what already waits there.
  void file(const ID& dep, Change&& change);
  // Takes out every list waiting on `peer` at a counter at or below `counter`, lowest first.
  // With a backup, a key emptied here saves its earlier state the first time it is touched.
  using Released = std::vector<std::pair<ID, std::vector<Change>>>;
  Released take_up_to(PeerID peer, Counter counter, PendingBackup* backup);
  // The same, appended to `out` (whose room a caller may reuse from one release to the next).
  void take_up_to(PeerID peer, Counter counter, PendingBackup* backup, Released& out);
  // Before filing under `dep` during an import: notes how many changes waited there.
  void note_before_filing(const ID& dep, PendingBackup& backup) const;
  // Puts back what a failed import changed.
  void restore(PendingBackup backup);
  // Every waiting change, by peer and key.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [peer, keys] : by_peer_)
      for (const auto& [counter, list] : keys)
        for (const Change& c : list) f(c);
  }
  // Whether `pred` holds for a waiting change, visited as `for_each` does, stopping at the first.
  template <class F>
  bool any_change(F&& pred) const {
    for (const auto& [peer, keys] : by_peer_)
      for (const auto& [counter, list] : keys)
        for (const Change& c : list)
          if (pred(c)) return true;
    return false;
  }

 private:
  // A peer's table stays when its last key is taken: peers that send out of order mostly do so
  // again, and the table would be made anew for each change that waits.
  std::unordered_map<PeerID, std::map<Counter, std::vector<Change>>> by_peer_;
  std::size_t waiting_ = 0;  // changes in all tables
};

}  // namespace vorn
