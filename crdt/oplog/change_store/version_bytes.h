// The byte form of the version vectors the change store keeps under "vv" and "sv": a count, then
// per entry the peer and the zigzag counter, all LEB128. Entries are written sorted by peer so
// that an unchanged store exports the same bytes whatever order its hash map iterates in;
// readers take any order, a repeated peer replacing the earlier one.
#pragma once

#include <optional>
#include <vector>

#include "crdt/kv_store/bytes.h"
#include "crdt/version/version_vector.h"

namespace vorn {

std::vector<std::uint8_t> encode_version_vector(const VersionVector& vv);
// None for input that ends early, a malformed number or bytes left over.
std::optional<VersionVector> decode_version_vector(ByteSpan bytes);

}  // namespace vorn
