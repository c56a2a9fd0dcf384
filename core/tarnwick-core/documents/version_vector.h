// The byte form of a document's version vector, which sync keeps to remember what another
// device already has of a document: the number of entries as an unsigned LEB128 varint, then per
// entry the peer (unsigned LEB128, at most 10 bytes) and its counter (signed 32-bit, zigzag, then
// unsigned LEB128 of at most 5 bytes). Entries may stand in any order; this writer puts them in
// peer order so that one version always gives the same bytes.
//
// The bytes come from other devices, so the reader takes any input without fault: bytes that end
// inside the count or an entry, a count or peer longer than 10 bytes (or whose tenth byte is above
// 1) and a counter longer than 5 bytes (or whose fifth byte is above 15) are malformed. Bytes after
// the last entry are not read. Room is reserved for at most 65,536 entries before reading, whatever
// the count claims, so a short input cannot make the reader allocate much.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tw::core {

// Peer number to the counter of the last change of that peer that the version includes.
using DocumentVersion = std::unordered_map<uint64_t, int32_t>;

inline constexpr size_t kMaxReservedVersionEntries = 65'536;

std::vector<uint8_t> encode_document_version(const DocumentVersion& version);

// The version the bytes hold, or none when they are malformed. A peer given twice keeps its
// later counter.
std::optional<DocumentVersion> decode_document_version(std::span<const uint8_t> bytes);

}  // namespace tw::core
