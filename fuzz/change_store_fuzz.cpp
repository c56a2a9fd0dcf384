// Reads arbitrary bytes as an exported change store, as a snapshot brings it: the whole-store
// decode, then what opening such a document reads on demand (the graph's version conversions,
// each head's change with its operations, the root names the history uses) and the export of
// the history between the start of what is stored and its end (whole and as block streams), the
// new changes such a store brings to an empty document and to one that holds history, and the
// history cache built over it with a question of each kind at the stored version.
#include <cstddef>
#include <cstdint>

#include "crdt/dag/vorn_dag.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/change_store/change_store.h"
#include "crdt/oplog/received_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  SharedArena arena;
  ChangeStore store = ChangeStore::new_mem();
  auto info = store.decode_all(Bytes::copy(std::span<const std::uint8_t>(data, size)));
  if (!info) return 0;
  const std::vector<InternalString> names{"text", "markdown"};
  (void)store.uses_root_names(names, arena);
  for (const ID& head : info->frontiers.ids()) (void)store.get_change_with_ops(head, arena);
  VornDag dag(store);
  if (guard_entry([&] { return dag.init_from_store(*info); })) {
    (void)guard_entry([&] { return dag.frontiers_to_vv(info->frontiers); });
    (void)guard_entry([&] { return dag.version_precedes_shallow_root(info->frontiers); });
  }
  const VersionVector start = info->start_version ? info->start_version->first : VersionVector{};
  const Frontiers start_frontiers = info->start_version ? info->start_version->second : Frontiers{};
  (void)guard_entry([&] { return store.export_from(start, start_frontiers, info->vv, info->frontiers, arena); });

  // Not behind the entry guard either: these must not fault on what the store holds.
  std::vector<std::uint8_t> stream;
  store.export_blocks_from({}, ImVersionVector::from_vv(start), info->vv, arena, stream);
  std::vector<IdSpan> spans;
  for (const auto& [peer, end] : info->vv.entries()) {
    spans.push_back(IdSpan{peer, {end, 0}});
    spans.push_back(IdSpan{peer, {0, end / 2}});
    spans.push_back(IdSpan{peer, {end / 2 + 1, end}});
  }
  store.export_blocks_in_range(spans, arena, stream);
  const Bytes bytes = Bytes::copy(std::span<const std::uint8_t>(data, size));
  OpLog empty;
  (void)decode_new_changes(empty, bytes);
  // Opening the graph over stored history checks it under the entry guard, as above.
  OpLog holding;
  if (guard_entry([&] { return holding.import_history(bytes); })) (void)decode_new_changes(holding, bytes);

  // Not behind the entry guard: damaged history must come back as an error, never as a fault.
  HistoryCache cache(store, arena);
  if (!cache.ensure_all_indexes()) return 0;
  for (const ContainerIdx root : arena.roots()) {
    if (root.kind_code() == 0) (void)cache.map_diff_from_history(root, names, start, info->vv);
    if (root.kind_code() == 3) (void)cache.tree_move_cache(root)->lock()->moves_in(info->vv);
  }
  for (const ID& head : info->frontiers.ids()) {
    if (auto lamport = store.lamport_of_id(head)) {
      (void)cache.value_at(IdLp{head.peer, *lamport}, info->vv);
      (void)cache.last_pos_at(IdLp{head.peer, *lamport}, info->vv);
    }
  }
  return 0;
}
