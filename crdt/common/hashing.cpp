/*
 * Feeds ids and interned strings into WordHasher as a fixed sequence of words, so ids that compare
 * equal hash equal.
 */
#include "crdt/common/hashing.h"

#include "crdt/common/id_codec.h"

namespace vorn {

void hash_container_id(const ContainerID& id, WordHasher& h) {
  h.add_word(id.is_root ? 0 : 1);
  if (id.is_root) {
    h.add_text(id.name.as_str());
  } else {
    h.add_word(id.peer);
    // The cast zero-extends the counter, so -1 goes in as 0xFFFFFFFF.
    h.add_word(static_cast<std::uint32_t>(id.counter));
  }
  // Text 0 … Counter 5, Unknown 6 followed by its own byte.
  if (id.type.kind == ContainerKind::Unknown) {
    h.add_word(6);
    h.add_word(id.type.unknown);
  } else {
    h.add_word(kind_value_number(id.type));
  }
}

std::uint64_t hash_internal_string(const InternalString& s) {
  WordHasher h;
  h.add_text(s.as_str());
  return h.finish();
}

}  // namespace vorn
