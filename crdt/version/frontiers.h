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
  bool contains(const ID& id) const;
  void push(ID id);
  void remove(ID id);
  void update_for_change(ID last, const Frontiers& deps);
  std::vector<std::uint8_t> encode() const;
  friend bool operator==(const Frontiers& a, const Frontiers& b);

 private:
  using Map = std::unordered_map<PeerID, Counter>;
  Map& own_map();
  void shrink();
  std::optional<ID> one_;
  std::shared_ptr<Map> many_;
};

// Frontiers(3@7, 0@9): the ids as counter@peer, sorted by peer and counter.
std::string debug_text(const Frontiers& f);

}  // namespace vorn
