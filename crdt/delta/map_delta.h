// A map's diff: the keys it changes, each with what the key holds after the write (a value, or
// none when the write deleted it) and the (lamport, peer) of that write; a key mapped to nothing
// is removed outright, which only a checkout asks for. Composing keeps, per key, the later write.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "crdt/common/ids.h"
#include "crdt/common/value.h"

namespace vorn {

// What a map key holds: a value, or nothing when the last write deleted it.
struct MapValue {
  std::optional<VornValue> value;
  Lamport lamp = 0;
  PeerID peer = 0;
  friend bool operator==(const MapValue&, const MapValue&) = default;
};

struct MapDelta {
  std::unordered_map<std::string, std::optional<MapValue>> updated;

  // Folds `other` in: a key new to this delta is taken; for a key in both the greater
  // (lamport, peer) wins, and an equal pair keeps this delta's entry. An outright removal in
  // `other` comes after whatever this delta holds for the key, so it is taken: the folded delta
  // must leave a subscriber's copy where applying both in turn would, and after a checkout that
  // removed the key the document no longer holds it, whatever value was written before.
  void compose(const MapDelta& other) {
    for (const auto& [key, v] : other.updated) {
      auto [it, fresh] = updated.try_emplace(key, v);
      if (fresh) continue;
      if (!v || !it->second) {
        it->second = v;
        continue;
      }
      const MapValue& w = *it->second;
      if (v->lamp > w.lamp || (v->lamp == w.lamp && v->peer > w.peer)) it->second = v;
    }
  }
};

}  // namespace vorn
