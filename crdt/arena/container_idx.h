// The compact 32-bit handle of a registered container: its position in the arena's id table in
// the low 27 bits, its kind code in the top five (Map 0, List 1, Text 2, Tree 3, MovableList 4,
// Counter 5; an unknown kind byte k is 16 + k mod 16).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "crdt/common/ids.h"

namespace vorn {

inline constexpr std::uint32_t kContainerPositionMask = 0x7FFFFFF;
inline constexpr std::uint32_t kMaxContainers = kContainerPositionMask + 1;

std::uint8_t container_kind_code(ContainerType type);

struct ContainerIdx {
  std::uint32_t raw = 0;

  static ContainerIdx make(std::uint32_t position, ContainerType type) {
    return {position | (static_cast<std::uint32_t>(container_kind_code(type)) << 27)};
  }
  std::uint32_t position() const { return raw & kContainerPositionMask; }
  std::uint8_t kind_code() const { return static_cast<std::uint8_t>(raw >> 27); }
  ContainerType container_type() const;
  // ContainerIdx(Map 7)
  std::string debug_text() const;
  friend bool operator==(ContainerIdx, ContainerIdx) = default;
  friend auto operator<=>(ContainerIdx, ContainerIdx) = default;
};

}  // namespace vorn

template <>
struct std::hash<vorn::ContainerIdx> {
  std::size_t operator()(vorn::ContainerIdx i) const noexcept { return std::hash<std::uint32_t>()(i.raw); }
};
