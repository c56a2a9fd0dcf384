/*
 * Folds two diffs of one kind into one, tells whether a diff is empty, and prints a diff as text.
 * All three branch on the variant's index, so the case numbers follow the order in which the
 * variant declares its alternatives, and a change of that order must be carried into each switch.
 * Folding edits the first diff in place and uses up the second; the other two only read.
 */
#include "crdt/state/event_diff.h"

#include <algorithm>
#include <vector>

#include "crdt/delta/delta_rope.h"

namespace vorn {

std::expected<EventDiff, EventDiff> EventDiff::compose(EventDiff first, EventDiff second) {
  // Nothing has been touched at this point, which is what lets the first diff go back unchanged.
  if (first.v_.index() != second.v_.index()) return std::unexpected(std::move(first));
  switch (first.v_.index()) {
    case 0: vorn::compose<ListPayload>(std::get<0>(first.v_), std::get<0>(second.v_)); break;
    case 1: vorn::compose<TextPayload>(std::get<1>(first.v_), std::get<1>(second.v_)); break;
    case 2: std::get<2>(first.v_).compose(std::get<2>(second.v_)); break;
    case 3: {
      auto& items = std::get<3>(first.v_).diff;
      auto& more = std::get<3>(second.v_).diff;
      // Tree items are appended as they are, without merging two that name one node, so a reader
      // must apply them in order.
      items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      break;
    }
    case 4: std::get<4>(first.v_) += std::get<4>(second.v_); break;
    // Two Unknown diffs have equal indices and pass the test above; they are refused here.
    default: return std::unexpected(std::move(first));
  }
  return first;
}

bool EventDiff::is_empty() const {
  switch (v_.index()) {
    case 0: return std::get<0>(v_).is_empty();
    case 1: return std::get<1>(v_).is_empty();
    case 2: return std::get<2>(v_).updated.empty();
    case 3: return std::get<3>(v_).diff.empty();
    // Negative zero compares equal to 0.0 and is empty too, while a NaN is not.
    case 4: return std::get<4>(v_) == 0.0;
    default: return true;
  }
}

namespace {

// Items as "r3" (retain), "+<inserted>" and "d2" (delete), separated by spaces; `inserted`
// prints what a replacement brings in.
template <class P, class F>
std::string delta_text(const DeltaRopeOf<P>& rope, F inserted) {
  std::string out;
  // The tag and the rest are appended apart: g++ 12 warns falsely (-Wrestrict) on a string
  // literal added in front of a temporary string once the walk below is inlined.
  auto put = [&](char tag, const std::string& rest) {
    if (!out.empty()) out += ' ';
    out += tag;
    out += rest;
  };
  rope.for_each([&](LeafIndex, const DeltaItem<P>& item) {
    if (item.is_retain()) {
      put('r', std::to_string(item.as_retain().len));
      return;
    }
    const auto& r = item.as_replace();
    // One replacement can print two parts, the insertion first: "ab" put in with one unit deleted
    // gives +"ab" d1. One that does neither prints nothing.
    if (P::units(r.value) > 0) put('+', inserted(r.value));
    if (r.del > 0) put('d', std::to_string(r.del));
  });
  return out;
}

const char* action_name(TreeDiffItem::Action a) {
  switch (a) {
    case TreeDiffItem::Action::Create: return "Create";
    case TreeDiffItem::Action::Move: return "Move";
    case TreeDiffItem::Action::Delete: return "Delete";
  }
  return "?";
}

}  // namespace

std::string debug_text(const EventDiff& diff) {
  const auto& v = diff.variant();
  switch (v.index()) {
    case 0:
      return "List(" + delta_text<ListPayload>(std::get<0>(v), [](const std::vector<VornValue>& values) {
               std::string s = "[";
               for (std::size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + debug_text(values[i]);
               return s + "]";
             }) + ")";
    case 1:
      return "Text(" + delta_text<TextPayload>(std::get<1>(v), [](const StringSlice& s) {
               return quoted(s.text());
             }) + ")";
    case 2: {
      // Keys in byte order, so the text does not depend on the hash map's order.
      std::vector<const std::pair<const std::string, std::optional<MapValue>>*> entries;
      // Pointers save copying the entries and stay valid because the map is not changed while they
      // are in use.
      for (const auto& e : std::get<2>(v).updated) entries.push_back(&e);
      std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
      std::string s;
      for (const auto* e : entries) {
        if (!s.empty()) s += ", ";
        s += quoted(e->first) + ": ";
        // There are two levels of absence: no entry at all prints "removed", an entry that holds
        // no value prints "deleted".
        if (!e->second) s += "removed";
        else if (!e->second->value) s += "deleted";
        else s += debug_text(*e->second->value);
      }
      return "Map({" + s + "})";
    }
    case 3: {
      std::string s;
      for (const TreeDiffItem& item : std::get<3>(v).diff) {
        if (!s.empty()) s += ", ";
        s += std::string(action_name(item.action)) + " " + debug_text(item.target);
      }
      return "Tree([" + s + "])";
    }
    case 4: return "Counter(" + float_debug_text(std::get<4>(v)) + ")";
    default: return "Unknown";
  }
}

}  // namespace vorn
