// Loading a whole history into the op log, emptying it again, and undoing what a failed import
// did to it.
#include <memory>

#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

void clear_dead_containers(DeadContainersCache& dead) {
  dead.under_map_or_list.clear();
  dead.under_tree_or_movable_list = {};
}

}  // namespace

Status OpLog::load_snapshot_history(Bytes exported_store) {
  if (auto loaded = import_history(std::move(exported_store)); !loaded) return loaded;
  recount_ops();
  return {};
}

void OpLog::reset_history(DeadContainersCache& dead, const ArenaCheckpoint& checkpoint) {
  clear_dead_containers(dead);
  kept_replays_.reset();
  arena_.rollback_to(checkpoint);
  ChangeStore fresh = ChangeStore::new_mem();
  fresh.set_merge_interval(change_store_.merge_interval());
  change_store_.retire();
  change_store_ = fresh;
  install_history_loader();
  {
    std::lock_guard lock(history_cache_mu_);
    history_cache_ = std::make_unique<HistoryCache>(change_store_, arena_);
  }
  // The graph holds a lock and cannot be assigned; a new one is built in its place.
  std::destroy_at(&dag_);
  std::construct_at(&dag_, change_store_);
  pending_ = PendingChanges();
  close_import_record();
  op_count_ = 0;
}

void OpLog::roll_back_import_scope(DeadContainersCache& dead) {
  if (!import_open_) return;
  clear_dead_containers(dead);
  const ArenaCheckpoint checkpoint = import_record_.arena_checkpoint;
  rollback_import();
  change_store_.drop_parsed_past(checkpoint);
}

void OpLog::drop_parsed_past_checkpoint(DeadContainersCache& dead, const ArenaCheckpoint& checkpoint) {
  clear_dead_containers(dead);
  change_store_.drop_parsed_past(checkpoint);
}

void OpLog::discard_to_checkpoint(DeadContainersCache& dead, const ArenaCheckpoint& checkpoint) {
  drop_parsed_past_checkpoint(dead, checkpoint);
  // The arena may hand the indexes registered since to other containers.
  kept_replays_.reset();
  arena_.rollback_to(checkpoint);
}

Result<std::optional<Bytes>> OpLog::export_history_until(const Frontiers& frontiers) {
  auto target = dag_.frontiers_to_vv(frontiers);
  if (!target) return fail(target.error());
  if (!*target) return std::optional<Bytes>();
  auto bytes = change_store_.export_from(dag_.shallow_root_vv().to_vv(), dag_.shallow_root_frontiers(), **target,
                                         frontiers, arena_);
  if (!bytes) return fail(bytes.error());
  return std::optional<Bytes>(std::move(*bytes));
}

}  // namespace vorn
