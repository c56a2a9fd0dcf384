// Reads arbitrary bytes as one stored container entry (first byte below 0x80) or as an exported
// state store (first byte 0x80 or above) and asks every read the container store offers. Every
// input ends in values or decode errors; a state that was read writes an entry that reads back
// to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crdt/state/container_store/container_paths.h"
#include "crdt/state/container_store/container_store.h"

namespace {

using namespace vorn;

void check_entry(std::span<const std::uint8_t> bytes) {
  auto w = ContainerWrapper::new_from_bytes(Bytes::copy(bytes));
  if (!w) return;
  const ContainerIdx idx = w->idx_at(1);
  const auto readonly = w->get_value_readonly(idx, 1);
  (void)w->text_len_utf16(idx, 1);
  (void)w->map_get(idx, 1, "k");
  const auto value = w->get_value(idx, 1);
  if (readonly.has_value() != value.has_value() || (value && !(*value == *readonly))) std::abort();
  if (!w->decode_state(idx, 1)) return;
  const auto decoded = w->get_value(idx, 1);
  if (!decoded) std::abort();
  w->flushed = false;
  auto back = ContainerWrapper::new_from_bytes(w->encode());
  if (!back) std::abort();
  auto again = back->get_value(idx, 1);
  if (!again || !(*again == *decoded)) std::abort();
}

void exercise(ContainerStore& store) {
  (void)store.inner().register_all_ids();
  const auto ids = store.inner().tree_and_movable_list_ids();
  const auto roots = store.arena().roots();
  (void)collect_reachable_containers(store, roots);
  for (std::uint32_t i = 0; i < store.arena().sizes().first && i < 64; ++i) {
    auto id = store.arena().idx_to_id(ContainerIdx{i});
    if (!id) continue;
    const ContainerIdx idx = *store.arena().id_to_idx(*id);
    (void)store.inner().peek_value(idx);
    (void)store.inner().map_get(idx, "k");
    (void)store.get_state(idx);
    DeadContainersCache cache;
    (void)is_container_deleted(store, cache, idx);
    (void)container_path(store, idx);
  }
  (void)store.inner().load_all();
  (void)store.export_state();
}

void check_table(std::span<const std::uint8_t> bytes) {
  const Bytes table = Bytes::copy(bytes);
  {
    SharedArena arena;
    ContainerStore store(arena, Configure::new_default(), std::make_shared<std::atomic<PeerID>>(1));
    if (store.import_lazy(table)) exercise(store);
  }
  SharedArena arena;
  ContainerStore store(arena, Configure::new_default(), std::make_shared<std::atomic<PeerID>>(1));
  if (store.import_and_load(table, std::nullopt)) exercise(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (data[0] < 0x80) check_entry(bytes);
  else check_table(bytes);
  return 0;
}
