// The operations of one change, in counter order, with the reading and appending surface of a
// vector. Most changes hold one operation (a keystroke, a map write), so a single operation is
// kept in place and only a second one moves them to the heap: decoding a block of a thousand
// typed changes then makes no allocation per change. Iterators are pointers and stay valid until
// the next append.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/op/change_op.h"

namespace vorn {

// An operation's content made in the place of the operation being built: given as the content
// argument of `ChangeOps::emplace_back`, it calls `make` (which returns an `OpContent`) to
// initialise the new operation's content there, so that no content is built beside it and then
// moved in.
template <class F>
struct MadeContent {
  F make;
  operator OpContent() { return make(); }
};
template <class F>
MadeContent(F) -> MadeContent<F>;

class ChangeOps {
 public:
  using value_type = ChangeOp;
  using iterator = ChangeOp*;
  using const_iterator = const ChangeOp*;

  ChangeOps() = default;
  ChangeOps(std::vector<ChangeOp> ops) { *this = std::move(ops); }
  ChangeOps(const ChangeOps&) = default;
  ChangeOps& operator=(const ChangeOps&) = default;
  // A moved-from list is empty, as a moved-from vector is.
  ChangeOps(ChangeOps&& other) noexcept : one_(std::move(other.one_)), many_(std::move(other.many_)) { other.clear(); }
  ChangeOps& operator=(ChangeOps&& other) noexcept {
    if (this != &other) {
      one_ = std::move(other.one_);
      many_ = std::move(other.many_);
      other.clear();
    }
    return *this;
  }
  ChangeOps& operator=(std::vector<ChangeOp> ops) {
    clear();
    if (ops.size() == 1) one_.emplace(std::move(ops.front()));
    else many_ = std::move(ops);
    return *this;
  }

  bool empty() const { return !one_ && many_.empty(); }
  std::size_t size() const { return one_ ? 1 : many_.size(); }

  ChangeOp* begin() { return one_ ? &*one_ : many_.data(); }
  ChangeOp* end() { return begin() + size(); }
  const ChangeOp* begin() const { return one_ ? &*one_ : many_.data(); }
  const ChangeOp* end() const { return begin() + size(); }

  ChangeOp& operator[](std::size_t i) { return begin()[i]; }
  const ChangeOp& operator[](std::size_t i) const { return begin()[i]; }
  ChangeOp& front() { return *begin(); }
  const ChangeOp& front() const { return *begin(); }
  ChangeOp& back() { return end()[-1]; }
  const ChangeOp& back() const { return end()[-1]; }

  // Taken by value: the argument may be one of this list's own operations.
  void push_back(ChangeOp op) { emplace_back(std::move(op)); }
  // The arguments are the operation's members. Giving the content spares the zero-filling of a
  // default one that would be replaced at once.
  template <class... Args>
  ChangeOp& emplace_back(Args&&... args) {
    if (!one_ && many_.capacity() == 0) return one_.emplace(std::forward<Args>(args)...);
    if (!one_ && many_.size() < many_.capacity()) return many_.emplace_back(std::forward<Args>(args)...);
    return emplace_on_heap(ChangeOp(std::forward<Args>(args)...));
  }
  // Room for `n` operations in all, made once, for a reader that knows how many are coming: more
  // than one go to the heap from the first, so that none is moved as the list grows.
  void reserve(std::size_t n) {
    if (n <= size() || n <= 1) return;
    if (one_) {
      many_.reserve(n);
      many_.push_back(std::move(*one_));
      one_.reset();
    } else {
      many_.reserve(n);
    }
  }
  void clear() {
    one_.reset();
    many_.clear();
  }

 private:
  // Every operation after the first: the first one moves to the heap beside them.
  ChangeOp& emplace_on_heap(ChangeOp op);

  // At most one of the two holds operations.
  std::optional<ChangeOp> one_;
  std::vector<ChangeOp> many_;
};

// Appends `op`, folding it into the last operation when it continues it; true when folded.
bool push_op_merging(ChangeOps& ops, ChangeOp op);

}  // namespace vorn
