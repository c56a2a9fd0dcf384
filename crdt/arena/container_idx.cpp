/*
 * Converts between a container's type and the five-bit kind code packed into its handle.
 */
#include "crdt/arena/container_idx.h"

#include "crdt/common/id_codec.h"

namespace vorn {

std::uint8_t container_kind_code(ContainerType type) {
  if (type.kind == ContainerKind::Unknown) return static_cast<std::uint8_t>(16 + type.unknown % 16);
  return kind_byte_code(type);
}

ContainerType ContainerIdx::container_type() const {
  const std::uint8_t code = kind_code();
  if (code <= 5) return kind_from_byte_code(code);
  // An unknown kind byte 23 is stored as 16 + 7 and comes back as 7, since only four bits survive.
  return ContainerType{ContainerKind::Unknown, static_cast<std::uint8_t>(code >= 16 ? code & 0x0F : code)};
}

std::string ContainerIdx::debug_text() const {
  return "ContainerIdx(" + to_string(container_type()) + " " + std::to_string(position()) + ")";
}

}  // namespace vorn
