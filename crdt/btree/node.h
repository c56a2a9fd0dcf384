// The records of a balanced sequence tree: node handles, child entries, nodes and cursors.
//
// Nodes name each other by arena handles only. An internal node holds up to `kMaxChildren`
// child entries inline; each entry carries the cache (aggregate) of everything beneath it, so a
// descent reads all children's caches without visiting them. Leaves hold one element each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "crdt/btree/arena.h"
#include "crdt/common/fault.h"

namespace vorn {

inline constexpr std::size_t kMaxChildren = 12;
inline constexpr std::size_t kMinChildren = 6;
inline constexpr std::size_t kBuildFill = 10;
inline constexpr std::size_t kPathCapacity = 10;
inline constexpr std::uint8_t kUnplacedSlot = 255;

struct NodeIndex {
  enum class Kind : std::uint8_t { Leaf = 0, Internal = 1 };
  Kind kind = Kind::Internal;
  Index index;

  static NodeIndex leaf(Index i) { return {Kind::Leaf, i}; }
  static NodeIndex internal(Index i) { return {Kind::Internal, i}; }
  bool is_leaf() const { return kind == Kind::Leaf; }
  bool is_internal() const { return kind == Kind::Internal; }
  Index unwrap_leaf() const {
    if (!is_leaf()) fault("unwrap_leaf on internal node");
    return index;
  }
  Index unwrap_internal() const {
    if (!is_internal()) fault("unwrap_internal on leaf node");
    return index;
  }
  friend bool operator==(const NodeIndex&, const NodeIndex&) = default;
};

struct LeafIndex {
  Index index;
  friend bool operator==(const LeafIndex&, const LeafIndex&) = default;
};

std::string debug_text(const NodeIndex& node);
std::string debug_text(const LeafIndex& leaf);

// The faults of the accessors every tree walk goes through. Their texts are built out of line so
// that the accessors themselves stay small enough to inline on the hot paths.
[[noreturn]] void fault_child_out_of_bounds(std::size_t len, std::size_t index);
[[noreturn]] void fault_node_not_live(const NodeIndex& node);
[[noreturn]] void fault_child_insert_index(std::size_t pos, std::size_t len);

struct NodeIndexHash {
  std::size_t operator()(const NodeIndex& n) const {
    std::uint64_t v = (std::uint64_t{n.index.slot} << 33) ^ (std::uint64_t{n.index.generation} << 1) ^
                      static_cast<std::uint64_t>(n.kind);
    v ^= v >> 31;
    v *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(v ^ (v >> 29));
  }
};

template <class C>
struct Child {
  NodeIndex index;
  C cache{};
};

// Child { index: Leaf(Index { slot: 0, generation: 1 }), cache: … }, the cache in its own form.
template <class C>
std::string debug_text(const Child<C>& c) {
  return "Child { index: " + debug_text(c.index) + ", cache: " + debug_text(c.cache) + " }";
}

// A child list of fixed capacity held inside its node; a 13th entry is a broken invariant.
template <class C>
class ChildArray {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Child<C>& operator[](std::size_t i) { return at(i); }
  const Child<C>& operator[](std::size_t i) const { return const_cast<ChildArray*>(this)->at(i); }
  Child<C>* begin() { return items_.data(); }
  Child<C>* end() { return items_.data() + count_; }
  const Child<C>* begin() const { return items_.data(); }
  const Child<C>* end() const { return items_.data() + count_; }
  Child<C>& front() { return at(0); }
  Child<C>& back() { return at(count_ - 1); }

  void push_back(Child<C> c) { insert(count_, std::move(c)); }
  void insert(std::size_t pos, Child<C> c) {
    if (count_ == kMaxChildren) fault_full(c);
    if (pos > count_) fault_child_insert_index(pos, count_);
    for (std::size_t i = count_; i > pos; --i) items_[i] = std::move(items_[i - 1]);
    items_[pos] = std::move(c);
    ++count_;
  }
  Child<C> erase(std::size_t pos) {
    Child<C> out = std::move(at(pos));
    for (std::size_t i = pos; i + 1 < count_; ++i) items_[i] = std::move(items_[i + 1]);
    items_[--count_] = Child<C>{};
    return out;
  }
  // Removes entries [from, to), keeping the order of the rest.
  void erase_range(std::size_t from, std::size_t to) {
    if (from > to || to > count_) fault("child range out of bounds");
    std::size_t n = to - from;
    for (std::size_t i = from; i + n < count_; ++i) items_[i] = std::move(items_[i + n]);
    for (std::size_t i = count_ - n; i < count_; ++i) items_[i] = Child<C>{};
    count_ -= n;
  }
  // Moves the entries from `from` on, in order, to the end of `to`, as erase_range would drop them.
  void move_tail_to(std::size_t from, ChildArray& to) {
    if (from > count_ || to.count_ + (count_ - from) > kMaxChildren) fault("child range out of bounds");
    for (std::size_t i = from; i < count_; ++i) {
      to.items_[to.count_++] = std::move(items_[i]);
      items_[i] = Child<C>{};
    }
    count_ = from;
  }
  void truncate(std::size_t n) {
    while (count_ > n) items_[--count_] = Child<C>{};
  }
  void clear() { truncate(0); }

 private:
  // The fault texts of insert, built out of line so that insert, which every new leaf and split
  // calls, stays small enough to inline.
  [[noreturn]] static void fault_full(const Child<C>& c) {
    fault("CapacityError: a full child list refused " + debug_text(c));
  }
  Child<C>& at(std::size_t i) {
    if (i >= count_) fault_child_out_of_bounds(count_, i);
    return items_[i];
  }
  std::array<Child<C>, kMaxChildren> items_{};
  std::size_t count_ = 0;
};

template <class C>
struct InternalNode {
  ChildArray<C> children;
  std::optional<NodeIndex> parent;
  std::uint8_t slot_in_parent = kUnplacedSlot;
};

template <class E>
struct LeafNode {
  E elem;
  Index parent;
  // Where the leaf's entry stood in its parent's child list when the leaf was last placed or
  // looked for there. Only a hint: every use checks the entry it names and scans the list when
  // an edit has moved the entry since, so no edit of a child list has to keep it right.
  std::uint8_t slot_hint = 0;
};

// A position: an offset in the element's own units, from 0 to its `rle_len`.
struct TreeCursor {
  LeafIndex leaf;
  std::uint64_t offset = 0;
  friend bool operator==(const TreeCursor&, const TreeCursor&) = default;
};

}  // namespace vorn
