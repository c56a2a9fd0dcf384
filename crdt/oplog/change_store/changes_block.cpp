#include "crdt/oplog/change_store/changes_block.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "crdt/common/fault.h"

namespace vorn {

Result<std::shared_ptr<ChangesBlock>> ChangesBlock::from_bytes(Bytes bytes) {
  auto header = decode_block_header_bytes(bytes);
  if (!header) return fail(header.error());
  if (header->counters.size() < 2) return decode_error("Decode block error: missing counters");
  if (header->lamports.empty()) return decode_error("Decode block error: missing lamports");
  const Counter last_len = header->counters.back() - header->counters[header->counters.size() - 2];
  const std::uint64_t lamport_end = std::uint64_t{header->lamports.back()} + static_cast<std::uint32_t>(last_len);
  if (lamport_end > std::numeric_limits<Lamport>::max()) return decode_error("Decode block error: lamport overflow");
  auto b = std::make_shared<ChangesBlock>();
  b->peer = header->peer;
  b->counter_range = {header->counters.front(), header->counters.back()};
  b->lamport_start = header->lamports.front();
  b->lamport_end = static_cast<Lamport>(lamport_end);
  b->estimated_size = bytes.size();
  b->flushed = true;
  b->bytes = std::move(bytes);
  b->header = std::make_shared<const ChangeBlockHeader>(std::move(*header));
  return b;
}

std::shared_ptr<ChangesBlock> ChangesBlock::from_changes(std::vector<Change> changes, const SharedArena& arena) {
  auto block = from_bytes(Bytes::take(encode_block(changes, arena)));
  // What this process wrote from its own history reads back.
  if (!block) fault("a block written from changes does not read back: " + block.error().debug_text());
  (*block)->flushed = false;
  if (auto r = (*block)->parse(); !r) fault("a block written from changes does not parse: " + r.error().debug_text());
  (*block)->changes = std::make_shared<const std::vector<Change>>(std::move(changes));
  return *block;
}

Status ChangesBlock::decode_ops(const SharedArena& arena) {
  if (changes) return {};
  auto decoded = decode_block(bytes, arena);
  if (!decoded) return fail(decoded.error());
  changes = std::make_shared<const std::vector<Change>>(std::move(*decoded));
  return {};
}

const ChangeOp* ChangesBlock::find_op(Counter counter) const {
  if (!changes || counter < counter_range.start || counter >= counter_range.end) return nullptr;
  const Change& c = (*changes)[change_index_of(counter)];
  const auto it = std::upper_bound(c.ops.begin(), c.ops.end(), counter,
                                   [](Counter x, const ChangeOp& op) { return x < op.counter; });
  if (it == c.ops.begin()) return nullptr;
  const ChangeOp& op = *std::prev(it);
  return counter < op.counter + op.atom_len() ? &op : nullptr;
}

Status ChangesBlock::parse() {
  if (meta) return {};
  auto block = read_encoded_block(bytes);
  if (!block) return fail(block.error());
  auto m = decode_change_meta(block->change_meta, header->change_count);
  if (!m) return fail(m.error());
  meta = std::make_shared<const std::vector<ChangeMetaEntry>>(std::move(*m));
  return {};
}

std::size_t ChangesBlock::change_index_of(Counter counter) const {
  const auto& c = header->counters;
  const auto it = std::upper_bound(c.begin(), c.end() - 1, counter);
  return static_cast<std::size_t>(it - c.begin()) - 1;
}

std::optional<std::size_t> ChangesBlock::lamport_lte_index(Lamport target) const {
  const auto& h = *header;
  std::size_t lo = 0, hi = h.change_count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint64_t start = h.lamports[mid];
    const std::uint64_t end = start + static_cast<std::uint32_t>(h.counters[mid + 1] - h.counters[mid]);
    if (start > target) hi = mid;
    else if (end <= target) lo = mid + 1;
    else return mid;
  }
  if (lo == 0) return std::nullopt;
  return lo - 1;
}

ChangeSummary ChangesBlock::change(std::size_t i) const {
  ChangeSummary s;
  s.id = {peer, header->counters[i]};
  s.len = header->counters[i + 1] - header->counters[i];
  s.lamport = header->lamports[i];
  s.deps = header->deps[i];
  if (meta) {
    s.timestamp = (*meta)[i].timestamp;
    s.commit_msg = (*meta)[i].commit_msg;
  }
  return s;
}

}  // namespace vorn
