// Child containers of a map that every peer names alike: their id is a root id derived from the
// parent map, the key and the kind, so peers that create the child concurrently create the same
// container and their edits merge. The map entry holds an 8-byte binary marker (tag, kind code,
// check value) that readers turn into a reference to the derived child. Malformed names and
// markers are never errors: they are simply not mergeable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "crdt/common/ids.h"
#include "crdt/common/value.h"

namespace vorn {

// Fed into every marker's check value. Other writers of the same documents must use these very
// bytes for their markers to be recognised here (and ours there).
inline constexpr std::string_view kMergeableMarkerLabel = "vorn/mergeable-child/v1:";
static_assert(kMergeableMarkerLabel.size() == 24);

std::string escape_mergeable_key(std::string_view key);
std::optional<std::string> unescape_mergeable_key(std::string_view text);
std::optional<std::size_t> find_last_unescaped_gt(std::string_view text);
bool is_well_formed_mergeable_body(std::string_view body);
void write_base36(std::string& out, std::uint64_t v);
std::optional<std::int32_t> parse_base36_i32(std::string_view text);

// The parent must be a map (a fault otherwise).
ContainerID mergeable_child_id(const ContainerID& parent, std::string_view key, ContainerType child);
struct MergeableChild {
  ContainerID parent;
  std::string key;
  ContainerType kind;
};
std::optional<MergeableChild> parse_mergeable_child_id(const ContainerID& id);
bool is_mergeable(const ContainerID& id);
// A root that no mergeable parent derives: the top of its container path.
inline bool is_plain_root(const ContainerID& id) { return id.is_root && !is_mergeable(id); }

// The CRC-32 of zlib, low 24 bits, over label, parent key bytes, key and kind code.
std::uint32_t mergeable_marker_checksum(const ContainerID& parent, std::string_view key, ContainerType child);
VornValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType child);
std::optional<ContainerType> is_mergeable_marker(const ContainerID& parent, std::string_view key, const VornValue& value);
// A valid marker becomes a reference to the derived child; anything else is returned unchanged.
VornValue resolve_mergeable_value(const ContainerID& parent, std::string_view key, VornValue value);

}  // namespace vorn
