/*
 * Maintains the per-key sets of style operations: adds to them, intersects two collections,
 * compares them, and picks each key's winning operation. The comparisons go by lamport and peer,
 * not by pointer or style value.
 */
#include "crdt/text/style_op.h"

#include <algorithm>

namespace vorn {

void add_style(Styles& styles, const SharedStyleOp& op) { styles[op->key].insert(op); }

void intersect_styles(Styles& self, const Styles& other) {
  if (other.empty()) {
    self.clear();
    return;
  }
  // `erase` returns the next iterator, so the loop advances by hand and stays valid when a key is
  // removed.
  for (auto it = self.begin(); it != self.end();) {
    auto theirs = other.find(it->first);
    if (theirs == other.end()) {
      it = self.erase(it);
      continue;
    }
    StyleSet& set = it->second;
    for (auto op = set.begin(); op != set.end();) {
      op = theirs->second.contains(*op) ? std::next(op) : set.erase(op);
    }
    it = set.empty() ? self.erase(it) : std::next(it);
  }
}

bool same_styles(const Styles& a, const Styles& b) {
  if (a.size() != b.size()) return false;
  auto ia = a.begin();
  // Both maps are ordered by key, so equal collections match when walked in step.
  for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib) {
    if (!(ia->first == ib->first) || ia->second.size() != ib->second.size()) return false;
    StyleOpOrder less;
    // Neither op ordering before the other means the same lamport and peer.
    if (!std::equal(ia->second.begin(), ia->second.end(), ib->second.begin(),
                    [&](const SharedStyleOp& x, const SharedStyleOp& y) { return !less(x, y) && !less(y, x); })) {
      return false;
    }
  }
  return true;
}

StyleMeta style_meta_from_styles(const Styles& styles) {
  StyleMeta meta;
  for (const auto& [key, set] : styles) {
    // An empty set has no last element to dereference, so its key gets no entry.
    if (set.empty()) continue;
    const StyleOp& last = **set.rbegin();
    meta.emplace(key.str(), StyleMetaItem{last.lamport, last.peer, last.value});
  }
  return meta;
}

}  // namespace vorn
