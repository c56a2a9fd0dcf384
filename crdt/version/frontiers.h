// A version named by its heads: the last operations on which nothing else in it depends. Empty,
// one id held inline (no allocation), or a shared map of two or more heads, copied before a
// change while other holders exist. At most one id per peer.
//
// Byte form: a varint count, then each id sorted by (peer, counter) as a varint peer and a
// zigzag varint counter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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
  std::vector<ID> ids() const;  // in the form's own order
  // The only head of a one-head version, else null.
  const ID* single() const { return one_ ? &*one_ : nullptr; }

 private:
  using Map = std::unordered_map<PeerID, Counter>;

 public:
  // The heads in the order of `ids()`, read in place: valid while the frontiers are unchanged.
  class Heads {
   public:
    class iterator {
     public:
      ID operator*() const { return one_ ? *one_ : ID{it_->first, it_->second}; }
      iterator& operator++() {
        if (one_) one_ = nullptr;
        else ++it_;
        return *this;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.one_ == b.one_ && a.it_ == b.it_; }

     private:
      friend class Heads;
      const ID* one_ = nullptr;
      Map::const_iterator it_{};
    };
    iterator begin() const {
      iterator i;
      if (f_->one_) i.one_ = &*f_->one_;
      else if (f_->many_) i.it_ = f_->many_->begin();
      return i;
    }
    iterator end() const {
      iterator i;
      if (f_->many_) i.it_ = f_->many_->end();
      return i;
    }

   private:
    friend class Frontiers;
    explicit Heads(const Frontiers* f) : f_(f) {}
    const Frontiers* f_;
  };
  Heads heads() const { return Heads(this); }
  bool contains(const ID& id) const;
  void push(ID id);
  void remove(ID id);
  void update_for_change(ID last, const Frontiers& deps);
  std::vector<std::uint8_t> encode() const;
  friend bool operator==(const Frontiers& a, const Frontiers& b);

 private:
  Map& own_map();
  void shrink();
  std::optional<ID> one_;
  std::shared_ptr<Map> many_;
};

// Frontiers(3@7, 0@9): the ids as counter@peer, sorted by peer and counter.
std::string debug_text(const Frontiers& f);

}  // namespace vorn
