// A version named by its heads: the last operations on which nothing else in it depends. Empty,
// one id held inline (no allocation), or a shared list of two or more heads sorted by peer,
// copied before a change while other holders exist. At most one id per peer, so the order of
// the heads follows from the version alone, however it was reached.
//
// Byte form: a varint count, then each id sorted by (peer, counter) as a varint peer and a
// zigzag varint counter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"

namespace vorn {

class Frontiers {
 public:
  Frontiers() = default;
  explicit Frontiers(ID id) : one_(id) {}

  static Frontiers from_ids(std::span<const ID> ids);
  static Frontiers from_id_list(std::span<const ID> ids);
  // Damaged bytes give DecodeDataCorruptionError.
  static Result<Frontiers> decode(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return many_ ? many_->size() : one_ ? 1 : 0; }
  bool empty() const { return size() == 0; }
  std::vector<ID> ids() const;  // sorted by peer
  // The only head of a one-head version, else null.
  const ID* single() const { return one_ ? &*one_ : nullptr; }

 private:
  using List = std::vector<ID>;  // sorted by peer, one id per peer

 public:
  // The heads in the order of `ids()`, read in place: valid while the frontiers are unchanged.
  class Heads {
   public:
    using iterator = const ID*;
    iterator begin() const { return begin_; }
    iterator end() const { return end_; }

   private:
    friend class Frontiers;
    Heads(const ID* begin, const ID* end) : begin_(begin), end_(end) {}
    const ID* begin_;
    const ID* end_;
  };
  Heads heads() const {
    if (one_) return Heads(&*one_, &*one_ + 1);
    if (many_) return Heads(many_->data(), many_->data() + many_->size());
    return Heads(nullptr, nullptr);
  }
  bool contains(const ID& id) const;
  void push(ID id);
  void remove(ID id);
  void update_for_change(ID last, const Frontiers& deps);
  std::vector<std::uint8_t> encode() const;
  friend bool operator==(const Frontiers& a, const Frontiers& b);

 private:
  List& own_list();
  // Takes `id` in, keeping the larger counter of its peer.
  void place(ID id);
  // Drops `id` when it is a head, leaving the list form as it is.
  void drop(ID id);
  void shrink();
  std::optional<ID> one_;
  std::shared_ptr<List> many_;
};

// Frontiers(3@7, 0@9): the ids as counter@peer, sorted by peer and counter.
std::string debug_text(const Frontiers& f);

}  // namespace vorn
