// Reads arbitrary bytes as the entries of a document's state store (each a one-byte key length,
// the key, a two-byte value length and the value, little-endian) and asks the document state
// what a snapshot export and the text handler ask of stored entries: which stored containers no
// root reaches, which are alive, and every container's lengths and value. Every input ends in
// answers or decode errors, never a stop or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "crdt/common/id_codec.h"
#include "crdt/kv_store/shared_kv.h"
#include "crdt/state/container_store/container_store.h"
#include "crdt/state/doc_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  SharedArena arena;
  Configure config = Configure::new_default();
  ContainerStore store(arena, config, std::make_shared<std::atomic<PeerID>>(1));
  std::size_t at = 0;
  VersionVector version;
  while (at < size) {
    const std::size_t klen = data[at++];
    if (klen == 0 || at + klen + 2 > size) break;
    const ByteSpan key(data + at, klen);
    at += klen;
    const std::size_t vlen = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
    at += 2;
    if (at + vlen > size) break;
    locked_kv_set(store.inner().kv(), key, Bytes::copy(ByteSpan(data + at, vlen)));
    at += vlen;
    // The version holds every stored container whose key reads as an id, so that all are walked.
    if (auto id = container_id_from_bytes(key); id && !id->is_root && id->counter >= 0 && id->counter < 0x7FFFFFFF) {
      version.set(id->peer, std::max(version.counter_of(id->peer), id->counter + 1));
    }
  }
  DocState state(store);
  (void)state.unreachable_container_keys(version);
  if (auto alive = state.collect_alive_containers(); alive) {
    for (ContainerIdx idx : **alive) {
      (void)state.text_len(idx, PosType::Bytes);
      (void)state.text_len(idx, PosType::Entity);
      (void)state.container_value(idx);
    }
  }
  for (ContainerIdx root : arena.roots()) {
    (void)state.text_len(root, PosType::Utf16);
    (void)state.container_value(root);
    (void)state.is_container_active(*arena.idx_to_id(root));
  }
  return 0;
}
