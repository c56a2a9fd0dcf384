/*
 * Turns a version map into bytes and back. The writer sorts a copy of the entries first, because
 * the hash map iterates in no fixed order; the reader gives up at the first varint that fails.
 */
#include "core/tarnwick-core/documents/version_vector.h"

#include <algorithm>
#include <utility>

#include "crdt/common/leb128.h"

namespace tw::core {

std::vector<uint8_t> encode_document_version(const DocumentVersion& version) {
  std::vector<std::pair<uint64_t, int32_t>> entries(version.begin(), version.end());
  std::sort(entries.begin(), entries.end());
  std::vector<uint8_t> out;
  // An entry takes at most 10 + 5 bytes; a count above 127 needs more than one byte, and the
  // vector may then grow.
  out.reserve(1 + entries.size() * 15);
  vorn::write_uleb(out, entries.size());
  for (const auto& [peer, counter] : entries) {
    vorn::write_uleb(out, peer);
    vorn::write_uleb(out, vorn::zigzag_encode32(counter));
  }
  return out;
}

std::optional<DocumentVersion> decode_document_version(std::span<const uint8_t> bytes) {
  vorn::ByteCursor cursor(bytes);
  const vorn::Leb128Read count = vorn::read_uleb(cursor);
  if (!count.ok()) return std::nullopt;
  DocumentVersion version;
  version.reserve(static_cast<size_t>(std::min<uint64_t>(count.value, kMaxReservedVersionEntries)));
  for (uint64_t i = 0; i < count.value; ++i) {
    const vorn::Leb128Read peer = vorn::read_uleb(cursor);
    if (!peer.ok()) return std::nullopt;
    const vorn::Leb128Read counter = vorn::read_uleb32(cursor);
    if (!counter.ok()) return std::nullopt;
    // Assignment through the index overwrites, so a repeated peer leaves fewer entries than the
    // count.
    version[peer.value] = vorn::zigzag_decode32(static_cast<uint32_t>(counter.value));
  }
  return version;
}

}  // namespace tw::core
