/*
 * Holds a run of one peer's changes in either or both of two forms, encoded bytes with a decoded
 * header or a vector of changes, and converts between them on demand. A block read from bytes
 * starts with its header alone; operations and commit metadata are decoded later by separate
 * calls. A block built from changes needs its arena until it is encoded. The index lookups go
 * through small accessors that prefer the header and fall back to the changes, so searches work
 * the same in both forms.
 */
#include "crdt/oplog/change_store/changes_block.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <ranges>

#include "crdt/common/fault.h"

namespace vorn {

// `counters` ends with the end of the last change, so it needs two entries to give even one
// length. With counters {0, 5, 8} and lamports {10, 20}, the last change is 3 long and the result
// is 20 + 3 = 23.
Result<Lamport> ChangesBlock::checked_lamport_end(const ChangeBlockHeader& header) {
  if (header.counters.size() < 2) return decode_error("Decode block error: missing counters");
  if (header.lamports.empty()) return decode_error("Decode block error: missing lamports");
  const Counter last_len = header.counters.back() - header.counters[header.counters.size() - 2];
  // Summed in 64 bits so that an overflow shows up in the check below instead of wrapping.
  const std::uint64_t lamport_end = std::uint64_t{header.lamports.back()} + static_cast<std::uint32_t>(last_len);
  if (lamport_end > std::numeric_limits<Lamport>::max()) return decode_error("Decode block error: lamport overflow");
  return static_cast<Lamport>(lamport_end);
}

Result<std::shared_ptr<ChangesBlock>> ChangesBlock::from_bytes(Bytes bytes) {
  auto header = decode_block_header_bytes(bytes);
  if (!header) return fail(header.error());
  auto lamport_end = checked_lamport_end(*header);
  if (!lamport_end) return fail(lamport_end.error());
  auto b = std::make_shared<ChangesBlock>();
  b->peer = header->peer;
  b->counter_range = {header->counters.front(), header->counters.back()};
  b->lamport_start = header->lamports.front();
  b->lamport_end = *lamport_end;
  // The size and the header fields are read before `bytes` and `header` are moved from.
  b->estimated_size = bytes.size();
  b->flushed = true;
  b->bytes = std::move(bytes);
  b->header = std::make_shared<const ChangeBlockHeader>(std::move(*header));
  return b;
}

std::shared_ptr<ChangesBlock> ChangesBlock::from_changes(std::vector<Change> changes, const SharedArena& arena) {
  std::size_t estimated_size = 0;
  for (const Change& c : changes) estimated_size += estimate_size(c);
  return from_changes(std::move(changes), arena, estimated_size);
}

// Only the first and last change are looked at, so the changes must belong to one peer, in counter
// order and without gaps: other methods take the distance between neighbouring starts as a length.
std::shared_ptr<ChangesBlock> ChangesBlock::from_changes(std::vector<Change> changes, const SharedArena& arena,
                                                         std::size_t estimated_size) {
  check(!changes.empty(), "Empty block");
  const Change& first = changes.front();
  const Change& last = changes.back();
  auto b = std::make_shared<ChangesBlock>();
  b->peer = first.id.peer;
  b->counter_range = {first.id.counter, last.id.counter + last.content_len()};
  b->lamport_start = first.lamport;
  b->lamport_end = last.lamport + static_cast<Lamport>(last.content_len());
  b->estimated_size = estimated_size;
  b->changes = std::make_shared<std::vector<Change>>(std::move(changes));
  b->arena = arena;
  return b;
}

// A fresh encoding is not kept here; `ensure_bytes` does that.
Bytes ChangesBlock::to_bytes() const {
  if (holds_bytes()) return bytes;
  return Bytes::take(encode_block(*changes, *arena));
}

// Reads its own output back to obtain the header. The decoded changes stay in place, while the
// accessors switch to the header from then on.
void ChangesBlock::ensure_bytes() {
  if (holds_bytes()) return;
  Bytes encoded = to_bytes();
  auto read = from_bytes(encoded);
  // What this process wrote from its own history reads back.
  if (!read) fault("a block written from changes does not read back: " + read.error().debug_text());
  bytes = std::move(encoded);
  header = (*read)->header;
  // With the bytes stored, `to_bytes` no longer encodes and so has no use for the arena.
  arena.reset();
}

// On failure the block is left as it was, still without changes.
Status ChangesBlock::decode_ops(const SharedArena& with) {
  if (changes) return {};
  auto decoded = decode_block(bytes, with);
  if (!decoded) return fail(decoded.error());
  changes = std::make_shared<std::vector<Change>>(std::move(*decoded));
  return {};
}

// Null also means that the operations are not decoded yet, so call `decode_ops` first on a block
// read from bytes. The result points into `changes`.
const ChangeOp* ChangesBlock::find_op(Counter counter) const {
  if (!changes || counter < counter_range.start || counter >= counter_range.end) return nullptr;
  const Change& c = (*changes)[change_index_of(counter)];
  // Finds the first op starting after `counter`; the one before it is the only candidate. With ops
  // at 0 (length 3) and 3 (length 4), counter 5 gives the op at 3, since 5 < 7.
  const auto it = std::upper_bound(c.ops.begin(), c.ops.end(), counter,
                                   [](Counter x, const ChangeOp& op) { return x < op.counter; });
  if (it == c.ops.begin()) return nullptr;
  const ChangeOp& op = *std::prev(it);
  return counter < op.counter + op.atom_len() ? &op : nullptr;
}

// Fills in the timestamps and commit messages, which the header lacks, without decoding
// operations.
Status ChangesBlock::parse() {
  if (parsed()) return {};
  auto block = read_encoded_block(bytes);
  if (!block) return fail(block.error());
  auto m = decode_change_meta(block->change_meta, header->change_count);
  if (!m) return fail(m.error());
  meta = std::make_shared<const std::vector<ChangeMetaEntry>>(std::move(*m));
  return {};
}

// `i` may equal the change count, which gives the block's end; the header stores that boundary,
// the changes do not.
Counter ChangesBlock::counter_at(std::size_t i) const {
  if (header) return header->counters[i];
  return i == changes->size() ? counter_range.end : (*changes)[i].id.counter;
}

Lamport ChangesBlock::lamport_at(std::size_t i) const { return header ? header->lamports[i] : (*changes)[i].lamport; }

const Frontiers& ChangesBlock::deps_at(std::size_t i) const { return header ? header->deps[i] : (*changes)[i].deps; }

// `counter` must not lie before the first change, or there is no index to return; `find_op` checks
// the range beforehand. Where an empty change shares its start with the next one, the later index
// wins.
std::size_t ChangesBlock::change_index_of(Counter counter) const {
  // Most lookups ask for the change history has just taken in, the block's last: no search then.
  const std::size_t n = change_count();
  if (n > 0 && counter_at(n - 1) <= counter) return n - 1;
  // The first change starting after `counter`, less one.
  const auto all = std::views::iota(std::size_t{0}, n);
  return static_cast<std::size_t>(
             std::ranges::partition_point(all, [&](std::size_t i) { return counter_at(i) <= counter; }) - all.begin()) -
         1;
}

// Returns a half-open index range. With boundaries {0, 5, 8, 12}, asking for 5 to 8 gives {1, 2}:
// the change ending at 5 and the one starting at 8 are both left out.
std::pair<std::size_t, std::size_t> ChangesBlock::changes_overlapping(Counter start, Counter end_counter) const {
  const auto all = std::views::iota(std::size_t{0}, change_count());
  const auto first = std::ranges::partition_point(all, [&](std::size_t i) { return counter_at(i + 1) <= start; });
  const auto last = std::ranges::partition_point(all, [&](std::size_t i) { return counter_at(i) < end_counter; });
  return {static_cast<std::size_t>(first - all.begin()), static_cast<std::size_t>(last - all.begin())};
}

// Finds the change containing `target`, or else the last one ending at or before it, as lamports
// may have gaps between changes. With changes covering 10 to 13 and 20 to 22, ends excluded,
// target 21 gives 1, 15 gives 0 and 5 gives nothing.
std::optional<std::size_t> ChangesBlock::lamport_lte_index(Lamport target) const {
  std::size_t lo = 0, hi = change_count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint64_t start = lamport_at(mid);
    const std::uint64_t end = start + static_cast<std::uint32_t>(counter_at(mid + 1) - counter_at(mid));
    if (start > target) hi = mid;
    else if (end <= target) lo = mid + 1;
    else return mid;
  }
  if (lo == 0) return std::nullopt;
  return lo - 1;
}

