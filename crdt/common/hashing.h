// One fast hasher without a per-process seed, so that a key hashes the same in every run: the
// encoders walk some hash tables, and an unchanged document should export to the same bytes.
// Hashes decide table placement only; they never reach stored bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "crdt/common/ids.h"

namespace vorn {

class WordHasher {
 public:
  void add_word(std::uint64_t w) { state_ = (std::rotl(state_, 5) ^ w) * kSeed; }
  void add_bytes(std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, b.data() + i, 8);
      add_word(w);
    }
    if (i + 4 <= b.size()) {
      std::uint32_t w;
      std::memcpy(&w, b.data() + i, 4);
      add_word(w);
      i += 4;
    }
    for (; i < b.size(); ++i) add_word(b[i]);
  }
  // A text is followed by 0xff, so that two texts in a row differ from their concatenation.
  void add_text(std::string_view t) {
    add_bytes({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    add_word(0xff);
  }
  std::uint64_t finish() const { return state_; }

 private:
  static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ull;
  std::uint64_t state_ = 0;
};

void hash_container_id(const ContainerID& id, WordHasher& h);
std::uint64_t hash_internal_string(const InternalString& s);
inline std::uint64_t hash_peer(PeerID peer) {
  WordHasher h;
  h.add_word(peer);
  return h.finish();
}
// A peer with a counter or Lamport time; the 32-bit number is zero-extended, never sign-extended.
inline std::uint64_t hash_pair(PeerID peer, std::uint32_t number) {
  WordHasher h;
  h.add_word(peer);
  h.add_word(number);
  return h.finish();
}

struct IdHash {
  std::size_t operator()(const ID& id) const { return hash_pair(id.peer, static_cast<std::uint32_t>(id.counter)); }
};
struct ContainerIdHash {
  std::size_t operator()(const ContainerID& id) const {
    WordHasher h;
    hash_container_id(id, h);
    return h.finish();
  }
};
struct InternalStringHash {
  std::size_t operator()(const InternalString& s) const { return hash_internal_string(s); }
};
// Keys of map values: the bytes only.
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    WordHasher h;
    h.add_text(s);
    return h.finish();
  }
};

}  // namespace vorn
