/*
 * Turns a received store into changes ready for import, in stages: open it, drop the blocks
 * already held, decode the rest, sort, check against known history, then move the operations of
 * what remains between arenas. A failure at any stage ends the call with that stage's error.
 */
#include "crdt/oplog/received_store.h"

#include <algorithm>

#include "crdt/arena/portable_op.h"
#include "crdt/change/block_body.h"
#include "crdt/oplog/known_history.h"

namespace vorn {

Result<std::vector<Change>> decode_new_changes(OpLog& op_log, Bytes store_bytes, bool numbers_loose) {
  SharedArena received_arena;
  ChangeStore received = ChangeStore::new_mem();
  if (auto info = received.decode_all(std::move(store_bytes)); !info) return fail(info.error());
  auto blocks = received.take_blocks_unknown_to(op_log.change_store());
  if (!blocks) return fail(blocks.error());
  std::vector<Change> gathered;
  for (const auto& [key, bytes] : *blocks) {
    auto changes = decode_block(bytes, received_arena, CreatedChildren::Leave);
    if (!changes) return fail(changes.error());
    for (Change& c : *changes) gathered.push_back(std::move(c));
  }
  // The sort has to be stable to keep changes with equal Lamport times in the order of their
  // blocks.
  std::stable_sort(gathered.begin(), gathered.end(),
                   [](const Change& a, const Change& b) { return a.lamport < b.lamport; });
  auto kept = check_known_history(op_log, std::move(gathered), received_arena, numbers_loose);
  if (!kept) return fail(kept.error());

  // Only checked changes reach the document's arena, so a refusal registers nothing there.
  const SharedArena& arena = op_log.arena();
  // Taken before the first operation is moved, so that a failure halfway also undoes what earlier
  // operations registered.
  const ArenaCheckpoint before = arena.checkpoint();
  for (Change& c : *kept) {
    for (ChangeOp& op : c.ops) {
      auto moved = intern_portable_op(received_arena, op, arena);
      if (!moved) {
        arena.rollback_to(before);  // only a full arena gets here
        return fail(moved.error());
      }
      op = std::move(*moved);
    }
  }
  return kept;
}

}  // namespace vorn
