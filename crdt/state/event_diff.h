// The diff one container reports in an event. When a batch holds several diffs of one container,
// the event builder folds them with `compose`: two diffs of the same kind become one whose effect
// is applying the first and then the second. Diffs of different kinds, or an Unknown one, do not
// fold; the first comes back unchanged so the builder can keep it as it was.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "crdt/btree/instances.h"
#include "crdt/delta/map_delta.h"
#include "crdt/state/tree_state.h"

namespace vorn {

class EventDiff {
 public:
  // In this order: List, Text, Map, Tree, Counter, Unknown.
  using Variant = std::variant<ListDeltaRope, TextDeltaRope, MapDelta, TreeDiff, double, UnknownDiff>;

  EventDiff() : v_(UnknownDiff{}) {}
  static EventDiff list(ListDeltaRope d) { return EventDiff(Variant(std::in_place_index<0>, std::move(d))); }
  static EventDiff text(TextDeltaRope d) { return EventDiff(Variant(std::in_place_index<1>, std::move(d))); }
  static EventDiff map(MapDelta d) { return EventDiff(Variant(std::in_place_index<2>, std::move(d))); }
  static EventDiff tree(TreeDiff d) { return EventDiff(Variant(std::in_place_index<3>, std::move(d))); }
  static EventDiff counter(double inc) { return EventDiff(Variant(std::in_place_index<4>, inc)); }
  static EventDiff unknown() { return EventDiff(); }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  // `first` then `second` as one diff; when the pair does not fold, `first` unchanged as the error.
  static std::expected<EventDiff, EventDiff> compose(EventDiff first, EventDiff second);

  // Whether applying the diff changes nothing worth reporting; an Unknown diff always is.
  bool is_empty() const;

 private:
  explicit EventDiff(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// "List(...)", "Text(...)", "Map(...)", "Tree(...)", "Counter(1.5)" or "Unknown".
std::string debug_text(const EventDiff& diff);

}  // namespace vorn
