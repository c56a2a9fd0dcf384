// The diffs that the diff calculation hands to container states: one record per container kind,
// all in the internal form (list positions in op indices, element and node ids as the history
// knows them). The states check and apply these; the events they give back are their own.
// `DiffApplyMode` travels with every batch and decides how conflicts are settled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/delta/map_delta.h"

namespace vorn {

enum class DiffApplyMode : std::uint8_t { Checkout = 0, Import = 1, ImportGreaterUpdates = 2, Linear = 3 };

struct IdLpHash {
  std::size_t operator()(const IdLp& id) const noexcept {
    return static_cast<std::size_t>(id.peer * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(id.lamport) << 1));
  }
};

// One item of a list diff: retain or delete `len` items, or insert `values`, the first carrying
// `id` and the next ones counter + i and lamport + i.
struct ListDiffItem {
  enum class Kind : std::uint8_t { Retain, Insert, Delete };
  Kind kind = Kind::Retain;
  std::uint64_t len = 0;  // Retain, Delete
  std::vector<VornValue> values;
  IdFull id;

  static ListDiffItem retain(std::uint64_t n) { return {Kind::Retain, n, {}, {}}; }
  static ListDiffItem remove(std::uint64_t n) { return {Kind::Delete, n, {}, {}}; }
  static ListDiffItem insert(std::vector<VornValue> values, IdFull id) { return {Kind::Insert, 0, std::move(values), id}; }
};
struct ListDiff {
  std::vector<ListDiffItem> items;
};

// A movable list's slot list in op indices, and what changes for each element.
struct SlotDiffItem {
  enum class Kind : std::uint8_t { Retain, Insert, Delete };
  Kind kind = Kind::Retain;
  std::uint64_t len = 0;     // Retain, Delete
  std::vector<IdFull> ids;  // Insert: one new slot per id
};
struct ElementDelta {
  std::optional<IdLp> pos;
  VornValue value;
  bool value_updated = false;
  std::optional<IdLp> value_id;  // present when the entry carries a value
};
struct MovableListInnerDelta {
  std::vector<SlotDiffItem> list;
  std::unordered_map<IdLp, ElementDelta, IdLpHash> elements;
};

// Where a tree node hangs.
struct TreeParent {
  enum class Kind : std::uint8_t { Node, Root, Deleted, Unexist };
  Kind kind = Kind::Root;
  TreeID id;  // Node only

  static TreeParent node(TreeID id) { return {Kind::Node, id}; }
  static TreeParent root() { return {Kind::Root, {}}; }
  static TreeParent deleted() { return {Kind::Deleted, {}}; }
  friend bool operator==(const TreeParent& a, const TreeParent& b) {
    return a.kind == b.kind && (a.kind != Kind::Node || a.id == b.id);
  }
};

// Node(TreeID { peer: 1, counter: 2 }), Root, Deleted or Unexist.
std::string debug_text(const TreeParent& p);

using FractionalIndex = std::shared_ptr<const std::vector<std::uint8_t>>;

struct TreeDeltaItem {
  enum class Action : std::uint8_t { Create, UnCreate, Move, Delete, MoveInDelete };
  TreeID target;
  Action action = Action::Create;
  TreeParent parent;
  FractionalIndex position;  // always present for Create and Move
  IdFull last_effective_move_op_id;
};
struct TreeDelta {
  std::vector<TreeDeltaItem> diff;
};

struct CounterDiff {
  double increment = 0;
};
struct UnknownDiff {};

// A diff that does not fit its state, as an error that says where it was raised.
inline std::unexpected<VornError> located_error(std::string message,
                                                std::source_location at = std::source_location::current()) {
  return fail(VornError::unknown(error_text_with_location(message, {at.file_name(), at.line(), at.column()})));
}

// Where a retain, insert or delete of `items` first reaches past a sequence of `len` items, as
// "<what> retains 5 items but state only has 3" and its two siblings; nothing when all fit.
template <class Item, class InsertLen>
std::optional<std::string> diff_reach_fault(std::string_view what, std::uint64_t len, const std::vector<Item>& items,
                                            InsertLen insert_len) {
  std::uint64_t index = 0;
  const std::string have = " but state only has ";
  for (const Item& item : items) {
    switch (item.kind) {
      case Item::Kind::Retain:
        index += item.len;
        if (index > len)
          return std::string(what) + " retains " + std::to_string(index) + " items" + have + std::to_string(len);
        break;
      case Item::Kind::Insert:
        if (index > len) return std::string(what) + " inserts at " + std::to_string(index) + have + std::to_string(len);
        index += insert_len(item);
        len += insert_len(item);
        break;
      case Item::Kind::Delete:
        // Written so that a huge count cannot wrap around the sum.
        if (item.len > len || index > len - item.len)
          return std::string(what) + " deletes " + std::to_string(item.len) + " at " + std::to_string(index) + have +
                 std::to_string(len);
        len -= item.len;
        break;
    }
  }
  return std::nullopt;
}

using InternalDiff = std::variant<ListDiff, MovableListInnerDelta, MapDelta, TreeDelta, CounterDiff, UnknownDiff>;

}  // namespace vorn
