// The generational slot store that holds a tree's nodes, one per node kind.
//
// Values are named by `Index` {slot, generation}. Removing a value keeps its slot's generation;
// reusing the slot raises it, so a handle made before the removal finds nothing ever after. Freed
// slots form a stack threaded through the empty entries: the slot freed last is reused first. The
// storage never shrinks while the arena lives. Broken invariants raise the internal fault.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crdt/common/fault.h"

namespace vorn {

struct Index {
  std::uint32_t slot = 0;
  std::uint32_t generation = 1;

  friend bool operator==(const Index&, const Index&) = default;
};

std::string debug_text(const Index& index);

namespace arena_detail {
inline constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// A free pointer names a slot by slot + 1, so that 0 can mean the end of the list.
inline std::uint32_t free_pointer(std::uint32_t slot) {
  if (slot == kMax) fault("u32 overflowed calculating free pointer from u32");
  return slot + 1;
}
}  // namespace arena_detail

template <class T>
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = default;
  Arena& operator=(const Arena&) = default;
  // A moved-from arena is empty: its look-ups find nothing and it takes new values, as a new one.
  // (The slot count kept beside the storage must follow the storage, or a look-up in the moved-from
  // arena would read past it.)
  Arena(Arena&& other) noexcept
      : storage_(std::move(other.storage_)),
        len_(std::exchange(other.len_, 0)),
        first_free_(std::exchange(other.first_free_, 0)),
        slots_(std::exchange(other.slots_, 0)) {
    other.storage_.clear();
  }
  Arena& operator=(Arena&& other) noexcept {
    if (this == &other) return *this;
    storage_ = std::move(other.storage_);
    other.storage_.clear();
    len_ = std::exchange(other.len_, 0);
    first_free_ = std::exchange(other.first_free_, 0);
    slots_ = std::exchange(other.slots_, 0);
    return *this;
  }

  Index insert(T value) { return emplace(std::move(value)); }

  // Makes the value in its slot from `args`, with no value moved in from outside: a tree's leaf
  // element is built where it stays.
  template <class... Args>
  Index emplace(Args&&... args) {
    using namespace arena_detail;
    if (len_ == kMax) fault("Cannot insert more than u32::MAX elements into Arena");
    if (first_free_ == 0) {
      // The slot count stands for storage_.size() here too, which would cost a division.
      if (slots_ >= (std::uint64_t{1} << 32)) {
        fault(std::string(kUnreachable) + ": Arena storage exceeded what can be represented by a u32");
      }
      auto slot = static_cast<std::uint32_t>(slots_);
      storage_.emplace_back(std::in_place, std::forward<Args>(args)...);
      slots_ = std::size_t{slot} + 1;
      ++len_;
      return Index{slot, 1};
    }
    std::uint32_t slot = first_free_ - 1;
    if (slot >= slots_) {
      fault(std::string(kUnreachable) + ": first_free pointed past the end of the arena's storage");
    }
    Entry& e = storage_[slot];
    if (e.value) fault(std::string(kUnreachable) + ": first_free pointed to an occupied entry");
    ++len_;
    first_free_ = e.next_free;
    e.generation = e.generation == kMax ? 1 : e.generation + 1;
    e.next_free = 0;
    e.value.emplace(std::forward<Args>(args)...);
    return Index{slot, e.generation};
  }

  std::optional<T> remove(Index index) {
    using namespace arena_detail;
    if (index.slot >= storage_.size()) return std::nullopt;
    Entry& e = storage_[index.slot];
    if (!e.value || e.generation != index.generation) return std::nullopt;
    std::uint32_t head = free_pointer(index.slot);
    if (len_ == 0) fault(kUnreachable);
    std::optional<T> out = std::move(e.value);
    e.value.reset();
    e.next_free = first_free_;
    first_free_ = head;
    --len_;
    return out;
  }

  T* get(Index index) {
    // The slot count kept beside the storage: every look-up checks it, and the vector's own size
    // costs a division by the entry's size each time.
    if (index.slot >= slots_) return nullptr;
    Entry& e = storage_[index.slot];
    if (!e.value || e.generation != index.generation) return nullptr;
    return &*e.value;
  }
  const T* get(Index index) const { return const_cast<Arena*>(this)->get(index); }
  bool contains(Index index) const { return get(index) != nullptr; }

  // Both values at once, for changing a node and its parent in one step.
  std::pair<T*, T*> get2_mut(Index a, Index b) {
    if (a == b) fault("Arena::get2_mut is called with two identical indices");
    if (a.slot == b.slot) return {get(a), get(b)};
    if (std::max(a.slot, b.slot) > storage_.size()) fault("mid > len");
    return {get(a), get(b)};
  }

  std::uint32_t len() const { return len_; }
  std::size_t capacity_slots() const { return storage_.size(); }
  void reserve(std::size_t n) { storage_.reserve(n); }

  // Sets a slot's stored generation; lets tests reach the wrap-around without 2^32 reuses.
  void set_generation_for_test(std::uint32_t slot, std::uint32_t generation) {
    storage_.at(slot).generation = generation;
  }

 private:
  struct Entry {
    // A new slot's first value, made in place.
    template <class... Args>
    explicit Entry(std::in_place_t, Args&&... args) : value(std::in_place, std::forward<Args>(args)...) {}
    std::uint32_t generation = 1;
    std::uint32_t next_free = 0;
    std::optional<T> value;
  };
  std::vector<Entry> storage_;
  std::uint32_t len_ = 0;
  std::uint32_t first_free_ = 0;
  std::size_t slots_ = 0;  // storage_.size(), which never shrinks
};

}  // namespace vorn
