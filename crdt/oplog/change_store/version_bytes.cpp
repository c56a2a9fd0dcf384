/*
 * Writes a version vector as one flat run of numbers and reads it back, giving nothing at all
 * rather than part of a vector.
 */
#include "crdt/oplog/change_store/version_bytes.h"

#include <algorithm>

#include "crdt/common/leb128.h"

namespace vorn {

std::vector<std::uint8_t> encode_version_vector(const VersionVector& vv) {
  std::vector<std::pair<PeerID, Counter>> entries(vv.entries().begin(), vv.entries().end());
  std::sort(entries.begin(), entries.end());
  std::vector<std::uint8_t> out;
  // A 64-bit number takes at most 10 bytes in LEB128 and a 32-bit one at most 5.
  out.reserve(1 + entries.size() * 15);
  write_uleb(out, entries.size());
  for (const auto& [peer, counter] : entries) {
    write_uleb(out, peer);
    write_uleb(out, zigzag_encode32(counter));
  }
  return out;
}

std::optional<VersionVector> decode_version_vector(ByteSpan bytes) {
  ByteCursor c(bytes);
  const Leb128Read n = read_uleb(c);
  if (!n.ok()) return std::nullopt;
  VersionVector vv;
  // Nothing is reserved from the count, so one that is too large just ends in a failed read.
  for (std::uint64_t i = 0; i < n.value; ++i) {
    const Leb128Read peer = read_uleb(c);
    if (!peer.ok()) return std::nullopt;
    const Leb128Read counter = read_uleb32(c);
    if (!counter.ok()) return std::nullopt;
    vv.set(peer.value, zigzag_decode32(static_cast<std::uint32_t>(counter.value)));
  }
  if (!c.empty()) return std::nullopt;
  return vv;
}

}  // namespace vorn
