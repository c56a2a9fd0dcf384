// The containers a change block refers to, written once as small fixed-shape records in which
// peers and root names are indexes into the block's peer and key tables. Kinds use the byte
// codes (Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5), not the in-memory order.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/encoding/op_value.h"

namespace vorn {

struct EncodedContainer {
  bool root = false;
  std::uint8_t kind_code = 0;
  std::uint64_t peer_index = 0;
  std::int32_t counter_or_name_index = 0;
  friend bool operator==(const EncodedContainer&, const EncodedContainer&) = default;
};

// Registers peers while writing a block: each peer's index, appended when new.
class PeerRegister {
 public:
  std::uint64_t index_of(PeerID peer);
  const std::vector<PeerID>& peers() const { return peers_; }

 private:
  std::vector<PeerID> peers_;
  std::unordered_map<PeerID, std::uint64_t> index_;
};

std::vector<EncodedContainer> encode_container_ids(std::vector<ContainerID> ids, PeerRegister& peers, KeyRegister& keys);
// The record count, then per record 04, root, kind code, peer index, zigzag counter or name index.
std::vector<std::uint8_t> write_container_table(std::span<const EncodedContainer> records);
// Malformed bytes are DecodeDataCorruptionError; reserves only what the input can hold.
Result<std::vector<EncodedContainer>> read_container_table(std::span<const std::uint8_t> bytes);
// The same into `out`, cleared first and keeping its room; not to be read after a refusal.
Status read_container_table_into(std::span<const std::uint8_t> bytes, std::vector<EncodedContainer>& out);
// An index outside its table, or a root named by the empty key, is DecodeDataCorruptionError.
Result<ContainerID> decode_container_id(const EncodedContainer& record, std::span<const PeerID> peers,
                                        std::span<const InternalString> keys);

}  // namespace vorn