// With a header but neither `meta` nor `changes`, the timestamp and commit message keep their
// defaults; run `parse` first if they matter.
ChangeSummary ChangesBlock::change(std::size_t i) const {
  if (!header) return (*changes)[i].summary();
  ChangeSummary s;
  s.id = {peer, header->counters[i]};
  s.len = header->counters[i + 1] - header->counters[i];
  s.lamport = header->lamports[i];
  s.deps = header->deps[i];
  if (meta) {
    s.timestamp = (*meta)[i].timestamp;
    s.commit_msg = (*meta)[i].commit_msg;
  } else if (changes) {
    s.timestamp = (*changes)[i].timestamp;
    if ((*changes)[i].commit_msg) s.commit_msg = *(*changes)[i].commit_msg;
  }
  return s;
}

std::vector<DagNode> ChangesBlock::dag_nodes() const {
  std::vector<DagNode> nodes;
  for (std::size_t i = 0; i < change_count(); ++i) {
    const Counter len = counter_at(i + 1) - counter_at(i);
    // A change without operations holds no id for the graph to place.
    if (len == 0) continue;
    push_node_merging(nodes, DagNode{peer, counter_at(i), lamport_at(i), static_cast<std::size_t>(len), deps_at(i), false,
                                     std::nullopt});
  }
  return nodes;
}

}  // namespace vorn
