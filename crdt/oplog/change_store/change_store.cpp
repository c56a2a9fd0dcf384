/*
 * Keeps history as blocks of changes in two places: a map in memory, keyed by peer and first
 * counter, and a key-value store of encoded bytes. New changes extend their peer's last block or
 * start another, and stay in memory until a flush encodes them; lookups try memory first and bring
 * stored blocks into the map on demand. Blocks are shared with readers, so a block is replaced by
 * an altered copy unless the map is its sole holder. Where locks nest, the order is `touched_mu`,
 * `kv_mu`, `inner_mu`, then `vv_mu` or `error_mu`. The first block that fails to decode is
 * remembered in one slot until it is cleared.
 */
#include "crdt/oplog/change_store/change_store.h"

#include <algorithm>
#include <limits>
#include <set>

#include "crdt/common/diag_log.h"
#include "crdt/common/fault.h"
#include "crdt/change/encoded_block.h"
#include "crdt/encoding/container_table.h"
#include "crdt/op/child_registration.h"
#include "crdt/oplog/change_store/block_key.h"
#include "crdt/oplog/change_store/version_bytes.h"

namespace vorn {

namespace {

// Parses a copy that replaces the block in `slot` (a map entry or a reader's handle): holders of
// the block keep it as they saw it.
template <class Slot>
Status ensure_parsed(Slot& slot) {
  if (slot->parsed()) return {};
  // The slot changes only once parsing has succeeded, so after a failure it still holds the old
  // block.
  auto copy = std::make_shared<ChangesBlock>(*slot);
  if (auto r = copy->parse(); !r) return r;
  slot = std::move(copy);
  return {};
}

Bytes bytes_of(std::string_view s) { return Bytes::from(s); }

// Decodes the operations into a copy that replaces the block in `slot`, as `ensure_parsed` does.
template <class Slot>
Status ensure_ops(Slot& slot, const SharedArena& arena) {
  if (slot->changes) return {};
  auto copy = std::make_shared<ChangesBlock>(*slot);
  if (auto r = copy->decode_ops(arena); !r) return r;
  slot = std::move(copy);
  return {};
}

// The container ids a stored block's operations name, from its container table alone.
Result<std::vector<ContainerID>> stored_block_container_ids(const Bytes& bytes) {
  // The header gives the peer table and the key section the names that the container records are
  // resolved against. If one of the steps fails the whole call fails, so a partial list is not
  // taken for the full one.
  auto block = ChangesBlock::from_bytes(bytes);
  if (!block) return fail(block.error());
  auto sections = read_encoded_block(bytes);
  if (!sections) return fail(sections.error());
  auto keys = decode_keys(sections->keys);
  if (!keys) return fail(keys.error());
  auto records = read_container_table(sections->cids);
  if (!records) return fail(records.error());
  std::vector<ContainerID> ids;
  ids.reserve(records->size());
  for (const EncodedContainer& r : *records) {
    auto id = decode_container_id(r, (*block)->header->peers, *keys);
    if (!id) return fail(id.error());
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Records what an append can alter in a block, so that `rollback_blocks` can trim it again without
// a copy of the whole list.
SavedBlockState saved_state_of(const ChangesBlock& block) {
  SavedBlockState s;
  s.counter_end = block.counter_range.end;
  // A flushed block gets no record of its tail: rollback drops it from the map instead of trimming
  // it.
  if (block.flushed) return s;
  check(block.changes != nullptr, "an unflushed block always holds parsed changes");
  const std::vector<Change>& list = *block.changes;
  if (list.empty()) {
    s.kind = SavedBlockState::Kind::NoChanges;
  } else if (list.back().ops.empty()) {
    s.kind = SavedBlockState::Kind::NoOps;
  } else {
    s.kind = SavedBlockState::Kind::LastOp;
    // The content is copied because a merging append grows the last operation where it lies, which
    // the operation count does not show.
    s.last_op = list.back().ops.back().content;
  }
  s.last_change_ops = list.empty() ? 0 : list.back().ops.size();
  s.estimated_size = block.estimated_size;
  s.changes = list.size();
  s.lamport_end = block.lamport_end;
  return s;
}

// A block's list that has grown to many changes and is full gets room, at once, for as many as
// the block's budget is expected to hold at the size of its changes so far, rather than doubling
// its way there: every doubling moves the whole list. Small lists double as usual, so a peer's
// last, short block keeps no room it will not use. `used` is the block's estimated size.
void make_room_for_more(std::vector<Change>& list, std::size_t used) {
  constexpr std::size_t kSizedFrom = 64;
  // A list with spare capacity needs nothing yet, and a zero size would divide by zero below.
  if (list.size() < kSizedFrom || list.size() < list.capacity() || used == 0) return;
  // Each change is estimated at 4 bytes or more, so this stays within a quarter of the budget.
  const std::size_t expected = list.size() * kBlockBudget / used + 1;
  // If the estimate is no more than double the present size, ordinary growth does as well: 100
  // changes using 60% of the budget give about 167, so nothing is reserved.
  if (expected > 2 * list.size()) list.reserve(expected);
}

}  // namespace

ChangeStore ChangeStore::new_mem() {
  ChangeStore store;
  // A `ChangeStore` is a handle on this shared state; `history_loader` makes another handle on the
  // same state from a weak pointer.
  store.s_ = std::make_shared<Shared>();
  store.s_->kv = std::make_unique<MemKvStore>();  // 4,096-byte blocks, LZ4
  return store;
}

// Puts a ready block under its peer and first counter, replacing a block already there. Unlike
// `insert_whole`, it does not check that the block continues the peer's counters.
void ChangeStore::insert_block(std::shared_ptr<ChangesBlock> block) {
  // Marked unflushed whatever the caller set, so that the next `flush_blocks` takes it up.
  block->flushed = false;
  std::lock_guard inner(s_->inner_mu);
  const ID key{block->peer, block->counter_range.start};
  s_->inner.parsed_blocks[key] = std::move(block);
}

void ChangeStore::insert_change(Change&& change, const SharedArena& arena, bool is_local, bool split_when_exceeds,
                                BlockJournal* journal) {
  // Until `uses_root_names` has been asked once, inserts skip this lock and the bookkeeping. The
  // acquire load pairs with the release store made there.
  if (s_->names_asked.load(std::memory_order_acquire)) {
    std::lock_guard touched(s_->touched_mu);
    RootNameRegistry& names = s_->touched_containers;
    for (const ChangeOp& op : change.ops) {
      // A registry that is not tracking takes no names: if it is still to be built,
      // `collect_root_names` will read this change from its block.
      if (names.state() != RootNameRegistry::State::Tracking) break;
      auto id = arena.idx_to_id(op.container);
      // A container that cannot be resolved might carry any name, so tracking ends and
      // `uses_root_names` answers true from then on.
      if (!id) names.stop();
      else names.add(*id);
    }
  }
  LogSpan span("change_store insert_change");
  const std::size_t estimate = estimate_size(change);
  // A change over the budget is cut into pieces, unless the caller asked for it to be kept whole;
  // `is_local` plays no part for the pieces.
  if (split_when_exceeds && estimate > kBlockBudget) {
    split_and_insert(std::move(change), arena, journal);
    return;
  }
  insert_whole(std::move(change), estimate, arena, is_local, true, journal);
}

// Places a change without cutting it, in one of three ways: the peer's last block grows where it
// lies, a longer copy replaces that block, or the change starts a block of its own. The change
// must begin exactly where the block before it ends.
void ChangeStore::insert_whole(Change&& change, std::size_t estimate, const SharedArena& arena, bool is_local,
                               bool merge_when_full, BlockJournal* journal) {
  std::lock_guard inner(s_->inner_mu);
  auto& blocks = s_->inner.parsed_blocks;
  // The block before the change's id, found once: it is the one the change may continue.
  const auto before = blocks.last_before(change.id);
  // The entry found may belong to another peer, which means this peer has no earlier block in
  // memory; the change then starts a new block below.
  if (before != blocks.end() && before->second->peer == change.id.peer) {
    const ChangesBlock& last = *before->second;
    check(last.counter_range.end == change.id.counter, "counter should be continuous");
    // Only the first append of a scope is journalled for a block, since the state to return to is
    // the one before it. Blocks that start at or past the journal's version need no entry:
    // rollback removes them whole.
    if (journal && last.counter_range.start < journal->version.counter_of(last.peer) && !journal->find(before->first)) {
      journal->saved.emplace_back(before->first, saved_state_of(last));
    }
    // New history that nobody else holds a handle to grows where it lies; anything shared (or
    // read from the store) is copied first, so that holders keep seeing the block as it was.
    const bool grow_in_place = !last.holds_bytes() && !last.flushed && last.changes &&
                               before->second.unique() && last.changes.unique();
    // Read where it lies; only a block held as bytes is decoded into a list of its own here.
    const std::vector<Change>* held = last.changes.get();
    std::shared_ptr<const std::vector<Change>> decoded;
    if (!held) {
      ChangesBlock copy = last;
      // A stored block that cannot be read keeps its bytes; the change starts a block of its own.
      if (copy.decode_ops(arena)) {
        decoded = copy.changes;
        held = decoded.get();
      }
    }
    if (held) {
      // Fullness is judged with the new change counted in, so a block under the budget can still
      // be full for a large change.
      const bool full = estimate + last.estimated_size > kBlockBudget;
      // The merge interval applies to local changes only; others are tested with an interval of 0.
      const std::int64_t interval = is_local ? s_->merge_interval.load() : 0;
      const Change* tail = held->empty() ? nullptr : &held->back();
      // A full block still accepts a change of one operation that merges into the last one,
      // because this adds no operation to the block. Pieces of a cut change come with
      // `merge_when_full` off and are refused here.
      const bool merge = tail && tail->can_append(change, interval) &&
                         (!full || (merge_when_full && change.ops.size() == 1 && !tail->ops.empty() &&
                                    op_merges_with(tail->ops.back(), change.ops.front())));
      if (merge || !full) {
        std::vector<Change> copied;
        if (!grow_in_place) copied = *held;
        // The copy is taken before these are let go. From here on the changes are reached only
        // through `list`, since growing it in place may move them and leave `held` pointing at
        // freed memory.
        held = nullptr;
        decoded.reset();
        // Sole holder: `make_mut` hands out the block and its list where they lie.
        std::vector<Change>& list = grow_in_place ? before->second.make_mut().changes.make_mut() : copied;
        std::size_t size = last.estimated_size;
        if (merge) {
          // Only operations that stay separate add to the estimate; one absorbed by the operation
          // before it adds nothing. The length of such a run therefore does not show in `size`.
          for (ChangeOp& op : change.ops) {
            const std::size_t s = estimate_size(op);
            if (!push_op_merging(list.back().ops, std::move(op))) size += s;
          }
        } else {
          size += estimate;
          if (grow_in_place) make_room_for_more(list, last.estimated_size);
          list.push_back(std::move(change));
        }
        if (grow_in_place) {
          ChangesBlock& block = before->second.make_mut();
          // Both ends follow from the last change, whether it grew or was just added. A last
          // change at counter 10 and Lamport 12 with 4 units ends the block at counter 14 and
          // Lamport 16.
          const Change& end = list.back();
          const Counter end_len = end.content_len();
          block.counter_range.end = end.id.counter + end_len;
          block.lamport_end = end.lamport + static_cast<Lamport>(end_len);
          block.estimated_size = size;
          if (!block.arena || !block.arena->same_arena(arena)) block.arena = arena;
          blocks.remember(before);
          return;
        }
        // The new block takes the old one's entry, while readers who hold the old block keep it
        // unchanged.
        before->second = ChangesBlock::from_changes(std::move(copied), arena, size);
        blocks.remember(before);
        return;
      }
    }
  }
  // The key is copied first because the change is moved into the list before the map is written.
  const ID key = change.id;
  std::vector<Change> one;
  one.push_back(std::move(change));
  blocks.remember(blocks.insert_or_assign(key, ChangesBlock::from_changes(std::move(one), arena, estimate)).first);
}

namespace {

// Takes out of a block map, in key order, the blocks `take` picks.
template <class Take>
std::vector<std::shared_ptr<const ChangesBlock>> take_blocks_if(BlockMap& blocks, Take&& take) {
  std::vector<std::shared_ptr<const ChangesBlock>> out;
  for (auto it = blocks.begin(); it != blocks.end();) {
    if (take(it->first, *it->second)) {
      // The pointer is moved out before its entry is erased, so the block outlives the entry.
      out.push_back(std::move(it->second));
      it = blocks.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// Blocks whose first change lies at or beyond `vv`'s counter for their peer.
auto starting_beyond(const VersionVector& vv) {
  // With a version of 10 for a peer, blocks starting at 10 or 15 are picked, but one covering [5,
  // 12) is not, as it starts below. The version is held by reference and must outlive the
  // predicate.
  return [&vv](const ID& first, const ChangesBlock&) { return first.counter >= std::max<Counter>(vv.counter_of(first.peer), 0); };
}

// Blocks already flushed to the stored bytes, of one of `peers`.
template <class Peers>
auto flushed_of(const Peers& peers) {
  // As above, `peers` is held by reference and must outlive the predicate.
  return [&peers](const ID& first, const ChangesBlock& block) { return block.flushed && peers.contains(first.peer); };
}

}  // namespace

// Takes memory back to the journal's version in two steps: blocks that began at or after it are
// removed, then blocks that were appended to are trimmed to their saved state. With version 12, a
// block [10, 12) that grew to [10, 20) is trimmed and a later block [20, 25) is removed.
void ChangeStore::rollback_blocks(const SharedArena& arena, BlockJournal journal) {
  std::lock_guard inner(s_->inner_mu);
  auto& blocks = s_->inner.parsed_blocks;
  (void)take_blocks_if(blocks, starting_beyond(journal.version));
  std::set<PeerID> touched;
  for (auto& [key, saved] : journal.saved) {
    touched.insert(key.peer);
    // A block that was flushed when the scope began has its earlier bytes in the store, so its
    // longer replacement is simply dropped from memory.
    if (saved.kind == SavedBlockState::Kind::Flushed) {
      blocks.erase(key);
      continue;
    }
    auto it = blocks.find(key);
    check(it != blocks.end(), "a block appended to during the scope stays cached");
    auto restored = std::make_shared<ChangesBlock>(*it->second);
    // A flush inside the scope drops the decoded list, so the list is read back from the block's
    // bytes before it is trimmed.
    if (!restored->changes) {
      check(restored->decode_ops(arena).has_value(), "an unflushed block always holds parsed changes");
    }
    // Trimming works on a copy, because readers may still share the longer list.
    std::vector<Change> list = *restored->changes;
    if (list.size() > saved.changes) list.resize(saved.changes);
    if (saved.kind != SavedBlockState::Kind::NoChanges) {
      check(!list.empty(), "a restored block keeps its last change");
      ChangeOps& ops = list.back().ops;
      std::vector<ChangeOp> kept(ops.begin(), ops.begin() + std::min(ops.size(), saved.last_change_ops));
      if (saved.kind == SavedBlockState::Kind::LastOp) {
        check(!kept.empty() && saved.last_op.has_value(), "a restored change keeps its last operation");
        // Cutting by count is not enough: if the last operation grew from "ab" to "abcd" by
        // merging, the count stayed the same and only the saved content brings "ab" back.
        kept.back().content = *saved.last_op;
      }
      ops = std::move(kept);
    }
    restored->changes = std::make_shared<std::vector<Change>>(std::move(list));
    // Bytes encoded from the longer list no longer describe the block.
    restored->bytes = Bytes();
    restored->header.reset();
    restored->meta.reset();
    if (!restored->arena) restored->arena = arena;
    restored->counter_range.end = saved.counter_end;
    restored->lamport_end = saved.lamport_end;
    restored->estimated_size = saved.estimated_size;
    it->second = std::move(restored);
  }
  if (!touched.empty()) (void)take_blocks_if(blocks, flushed_of(touched));
}

namespace {

// Units of an insert that fit in `room` estimated bytes; none for operations that cannot be cut.
std::optional<std::int64_t> units_that_fit(const ChangeOp& op, std::int64_t room) {
  // A room of 100 gives 100 units of text, or 25 elements of another list at 4 estimated bytes
  // each. The room may be zero or negative; the caller raises the result to at least 1.
  const auto* list = std::get_if<ListOpContent>(&op.content);
  if (!list) return std::nullopt;
  if (std::holds_alternative<ListInsertText>(*list)) return room;
  if (std::holds_alternative<ListInsert>(*list)) {
    return op.container.container_type().kind == ContainerKind::Text ? room : room / 4;
  }
  return std::nullopt;
}

}  // namespace

// Cuts a change that is over the budget into a chain of pieces, each inserted as a change of its
// own. With a budget B, one dependency and a single text of 2.5B units estimated at a byte each,
// the pieces hold B - 4, B - 4 and B/2 + 8 units.
void ChangeStore::split_and_insert(Change change, const SharedArena& arena, BlockJournal* journal) {
  // Measured before the operations are moved out, for the check at the end.
  const Counter whole = change.content_len();
  Counter total = 0;
  ChangeOps ops = std::move(change.ops);
  Change piece = std::move(change);
  // Dependencies are counted at 4 bytes each and as at least one. The first piece keeps the
  // dependencies of the whole change, so it may have less room than later ones.
  std::size_t est = 4 * std::max<std::size_t>(1, piece.deps.size());
  // The subtraction is signed because `est` can exceed the budget, through many dependencies or an
  // operation that cannot be cut; the room is then negative.
  const auto room = [&est] { return static_cast<std::int64_t>(kBlockBudget) - static_cast<std::int64_t>(est); };
  for (ChangeOp& op : ops) {
    // An operation that would use up the room goes to a new piece. If the current piece is still
    // empty, `start_next_piece` hands it back unchanged.
    if (static_cast<std::int64_t>(estimate_size(op)) >= room()) {
      piece = start_next_piece(std::move(piece), total, est, arena, journal);
    }
    bool placed = false;
    while (static_cast<std::int64_t>(estimate_size(op)) > room()) {
      // The piece is empty here. An operation that cannot be cut, or a first piece whose
      // dependencies alone fill the budget, still takes a piece of its own: at least one unit.
      const auto fit = units_that_fit(op, room());
      const Counter len = op.atom_len();
      if (!fit || len <= 0) break;
      const Counter cut = static_cast<Counter>(std::clamp<std::int64_t>(*fit, 1, len));
      push_op_merging(piece.ops, op.slice(0, cut));
      piece = start_next_piece(std::move(piece), total, est, arena, journal);
      // When the cut takes the last unit nothing remains to slice, and the operation must not be
      // added a second time after the loop.
      if (cut == len) {
        placed = true;
        break;
      }
      op = op.slice(cut, len);
    }
    if (placed) continue;
    // An operation that cannot be cut may push the estimate past the budget; the room then turns
    // negative and the next operation opens a new piece.
    est += estimate_size(op);
    if (est > kBlockBudget && !piece.ops.empty()) {
      piece = start_next_piece(std::move(piece), total, est, arena, journal);
    }
    push_op_merging(piece.ops, std::move(op));
  }
  // The last piece is empty when the final operation was used up by a cut, and an empty change is
  // not inserted.
  if (!piece.ops.empty()) {
    total += piece.content_len();
    insert_whole(std::move(piece), arena, false, false, journal);
  }
  check(total == whole, "the pieces of a cut change cover it whole");
}

// Inserts the finished piece and returns an empty one that continues it. After a piece at counter
// 10 and Lamport 12 with 5 units, the next starts at counter 15 and Lamport 17 and depends on
// counter 14.
Change ChangeStore::start_next_piece(Change piece, Counter& total, std::size_t& estimate, const SharedArena& arena,
                                     BlockJournal* journal) {
  const Counter len = piece.content_len();
  // An empty piece comes back as it is, with `total` and `estimate` untouched, so callers may ask
  // for a next piece without checking first.
  if (len == 0) return piece;
  const Counter end = piece.id.counter + len;
  Change next;
  next.id = {piece.id.peer, end};
  next.lamport = piece.lamport + static_cast<Lamport>(len);
  next.deps = Frontiers(ID{piece.id.peer, end - 1});
  next.timestamp = piece.timestamp;
  next.commit_msg = piece.commit_msg;
  total += len;
  // Each piece is inserted before the next one is filled, which keeps the peer's counters
  // continuous for `insert_whole`. Merging into a full block is off, or a piece of one operation
  // could join the very block it was cut from.
  insert_whole(std::move(piece), arena, false, false, journal);
  // The next piece has exactly one dependency, counted at 4 bytes as in `split_and_insert`.
  estimate = 4;
  return next;
}

// Gives the parsed block holding `id`, null if no block in memory covers it, or a failure naming
// the block that did not parse. The caller holds `inner_mu`, since parsing replaces the map's
// entry.
ChangeStore::BlockLookup ChangeStore::find_in_memory(const ID& id) {
  auto& blocks = s_->inner.parsed_blocks;
  const auto it = blocks.last_at_or_before(id);
  if (it == blocks.end()) return nullptr;
  if (it->second->peer != id.peer || id.counter >= it->second->counter_range.end) return nullptr;
  if (auto r = ensure_parsed(it->second); !r) return std::unexpected(BlockFailure{it->first, r.error()});
  return it->second;
}

// Finds the nearest stored block of the same peer that starts at or before `id`. It may end before
// `id`, which callers have to check for themselves. The caller holds `kv_mu`.
std::optional<std::pair<ID, Bytes>> ChangeStore::stored_block_at_or_before(const ID& id) {
  auto scan = s_->kv->scan(Bound::unbounded(), Bound::included(block_key(id)));
  while (auto entry = scan->next_back()) {
    const auto key = block_key_id(entry->first);
    // The store also holds entries that are not blocks, such as the version and the frontiers;
    // they are stepped over.
    if (!key) continue;
    if (key->peer != id.peer) return std::nullopt;
    return std::pair{*key, entry->second};
  }
  return std::nullopt;
}

// Looks in memory under `inner_mu` alone first, so that a hit does not wait for the store's lock.
// Null means that no block covers `id` or that the store is retired.
ChangeStore::BlockLookup ChangeStore::get_parsed_block(const ID& id) {
  {
    std::lock_guard inner(s_->inner_mu);
    if (s_->inner.retired) return nullptr;
    auto found = find_in_memory(id);
    // A failure and a hit are both final; only a miss goes on to the stored blocks.
    if (!found || *found) return found;
  }
  std::lock_guard kv(s_->kv_mu);
  std::lock_guard inner(s_->inner_mu);
  if (s_->inner.retired) return nullptr;
  // `kv_mu` has to be taken before `inner_mu`, so the inner lock was released in between and
  // another thread may have loaded or added the block. The second look keeps that block from being
  // overwritten with stored bytes.
  auto found = find_in_memory(id);
  if (!found || *found) return found;
  auto stored = stored_block_at_or_before(id);
  if (!stored) return nullptr;
  auto block = ChangesBlock::from_bytes(stored->second);
  if (!block) return std::unexpected(BlockFailure{stored->first, block.error()});
  if (id.counter >= (*block)->counter_range.end) return nullptr;
  CowPtr<ChangesBlock> shared = std::move(*block);
  // Parsed before it enters the map, so a block that fails here is not cached.
  if (auto r = ensure_parsed(shared); !r) return std::unexpected(BlockFailure{stored->first, r.error()});
  s_->inner.parsed_blocks[stored->first] = shared;
  return shared.shared();
}

// Returns nothing both when the change is absent and when its block is unreadable. The two differ
// only in the error slot, which the second case fills.
std::optional<ChangeInBlock> ChangeStore::get_change(const ID& id) {
  auto found = get_parsed_block(id);
  if (!found) {
    log_event(LogLevel::Warn, "failed to parse change block",
              {{"block_id", to_string(found.error().first)}, {"err", found.error().second.to_string()}});
    record_block_error(found.error().first, found.error().second);
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  const std::size_t index = (*found)->change_index_of(id.counter);
  return ChangeInBlock{std::move(*found), index};
}

// Gives a block with its operations decoded, null not being allowed as input. A block already
// decoded comes back without taking the lock.
ChangeStore::BlockLookup ChangeStore::with_ops(std::shared_ptr<const ChangesBlock> block, const SharedArena& arena) {
  if (block->changes) return block;
  std::lock_guard inner(s_->inner_mu);
  const ID key{block->peer, block->counter_range.start};
  auto it = s_->inner.parsed_blocks.find(key);
  // The result is kept in the map only if the map still holds this very block, so that later
  // readers share it. A longer block that has taken its place must not be overwritten by this
  // older one.
  if (it != s_->inner.parsed_blocks.end() && it->second.shared() == block) {
    if (auto r = ensure_ops(it->second, arena); !r) return std::unexpected(BlockFailure{key, std::move(r.error())});
    return it->second.shared();
  }
  // A block replaced meanwhile is decoded for this answer alone.
  if (auto r = ensure_ops(block, arena); !r) return std::unexpected(BlockFailure{key, std::move(r.error())});
  return block;
}

std::optional<ChangeInBlock> ChangeStore::get_change_with_ops(const ID& id, const SharedArena& arena) {
  auto found = get_change(id);
  if (!found) return found;
  if (found->block->changes) return found;
  auto decoded = with_ops(std::move(found->block), arena);
  if (!decoded) {
    log_event(LogLevel::Warn, "failed to decode change block operations",
              {{"block_id", to_string(decoded.error().first)}, {"err", decoded.error().second.to_string()}});
    record_block_error(decoded.error().first, decoded.error().second);
    return std::nullopt;
  }
  // Decoding does not change which changes the block lists, so the index found before it still
  // applies.
  return ChangeInBlock{std::move(*decoded), found->index};
}

// Makes the callback through which an arena can have the block of an operation decoded. It returns
// 0 once the operations are decoded, 1 if no block covers the counter or the store is gone or
// retired, and 2 if the block is unreadable, which is also recorded.
SharedArena::HistoryLoader ChangeStore::history_loader() const {
  // The pointer is weak, so holding the callback does not keep the store's state alive.
  return [weak = std::weak_ptr<Shared>(s_)](const SharedArena& arena, PeerID peer, Counter counter) -> std::uint8_t {
    ChangeStore store;
    store.s_ = weak.lock();
    if (!store.s_) return 1;
    const ID id{peer, counter};
    auto found = store.get_parsed_block(id);
    if (found && !*found) return 1;
    if (found) found = store.with_ops(*found, arena);
    if (found) {
      // Decoding linked what the block's operations create, unless it was decoded before and the
      // links were forgotten since (a rollback): the operation at `id` links its children again.
      if (const ChangeOp* op = (*found)->find_op(counter)) (void)register_created_children(arena, *op);
      return 0;
    }
    const auto& [block, error] = found.error();
    log_event(LogLevel::Error, "cannot parse change block; the document's history is corrupt",
              {{"block_id", to_string(block)}, {"id", to_string(id)}, {"err", error.to_string()}});
    store.record_block_error(block, error);
    return 2;
  };
}

// Brings the stored block at or before `id` into memory without parsing its changes. Success does
// not mean that the block covers `id`, or that one was found.
Status ChangeStore::ensure_block_loaded(const ID& id) {
  std::lock_guard kv(s_->kv_mu);
  std::lock_guard inner(s_->inner_mu);
  auto stored = stored_block_at_or_before(id);
  // A block already in memory is left alone: it may hold changes that its stored bytes do not have
  // yet.
  if (!stored || s_->inner.parsed_blocks.contains(stored->first)) return {};
  auto block = ChangesBlock::from_bytes(stored->second);
  if (!block) {
    log_event(LogLevel::Warn, "failed to decode external change block",
              {{"next_back_id", to_string(stored->first)}, {"err", block.error().to_string()}});
    record_block_error(stored->first, block.error());
    // The slot keeps the first error, so the status returned may name a block that failed earlier.
    return check_block_error();
  }
  s_->inner.parsed_blocks[stored->first] = std::move(*block);
  return {};
}

// Picks the change inside one block; the caller holds `inner_mu` and has put `key` in the map, as
// `at` throws otherwise.
std::optional<ChangeInBlock> ChangeStore::answer_by_lamport(const ID& key, Lamport target, const char* parse_warning) {
  auto& slot = s_->inner.parsed_blocks.at(key);
  if (auto r = ensure_parsed(slot); !r) {
    log_event(LogLevel::Warn, parse_warning, {{"block_id", to_string(key)}, {"err", r.error().to_string()}});
    record_block_error(key, r.error());
    return std::nullopt;
  }
  const auto index = slot->lamport_lte_index(target);
  if (!index) return std::nullopt;
  return ChangeInBlock{slot, *index};
}

namespace {

// Where a block starts, in counters and in Lamport time.
struct BlockStart {
  Counter counter = 0;
  Lamport lamport = 0;
};

// The first counter of the last block, among a peer's blocks starting at `floor` or later, whose
// Lamport start is at most `target`. `at_or_before(c)` gives the start of the last such block
// starting at or before counter `c`. A peer's later blocks start later in Lamport time too, so
// the blocks that qualify come first and the answer is found by halving the counter range; the
// newest block is tried first, as most questions are about recent history.
template <class AtOrBefore>
std::optional<Counter> last_block_starting_by(Lamport target, Counter floor, AtOrBefore&& at_or_before) {
  const std::optional<BlockStart> top = at_or_before(std::numeric_limits<Counter>::max());
  if (!top) return std::nullopt;
  if (top->lamport <= target) return top->counter;
  std::optional<Counter> best;
  Counter lo = floor;
  Counter hi = top->counter - 1;  // block starts are never negative
  // With blocks at counters 0, 10 and 20 and Lamport starts 0, 30 and 60, target 40 rules out the
  // newest block and searches [0, 19]. Middle 9 finds block 0 and middle 14 block 10; the later
  // probes find block 10 again, so the answer is 10.
  while (lo <= hi) {
    const Counter mid = lo + (hi - lo) / 2;
    const std::optional<BlockStart> b = at_or_before(mid);
    // Nothing starts between the floor and `mid`, so a block that qualifies can only start above
    // it.
    if (!b) {
      lo = mid + 1;
    } else if (b->lamport <= target) {
      best = b->counter;
      lo = mid + 1;
    } else {
      // The block found starts too late, so the search jumps below its start rather than just
      // below `mid`.
      hi = b->counter - 1;
    }
  }
  return best;
}

}  // namespace

// Finds the peer's last change that starts at or before `target`, by choosing a block in memory
// first and then looking for a later stored one. With blocks 0 and 20 in memory and 10 only
// stored, a target between the starts of 10 and 20 gives 0 from memory, and the stored search from
// counter 1 corrects it to 10.
std::optional<ChangeInBlock> ChangeStore::get_change_by_lamport_lte(PeerID peer, Lamport target) {
  std::lock_guard kv(s_->kv_mu);
  std::lock_guard inner(s_->inner_mu);
  auto& blocks = s_->inner.parsed_blocks;

  // The newest block in memory that starts by the target.
  const auto in_memory = last_block_starting_by(target, 0, [&](Counter c) -> std::optional<BlockStart> {
    // `upper_bound` gives the first block past `c`, so the candidate is the entry before it,
    // provided that it belongs to this peer.
    auto it = blocks.upper_bound(ID{peer, c});
    if (it == blocks.begin() || std::prev(it)->first.peer != peer || std::prev(it)->first.counter < 0) return std::nullopt;
    --it;
    return BlockStart{it->first.counter, it->second->lamport_start};
  });
  // A block only stored can lie after it (a block not loaded yet above it, or in a hole between
  // two loaded ones); it is judged by its range alone. Stored blocks starting at or before the
  // one in memory are older than it or the same block.
  std::optional<Counter> stored;
  // Guards the addition below, which would overflow at the largest counter.
  if (!in_memory || *in_memory < std::numeric_limits<Counter>::max()) {
    const Counter floor = in_memory ? *in_memory + 1 : 0;
    stored = last_block_starting_by(target, floor, [&](Counter c) -> std::optional<BlockStart> {
      auto scan = s_->kv->scan(Bound::included(block_key({peer, floor})), Bound::included(block_key({peer, c})));
      while (auto entry = scan->next_back()) {
        const auto key = block_key_id(entry->first);
        if (!key) continue;
        auto ranges = decode_block_ranges(entry->second);
        if (!ranges) {
          log_event(LogLevel::Warn, "failed to decode external change block range",
                    {{"block_id", to_string(*key)}, {"err", ranges.error().to_string()}});
          record_block_error(*key, ranges.error());
          // An entry whose ranges cannot be read is recorded and passed over, and the scan goes on
          // to an older block instead of ending the search.
          continue;
        }
        return BlockStart{key->counter, ranges->lamport_start};
      }
      return std::nullopt;
    });
  }
  if (!stored) {
    if (!in_memory) return std::nullopt;
    return answer_by_lamport(ID{peer, *in_memory}, target, "failed to parse change block");
  }
  const ID key{peer, *stored};
  if (!blocks.contains(key)) {
    auto value = s_->kv->get(block_key(key));
    if (!value) {
      record_block_error(key, value.error());
      return std::nullopt;
    }
    if (!*value) return std::nullopt;
    auto block = ChangesBlock::from_bytes(**value);
    if (!block) {
      log_event(LogLevel::Warn, "failed to decode external change block",
                {{"block_id", to_string(key)}, {"err", block.error().to_string()}});
      record_block_error(key, block.error());
      return std::nullopt;
    }
    blocks[key] = std::move(*block);
  }
  return answer_by_lamport(key, target, "failed to parse external change block");
}

// Loads the stored blocks of a key range that are not in memory yet, plus the block that reaches
// into the range from before its start. A damaged block is recorded either way; `strict` makes it
// end the call, otherwise loading goes on without it.
Status ChangeStore::load_blocks_in_range(const Bound& start, const Bound& end, bool strict) {
  std::optional<ID> expected;
  if (start.kind != BoundKind::Unbounded) {
    expected = block_key_id(start.key);
    if (expected && start.kind == BoundKind::Excluded && expected->counter != std::numeric_limits<Counter>::max()) {
      // With an excluded start the range begins one counter later.
      ++expected->counter;
    }
  }
  bool start_met = !expected;
  {
    std::lock_guard kv(s_->kv_mu);
    std::lock_guard inner(s_->inner_mu);
    auto scan = s_->kv->scan(start, end);
    while (auto entry = scan->next()) {
      const auto key = block_key_id(entry->first);
      if (!key) continue;
      // Tested before the check of the map, so that a start block already in memory counts as met.
      if (expected && *key == *expected) start_met = true;
      if (s_->inner.parsed_blocks.contains(*key)) continue;
      auto block = ChangesBlock::from_bytes(entry->second);
      if (!block) {
        log_event(LogLevel::Warn, "failed to decode external change block",
                  {{"id", to_string(*key)}, {"err", block.error().to_string()}});
        record_block_error(*key, block.error());
        if (strict) return check_block_error();
        continue;
      }
      s_->inner.parsed_blocks[*key] = std::move(*block);
    }
  }
  // No block begins exactly at the start, so the one covering it begins earlier. With blocks at 0
  // and 10 and a range [5, 12), the scan meets only 10 and block 0 is loaded here. Both locks are
  // free again by now, as `ensure_block_loaded` takes them itself.
  if (!start_met) {
    auto r = ensure_block_loaded(*expected);
    if (!r && strict) return r;
  }
  return {};
}

// Lists the runs of changes that touch the half-open span, in counter order. Changes at the edges
// are given whole, so callers cut them if they need exact counters. With `strict` a damaged block
// fails the call; without it the block is left out.
Result<std::vector<ChangesInBlock>> ChangeStore::iter_changes_in_span(const IdSpan& span, bool strict) {
  std::vector<ChangesInBlock> out;
  const Counter start = span.counter.start;
  const Counter end = span.counter.end;
  if (start == end) return out;
  check(end > start, "a span ends after it starts");
  const auto loaded = load_blocks_in_range(Bound::included(block_key({span.peer, start})),
                                           Bound::excluded(block_key({span.peer, end})), strict);
  if (!loaded && strict) return fail(loaded.error());
  std::lock_guard inner(s_->inner_mu);
  auto& blocks = s_->inner.parsed_blocks;
  // The walk begins at the block that may contain `start`, which usually has a smaller key: for a
  // start of 7 and blocks at 0 and 10 it begins at 0.
  Counter walk_start = start;
  if (auto it = blocks.upper_bound(ID{span.peer, start}); it != blocks.begin() && std::prev(it)->first.peer == span.peer) {
    walk_start = std::prev(it)->first.counter;
  }
  for (auto it = blocks.lower_bound(ID{span.peer, walk_start}); it != blocks.end() && it->first < ID{span.peer, end}; ++it) {
    if (it->second->counter_range.end < start) continue;
    if (auto r = ensure_parsed(it->second); !r) {
      log_event(LogLevel::Warn, "failed to parse change block", {{"block_id", to_string(it->first)}, {"err", r.error().to_string()}});
      record_block_error(it->first, r.error());
      if (strict) return fail(check_block_error().error());
      continue;
    }
    const ChangesBlock& b = *it->second;
    const auto [first, last] = b.changes_overlapping(start, end);
    if (last == 0 || first >= last) continue;
    // The run shares the block, so it stays readable after the lock is released, even if the map's
    // entry is replaced.
    out.push_back(ChangesInBlock{it->second, first, last});
  }
  return out;
}

// `visit` runs with `inner_mu` held, so it must not call back into store methods that take that
// lock. Blocks that fail to load or parse are recorded and skipped.
void ChangeStore::visit_all_changes(const std::function<void(const ChangeSummary&)>& visit) {
  (void)load_blocks_in_range(Bound::unbounded(), Bound::unbounded(), false);
  std::lock_guard inner(s_->inner_mu);
  for (auto& [key, block] : s_->inner.parsed_blocks) {
    if (auto r = ensure_parsed(block); !r) {
      log_event(LogLevel::Warn, "failed to parse change block", {{"block_id", to_string(key)}, {"err", r.error().to_string()}});
      record_block_error(key, r.error());
      continue;
    }
    for (std::size_t i = 0; i < block->change_count(); ++i) visit(block->change(i));
  }
  // The mark is taken off only when no error stands in the slot; after damage the history still
  // counts as not fully loaded.
  if (check_block_error()) s_->inner.unloaded_history = false;
}

// The change found may end before `lamport`, as Lamport times of one peer can have gaps. For a
// change at counter 3 and Lamport 10 with 5 units, Lamport 12 gives counter 5 and Lamport 15 gives
// nothing.
std::optional<ID> ChangeStore::id_at_lamport(PeerID peer, Lamport lamport) {
  auto found = get_change_by_lamport_lte(peer, lamport);
  if (!found) return std::nullopt;
  const ChangeSummary c = found->block->change(found->index);
  // The end is summed in 64 bits, so a change near the top of the Lamport range does not wrap
  // around.
  if (lamport < c.lamport || std::uint64_t{lamport} >= std::uint64_t{c.lamport} + static_cast<std::uint32_t>(c.len)) {
    return std::nullopt;
  }
  return ID{peer, c.id.counter + static_cast<Counter>(lamport - c.lamport)};
}

std::optional<Lamport> ChangeStore::lamport_of_id(const ID& id) {
  auto found = get_change(id);
  if (!found) return std::nullopt;
  const ChangeSummary c = found->block->change(found->index);
  // Counter and Lamport time advance together inside a change: with a start at counter 3 and
  // Lamport 10, counter 5 has Lamport 12.
  return c.lamport + static_cast<Lamport>(id.counter - c.id.counter);
}

std::optional<std::vector<DagNode>> ChangeStore::dag_nodes_containing(const ID& id) {
  (void)ensure_block_loaded(id);  // a damaged block is recorded there; the answer comes from memory
  // The pointer keeps the block alive, so its nodes are built after the lock is released.
  std::shared_ptr<const ChangesBlock> block;
  {
    std::lock_guard inner(s_->inner_mu);
    auto& blocks = s_->inner.parsed_blocks;
    auto it = blocks.upper_bound(id);
    if (it == blocks.begin()) return std::nullopt;
    --it;
    if (it->second->peer != id.peer || id.counter < it->second->counter_range.start ||
        id.counter >= it->second->counter_range.end) {
      return std::nullopt;
    }
    block = it->second;
  }
  return block->dag_nodes();
}

void ChangeStore::record_block_error(const ID& block, const VornError& error) {
  std::lock_guard slot(s_->error_mu);
  // Later errors are dropped until `clear_block_error`, so the slot names the block that failed
  // first.
  if (!s_->block_error) s_->block_error.emplace(block, error.to_string());
}

void ChangeStore::clear_block_error() {
  std::lock_guard slot(s_->error_mu);
  s_->block_error.reset();
}

Status ChangeStore::check_block_error() const {
  std::lock_guard slot(s_->error_mu);
  if (!s_->block_error) return {};
  return decode_error("cannot parse change block " + to_string(s_->block_error->first) + ": " + s_->block_error->second);
}

// Encodes the blocks that are not yet flushed into the store, then writes the version and
// frontiers beside them. All three locks are held throughout, so store, map and `external_vv`
// change together for other threads.
void ChangeStore::flush_blocks(const VersionVector& vv, const Frontiers& frontiers) {
  std::lock_guard kv(s_->kv_mu);
  std::lock_guard inner(s_->inner_mu);
  std::lock_guard ext(s_->vv_mu);
  for (auto& [key, block] : s_->inner.parsed_blocks) {
    if (block->flushed) continue;
    const Counter stored = s_->external_vv.counter_of(block->peer);
    // An unflushed block must reach past what is already stored for its peer. With a stored
    // version of 10, a block [5, 12) passes and raises it to 12, while [5, 10) stops here. Key
    // order makes a peer's blocks raise it step by step.
    if (stored >= block->counter_range.end) {
      fault("Peer=" + std::to_string(block->peer) + " Block Counter Range=(" + std::to_string(block->counter_range.start) +
            ", " + std::to_string(block->counter_range.end) + "), counter_start=" + std::to_string(stored));
    }
    s_->external_vv.set(block->peer, block->counter_range.end);
    // The flags and bytes change on a copy, so readers who hold the block keep its decoded
    // changes.
    auto flushed = std::make_shared<ChangesBlock>(*block);
    flushed->ensure_bytes();  // new history is encoded here, once, rather than at every change
    s_->kv->set(block_key(key), flushed->bytes);
    flushed->flushed = true;
    // The block now holds its bytes alone, as one read from the store would: keeping the changes
    // too would hold every written block in memory twice. Both are read again on next use.
    flushed->meta.reset();
    flushed->changes.reset();
    block = std::move(flushed);
  }
  // Without a start version the flushed blocks must add up to exactly `vv`. With one, peers whose
  // history lies wholly below the start have a counter in `vv` but no block here, so the two may
  // differ.
  if (s_->inner.start_vv.size() == 0 && !(s_->external_vv == vv)) fault("the stored blocks do not match the version");
  s_->kv->set(bytes_of(kVvKey), Bytes::take(encode_version_vector(vv)));
  s_->kv->set(bytes_of(kFrontiersKey), Bytes::take(frontiers.encode()));
}

Result<Bytes> ChangeStore::encode_all(const VersionVector& vv, const Frontiers& frontiers) {
  flush_blocks(vv, frontiers);
  std::lock_guard kv(s_->kv_mu);
  return s_->kv->export_all();
}

// Fills a store that holds no blocks from exported bytes and returns the versions found in them.
// Blocks stay as bytes in the key-value store; only those of the frontier heads are parsed here,
// the others when they are first needed.
Result<BatchDecodeInfo> ChangeStore::decode_all(Bytes bytes, const TableBlockSums* known) {
  LogSpan span("change_store import_all");
  const VornError corrupt = err::DecodeDataCorruptionError{};
  // An absent key reads as empty bytes, which is how the optional start entries are recognised
  // below.
  auto read = [&](std::string_view key) -> Result<Bytes> {
    std::lock_guard kv(s_->kv_mu);
    auto v = s_->kv->get(bytes_of(key));
    if (!v) return fail(v.error());
    return v->value_or(Bytes());
  };
  {
    std::lock_guard kv(s_->kv_mu);
    auto n = s_->kv->len();
    if (!n) return fail(n.error());
    // Two entries are allowed because flushing a store without blocks still writes its version and
    // frontiers.
    if (*n > 2) fault("kv store should be empty when using decode_all");
    auto r = known ? s_->kv->import_all(std::move(bytes), *known) : s_->kv->import_all(std::move(bytes));
    if (!r) return decode_error(r.error());
  }
  {
    std::lock_guard touched(s_->touched_mu);
    // Names gathered before the import do not cover the imported blocks, so they are discarded.
    s_->touched_containers.reset();
  }
  auto vv_bytes = read(kVvKey);
  if (!vv_bytes) return fail(vv_bytes.error());
  auto vv = decode_version_vector(*vv_bytes);
  if (!vv) return fail(corrupt);
  auto sv_bytes = read(kStartVvKey);
  if (!sv_bytes) return fail(sv_bytes.error());
  VersionVector start_vv;
  if (!sv_bytes->empty()) {
    auto sv = decode_version_vector(*sv_bytes);
    if (!sv) return fail(corrupt);
    start_vv = std::move(*sv);
  }
  {
    std::lock_guard inner(s_->inner_mu);
    s_->inner.unloaded_history = vv->size() > 0;
  }
  {
    std::lock_guard ext(s_->vv_mu);
    // The imported history is already stored, so later flushes count from this version.
    s_->external_vv = *vv;
  }
  auto fr_bytes = read(kFrontiersKey);
  if (!fr_bytes) return fail(fr_bytes.error());
  auto frontiers = Frontiers::decode(*fr_bytes);
  if (!frontiers) return fail(corrupt);
  auto sf_bytes = read(kStartFrontiersKey);
  if (!sf_bytes) return fail(sf_bytes.error());
  Frontiers start_frontiers;
  if (!sf_bytes->empty()) {
    auto sf = Frontiers::decode(*sf_bytes);
    if (!sf) return fail(corrupt);
    start_frontiers = std::move(*sf);
  }
  // Each head of the frontiers must lie in a block that can be found and parsed, or the bytes are
  // refused.
  for (const ID& head : frontiers->ids()) {
    if (!get_change(head)) return fail(corrupt);
  }
  BatchDecodeInfo info{std::move(*vv), std::move(*frontiers), std::nullopt};
  // An empty start version means that the history is complete from counter 0, so no start is
  // reported.
  if (start_vv.size() == 0) return info;
  {
    std::lock_guard inner(s_->inner_mu);
    s_->inner.start_frontiers = start_frontiers;
    s_->inner.start_vv = start_vv;
  }
  info.start_version.emplace(std::move(start_vv), std::move(start_frontiers));
  return info;
}

// Packs the history after `start_vv` into a fresh store and exports that store, with the start
// version written beside it. With a start of A:5 and a latest version of A:12 and B:3, it copies
// A's [5, 12) and B's [0, 3).
Result<Bytes> ChangeStore::export_from(const VersionVector& start_vv, const Frontiers& start_frontiers,
                                      const VersionVector& latest_vv, const Frontiers& latest_frontiers,
                                      const SharedArena& arena) {
  LogSpan span("export_from");
  ChangeStore fresh = fresh_export_store();
  for (const auto& [peer, end] : latest_vv.entries()) {
    if (start_vv.size() == 0 && end <= 0) continue;
    const Counter start = std::max<Counter>(start_vv.counter_of(peer), 0);
    if (start >= end) continue;
    if (!copy_range_into(fresh, peer, start, end, arena, true)) break;
  }
  // A failed copy has recorded its error, which is returned here instead of a partial export. An
  // error recorded earlier also ends the call.
  if (auto damaged = check_block_error(); !damaged) return fail(damaged.error());
  {
    std::lock_guard kv(fresh.s_->kv_mu);
    fresh.s_->kv->set(bytes_of(kStartVvKey), Bytes::take(encode_version_vector(start_vv)));
    fresh.s_->kv->set(bytes_of(kStartFrontiersKey), Bytes::take(start_frontiers.encode()));
    std::lock_guard inner(fresh.s_->inner_mu);
    fresh.s_->inner.start_frontiers = start_frontiers;
    // Must be in place before `encode_all`, whose flush compares the stored version with the
    // latest one only when there is no start version.
    fresh.s_->inner.start_vv = start_vv;
  }
  return fresh.encode_all(latest_vv, latest_frontiers);
}

// Tells whether history may use one of the names. The first call builds the registry from all
// blocks and later inserts keep it up to date; a registry that had to stop answers true, since it
// can no longer rule a name out.
bool ChangeStore::uses_root_names(std::span<const InternalString> names, const SharedArena& arena) {
  if (names.empty()) return false;
  std::lock_guard touched(s_->touched_mu);
  // Set before collecting, with `touched_mu` held: an insert that sees the flag waits for the scan
  // to end and then adds its own containers.
  s_->names_asked.store(true, std::memory_order_release);
  RootNameRegistry& registry = s_->touched_containers;
  if (registry.state() == RootNameRegistry::State::NotBuilt) collect_root_names(arena);
  if (registry.state() == RootNameRegistry::State::Stopped) return true;
  return std::any_of(names.begin(), names.end(), [&](const InternalString& n) { return registry.holds(n); });
}

// Reads the names from the stored blocks first and then from those in memory, which may hold
// changes not flushed yet. The caller holds `touched_mu`. It gives up as soon as the registry
// stops, as more names would not change the answer.
void ChangeStore::collect_root_names(const SharedArena& arena) {
  RootNameRegistry& registry = s_->touched_containers;
  registry.start_tracking();
  const auto tracking = [&] { return registry.state() == RootNameRegistry::State::Tracking; };
  const auto add_stored = [&](const Bytes& bytes) {
    auto ids = stored_block_container_ids(bytes);
    if (!ids) return registry.stop();
    for (const ContainerID& id : *ids) registry.add(id);
  };
  {
    std::lock_guard kv(s_->kv_mu);
    auto scan = s_->kv->scan(Bound::unbounded(), Bound::unbounded());
    while (tracking()) {
      auto entry = scan->next();
      if (!entry) break;
      if (block_key_id(entry->first)) add_stored(entry->second);
    }
    if (scan->error()) registry.stop();  // history the scan could not read may use any name
  }
  std::lock_guard inner(s_->inner_mu);
  for (const auto& [key, block] : s_->inner.parsed_blocks) {
    if (!tracking()) return;
    // A block without decoded changes is read through its container table, which avoids decoding
    // its operations.
    if (!block->changes) {
      add_stored(block->bytes);
      continue;
    }
    for (const Change& c : *block->changes) {
      for (const ChangeOp& op : c.ops) {
        auto id = arena.idx_to_id(op.container);
        if (!id) return registry.stop();
        registry.add(*id);
      }
    }
  }
}

Result<std::vector<Change>> ChangeStore::decode_received_block(Bytes bytes, const VersionVector& vv,
                                                               const SharedArena& arena) {
  std::vector<Change> changes;
  if (auto appended = append_received_block(bytes, vv, arena, changes); !appended) {
    return fail(appended.error());
  }
  return changes;
}

// Adds the changes of a received block to `out`, whose earlier contents stay.
Status ChangeStore::append_received_block(ByteSpan bytes, const VersionVector& vv, const SharedArena& arena,
                                          std::vector<Change>& out) {
  // The shared working room is reused when it is free. If another thread is using it, the call
  // decodes with a room of its own rather than wait.
  std::unique_lock kept(s_->decode_room_mu, std::try_to_lock);
  if (kept.owns_lock()) return append_received_in_room(bytes, vv, arena, s_->decode_room, out);
  BlockDecodeRoom own;
  return append_received_in_room(bytes, vv, arena, own, out);
}

Status ChangeStore::append_received_in_room(ByteSpan bytes, const VersionVector& vv, const SharedArena& arena,
                                            BlockDecodeRoom& room, std::vector<Change>& out) {
  // The envelope and header are read once, for the check below and for the decoding.
  auto encoded = read_encoded_block(bytes);
  if (!encoded) return fail(encoded.error());
  if (auto header = decode_block_header_into(*encoded, room.header, room.header_columns); !header) {
    return fail(header.error());
  }
  const ChangeBlockHeader& header = room.header;
  // Checked before the operations are decoded, so a header with impossible Lamport times is
  // refused early.
  if (auto checked = ChangesBlock::checked_lamport_end(header); !checked) return fail(checked.error());
  const ID key{header.peer, header.counters.front()};
  // Only a block that ends within the known version can match one held here, so newer blocks skip
  // the lookup and the encoding it may need.
  if (header.counters.back() <= vv.counter_of(key.peer)) {
    std::optional<Bytes> local;
    {
      std::lock_guard kv(s_->kv_mu);
      std::lock_guard inner(s_->inner_mu);
      if (auto it = s_->inner.parsed_blocks.find(key); it != s_->inner.parsed_blocks.end()) {
        local = it->second->to_bytes();
      } else if (auto stored = s_->kv->get(block_key(key)); stored && *stored) {
        local = **stored;
      }
    }
    // The same bytes are already in history, so the call succeeds and adds nothing. A block with
    // the same key but other bytes is decoded as usual.
    if (local && compare_bytes(*local, bytes) == 0) return {};
  }
  return append_block_in_room(*encoded, room, arena, CreatedChildren::Leave, out);
}

// After this `get_parsed_block` answers null for every id, and the history loader therefore
// reports nothing found. Blocks that readers still hold stay alive through their own pointers.
void ChangeStore::retire() {
  std::lock_guard inner(s_->inner_mu);
  s_->inner.retired = true;
  s_->inner.parsed_blocks.clear();
}

std::size_t ChangeStore::blocks_in_memory() const {
  std::lock_guard inner(s_->inner_mu);
  return s_->inner.parsed_blocks.size();
}

// Takes the blocks that start at or beyond `vv` out of memory and adds their peers to `peers`,
// keeping what the set already holds. A block that begins below `vv` and reaches past it stays.
std::vector<std::shared_ptr<const ChangesBlock>> ChangeStore::split_beyond_version(const VersionVector& vv,
                                                                                  std::unordered_set<PeerID>& peers) {
  std::lock_guard inner(s_->inner_mu);
  auto taken = take_blocks_if(s_->inner.parsed_blocks, starting_beyond(vv));
  for (const auto& block : taken) peers.insert(block->peer);
  return taken;
}

// Takes the flushed blocks of the given peers, such as those gathered by `split_beyond_version`,
// out of memory. Their stored bytes are not touched, and unflushed blocks stay.
std::vector<std::shared_ptr<const ChangesBlock>> ChangeStore::split_marked_blocks(
    const std::unordered_set<PeerID>& peers) {
  std::lock_guard inner(s_->inner_mu);
  return take_blocks_if(s_->inner.parsed_blocks, flushed_of(peers));
}

VersionVector ChangeStore::external_vv() const {
  std::lock_guard ext(s_->vv_mu);
  return s_->external_vv;
}

}  // namespace vorn
