// A style laid over a range of text, and the sets of styles a range carries. One `StyleOp` is
// shared by its two anchors in the rope, by the style ranges and by the operation that made it;
// it never changes once made. `Styles` maps a style key to the ops of that key covering a range,
// ordered by (lamport, peer); `StyleMeta` is the winner of each key, as events report it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/text/configure.h"

namespace vorn {

struct StyleOp {
  Lamport lamport = 0;
  PeerID peer = 0;
  Counter cnt = 0;
  InternalString key;
  VornValue value;
  TextStyleInfo info;

  // The id of the start anchor; the end anchor's is one counter above it.
  ID id() const { return {peer, cnt}; }
  // Null or false remove a style rather than apply it: new text never slips inside one.
  bool is_removal() const {
    return value.is(VornValue::Kind::Null) || (value.is(VornValue::Kind::Bool) && !value.as_bool());
  }
};

using SharedStyleOp = std::shared_ptr<const StyleOp>;

// Two ops are the same entry when lamport and peer agree.
struct StyleOpOrder {
  bool operator()(const SharedStyleOp& a, const SharedStyleOp& b) const {
    if (a->lamport != b->lamport) return a->lamport < b->lamport;
    return a->peer < b->peer;
  }
};

using StyleSet = std::set<SharedStyleOp, StyleOpOrder>;
using Styles = std::map<InternalString, StyleSet>;

// Adds an op under its key; an op already there (same lamport and peer) leaves the set as is.
void add_style(Styles& styles, const SharedStyleOp& op);

// Keeps in `self` only the keys `other` has too, and under each only the ops `other` holds for
// it; keys left without ops go. The result does not depend on which side is `self`.
void intersect_styles(Styles& self, const Styles& other);

bool same_styles(const Styles& a, const Styles& b);

struct StyleMetaItem {
  Lamport lamport = 0;
  PeerID peer = 0;
  VornValue value;
  friend bool operator==(const StyleMetaItem&, const StyleMetaItem&) = default;
};

// One winner per key, ordered by key for a stable printed and compared form.
using StyleMeta = std::map<std::string, StyleMetaItem>;

// For every key, the last op of its set (greatest lamport, then greatest peer).
StyleMeta style_meta_from_styles(const Styles& styles);

}  // namespace vorn
