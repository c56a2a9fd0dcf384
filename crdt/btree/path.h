// A path from a tree's root to one of its nodes: one step per level, at most ten levels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "crdt/btree/node.h"
#include "crdt/common/fault.h"

namespace vorn {

// One step: the node, and its position in the previous step's node.
struct Idx {
  NodeIndex arena;
  std::uint8_t arr = 0;
  friend bool operator==(const Idx&, const Idx&) = default;
};

std::string debug_text(const Idx& step);  // Idx { arena: Internal(Index { … }), arr: 3 }

class NodePath {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Idx& operator[](std::size_t i) { return at(i); }
  const Idx& operator[](std::size_t i) const { return const_cast<NodePath*>(this)->at(i); }
  void push(Idx step) {
    if (count_ == kPathCapacity) fault("CapacityError: a path of ten levels refused " + debug_text(step));
    steps_[count_++] = step;
  }
  void pop() {
    if (count_ > 0) --count_;
  }
  void reverse() { std::reverse(steps_.begin(), steps_.begin() + count_); }

 private:
  Idx& at(std::size_t i) {
    if (i >= count_) fault("index out of bounds: the len is " + std::to_string(count_) + " but the index is " +
                           std::to_string(i));
    return steps_[i];
  }
  std::array<Idx, kPathCapacity> steps_{};
  std::size_t count_ = 0;
};

}  // namespace vorn
