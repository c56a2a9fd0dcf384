// The header and change_meta sections of a change block. Decoding checks everything a crafted
// block could use to make later stages assert: every refusal here is a value, never a stop.
#include "crdt/change/change_block_header.h"

#include <algorithm>
#include <limits>

#include "crdt/change/change.h"
#include "crdt/columnar/strategies.h"
#include "crdt/common/diag_log.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

VornError block_error(std::string_view what) { return VornError::decode("Decode block error: " + std::string(what)); }

// Least significant byte first whatever the host's byte order: 0x0102 is stored as 02 01 and six
// zeros.
void put_u64_le(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get_u64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// True when the sum fits. `out` may be one of the operands, as the running totals below use it,
// because both are passed by value.
bool add_i32(Counter a, Counter b, Counter& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

namespace {

// What the writer reads of a change, whether it holds its operations or only their length.
Counter len_of(const ChangeSummary& c) { return c.len; }
Counter len_of(const Change& c) { return c.content_len(); }
// Null stands for no message. The pointer leads into the change, so it lasts no longer than the
// change does.
const std::string* message_of(const ChangeSummary& c) { return c.commit_msg ? &*c.commit_msg : nullptr; }
const std::string* message_of(const Change& c) { return c.commit_msg.get(); }

// One pass over the changes fills a separate buffer per column, and the buffers are joined at the
// end. `changes` must not be empty, and all of them must belong to the first one's peer, since no
// other owner is recorded. That peer must stand at index 0 of `peers`: the decoder takes entry 0
// as the block's own peer.
template <class C>
Result<EncodedChangeSections> encode_header_of(std::span<const C> changes, PeerRegister& peers) {
  const PeerID own = changes.front().id.peer;
  std::vector<std::uint8_t> lengths;
  lengths.reserve(changes.size());
  std::vector<std::uint8_t> messages;
  BoolRleEncoder self_flags;
  RleEncoder<std::uint64_t> dep_counts;
  RleEncoder<std::uint32_t> dep_peers;
  DeltaOfDeltaEncoder dep_counters;
  DeltaOfDeltaEncoder lamports;
  DeltaOfDeltaEncoder timestamps;
  RleEncoder<std::uint32_t> message_lens;
  const auto failed = [](const ColResult<void>& r) { return std::unexpected(VornError::from_columnar(r.error())); };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const C& c = changes[i];
    // The last change's length and Lamport time are left out because the decoder derives them from
    // the block's totals. Lengths 2, 3 and 4 are stored as 2 and 3, and a block length of 9 gives
    // back 9 - 5 = 4.
    if (i + 1 < changes.size()) {
      write_uleb(lengths, static_cast<std::uint32_t>(len_of(c)));
      if (auto r = lamports.push(c.lamport); !r) return failed(r);
    }
    if (auto r = timestamps.push(c.timestamp); !r) return failed(r);
    if (const std::string* msg = message_of(c)) {
      message_lens.push(static_cast<std::uint32_t>(msg->size()));
      messages.insert(messages.end(), msg->begin(), msg->end());
    } else {
      message_lens.push(0);
    }
    // Most changes continue their own peer's previous one and nothing else: that needs no list.
    if (c.deps.size() == 1 && c.id.counter != std::numeric_limits<Counter>::min() &&
        c.deps == Frontiers(ID{own, c.id.counter - 1})) {
      self_flags.push(true);
      dep_counts.push(0);
      continue;
    }
    bool on_self = false;
    std::uint64_t listed = 0;
    // The heads come sorted by peer, so an unchanged block writes the same bytes however its
    // changes were put together.
    for (const ID& dep : c.deps.heads()) {
      // A head on the block's own peer is reduced to the flag and takes no place in the lists.
      // Decoding restores it as the counter just before the change.
      if (dep.peer == own) {
        on_self = true;
        continue;
      }
      dep_peers.push(static_cast<std::uint32_t>(peers.index_of(dep.peer)));
      if (auto r = dep_counters.push(static_cast<std::int64_t>(dep.counter)); !r) return failed(r);
      ++listed;
    }
    self_flags.push(on_self);
    dep_counts.push(listed);
  }
  EncodedChangeSections out;
  out.header.reserve(15 * changes.size() + 8 * peers.peers().size());
  // The peer table opens the header but is written after the loop, once the dependencies have been
  // looked up in `peers`. This is also why the lengths were collected in a buffer of their own.
  write_uleb(out.header, peers.peers().size());
  for (PeerID p : peers.peers()) put_u64_le(out.header, p);
  out.header.insert(out.header.end(), lengths.begin(), lengths.end());
  // The order is part of the format: the decoder starts each column where the one before it
  // stopped.
  for (const auto& column : {self_flags.finish(), dep_counts.finish(), dep_peers.finish(), dep_counters.finish(), lamports.finish()}) {
    out.header.insert(out.header.end(), column.begin(), column.end());
  }
  const auto ts = timestamps.finish();
  const auto lens = message_lens.finish();
  out.change_meta.reserve(ts.size() + lens.size() + messages.size());
  out.change_meta.insert(out.change_meta.end(), ts.begin(), ts.end());
  out.change_meta.insert(out.change_meta.end(), lens.begin(), lens.end());
  out.change_meta.insert(out.change_meta.end(), messages.begin(), messages.end());
  return out;
}

}  // namespace

Result<EncodedChangeSections> encode_block_header(std::span<const ChangeSummary> changes, PeerRegister& peers) {
  return encode_header_of(changes, peers);
}

Result<EncodedChangeSections> encode_block_header(std::span<const Change> changes, PeerRegister& peers) {
  return encode_header_of(changes, peers);
}

Result<ChangeBlockHeader> decode_block_header(const EncodedBlock& block) {
  ChangeBlockHeader h;
  BlockHeaderRoom room;
  if (auto read = decode_block_header_into(block, h, room); !read) return std::unexpected(std::move(read.error()));
  return h;
}

// `h` and `room` can be reused from block to block, which keeps their vectors' capacity. After a
// refusal `h` may be partly filled and must not be read; its peer, counter and change count are
// set only on success.
Status decode_block_header_into(const EncodedBlock& block, ChangeBlockHeader& h, BlockHeaderRoom& room) {
  h.peers.clear();
  h.counters.clear();
  h.lamports.clear();
  h.deps.clear();
  const std::uint32_t n = block.n_changes;
  const Counter start = static_cast<Counter>(block.counter_start);
  const Counter counter_len = static_cast<Counter>(block.counter_len);
  // Later steps count to n - 1, which would wrap around for zero.
  if (n == 0) return std::unexpected(block_error("empty change block"));

  ByteCursor c(block.header);
  const Leb128Read peer_count = read_leb64(c);
  if (!peer_count.ok()) return std::unexpected(block_error(leb_error_text(*peer_count.error)));
  // From 2^61 on, the product 8 * count in the next check would wrap in 64 bits and could pass as
  // small. Once that check holds, the loop can read 8 bytes per peer without testing the bounds
  // again.
  if (peer_count.value >= (std::uint64_t{1} << 61)) return std::unexpected(block_error("peer length overflow"));
  if (peer_count.value == 0 || c.remaining() < 8 * peer_count.value) return std::unexpected(block_error("invalid peer table"));
  h.peers.reserve(peer_count.value);
  for (std::uint64_t i = 0; i < peer_count.value; ++i, c.p += 8) h.peers.push_back(get_u64_le(c.p));

  // The changes' lengths are read into `counters`, which the dependency loop below turns into
  // the changes' first counters in place. Every stored length takes at least a byte, so the
  // reservation is bounded by the input.
  h.counters.reserve(std::min<std::size_t>(n, c.remaining() + 1) + 1);
  Counter sum = 0;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    const Leb128Read r = read_leb64(c);
    if (!r.ok()) return std::unexpected(block_error(leb_error_text(*r.error)));
    // A stored length of 2^31 or more turns negative here. It may still pass the sum, but the last
    // loop of this function refuses negative lengths.
    const Counter len = static_cast<Counter>(static_cast<std::uint32_t>(r.value));
    if (!add_i32(sum, len, sum)) return std::unexpected(block_error("counter length overflow"));
    h.counters.push_back(len);
  }
  Counter last_len;
  // The result can be negative when the stored lengths exceed the block's total; the last loop
  // refuses that too.
  if (__builtin_sub_overflow(counter_len, sum, &last_len)) return std::unexpected(block_error("invalid counter length"));
  h.counters.push_back(last_len);

  // Made only when refused: the text would be built for every block otherwise.
  const auto invalid_deps = [] { return std::unexpected(block_error("invalid deps")); };
  // Every column failure below is refused with the header's own text: one scratch takes them.
  ColumnarError scratch;
  BoolRleCursor flag_reader(c.rest());
  if (!read_n_into(flag_reader, n, c.remaining(), room.self_flags, scratch)) return invalid_deps();
  const std::vector<bool>& flags = room.self_flags;
  RleCursor<std::uint64_t> count_reader(flag_reader.rest());
  if (!read_n_into(count_reader, n, flag_reader.rest().size(), room.dep_counts, scratch)) return invalid_deps();
  const std::vector<std::uint64_t>& counts = room.dep_counts;
  std::uint64_t dep_total = 0;
  for (std::uint64_t k : counts) {
    if (__builtin_add_overflow(dep_total, k, &dep_total)) return invalid_deps();
  }
  // Each dependency counter takes at least one bit of its column: a larger total cannot be there.
  const auto after_counts = count_reader.rest();
  // Checked before the two dependency columns are read, so a short block cannot ask for a huge
  // result: with 10 bytes left, 81 dependencies pass and 82 are refused.
  if (dep_total > 8 * static_cast<std::uint64_t>(after_counts.size()) + 1) return invalid_deps();
  RleCursor<std::uint64_t> peer_reader(after_counts);
  if (!read_n_into(peer_reader, dep_total, after_counts.size(), room.dep_peers, scratch)) return invalid_deps();
  const std::vector<std::uint64_t>& dep_peer_idx = room.dep_peers;
  auto counter_reader = DeltaOfDeltaDecoder::open(peer_reader.rest());
  if (!counter_reader) return invalid_deps();
  if (!counter_reader->decode_n_values_into<std::uint32_t>(dep_total, peer_reader.rest().size(), room.dep_counters)) {
    return invalid_deps();
  }
  const std::vector<std::uint32_t>& dep_counters = room.dep_counters;

  h.deps.reserve(n);
  // `running` is the first counter of the change at hand. Starting at 100, lengths 2, 3 and 4
  // become first counters 100, 102 and 105, and `running` ends at 109. Each length must be taken
  // from `h.counters` before its slot is overwritten.
  Counter running = start;
  std::size_t next_dep = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const bool on_self = flags[i];
    const Counter len = h.counters[i];
    // Most changes depend on their own previous counter alone.
    if (on_self && counts[i] == 0 && running != std::numeric_limits<Counter>::min()) {
      h.deps.emplace_back(ID{h.peers[0], running - 1});
      h.counters[i] = running;
      if (!add_i32(running, len, running)) return std::unexpected(block_error("counter overflow"));
      continue;
    }
    Frontiers deps;
    if (on_self) {
      if (running == std::numeric_limits<Counter>::min()) return std::unexpected(block_error("invalid self dependency"));
      deps.push(ID{h.peers[0], running - 1});
    }
    // `next_dep` runs on across changes, as the lists are stored end to end. Counts 0, 2 and 1
    // give the second change entries 0 and 1, and the third change entry 2.
    for (std::uint64_t k = 0; k < counts[i]; ++k, ++next_dep) {
      if (next_dep >= dep_peer_idx.size()) return invalid_deps();
      const std::uint64_t idx = dep_peer_idx[next_dep];
      if (idx >= h.peers.size()) return std::unexpected(block_error("invalid peer index"));
      const Counter dep_counter = static_cast<Counter>(dep_counters[next_dep]);
      const PeerID dep_peer = h.peers[idx];
      // A counter past 2^31 − 1 or a dependency on the change itself or its future would make the
      // graph cyclic or negative; such history cannot have been written.
      if (dep_counter < 0 || (dep_peer == h.peers[0] && dep_counter >= running)) return invalid_deps();
      deps.push(ID{dep_peer, dep_counter});
    }
    h.deps.push_back(std::move(deps));
    h.counters[i] = running;
    if (!add_i32(running, len, running)) return std::unexpected(block_error("counter overflow"));
  }

  auto lamport_reader = DeltaOfDeltaDecoder::open(counter_reader->rest());
  if (!lamport_reader) return std::unexpected(block_error("invalid lamport"));
  if (!lamport_reader->decode_n_values_into<std::uint32_t>(n - 1, counter_reader->rest().size(), h.lamports)) {
    return std::unexpected(block_error("invalid lamport"));
  }
  // Added in 64 bits so that the sum cannot wrap before it is compared. The last change's Lamport
  // time is counted back from the block's end: start 50, length 12 and a last change of 4 give 62
  // - 4 = 58.
  const std::uint64_t lamport_end = std::uint64_t{block.lamport_start} + block.lamport_len;
  if (lamport_end > std::numeric_limits<Lamport>::max() || lamport_end < static_cast<std::uint32_t>(last_len)) {
    return std::unexpected(block_error("invalid lamport"));
  }
  h.lamports.push_back(static_cast<Lamport>(lamport_end - static_cast<std::uint32_t>(last_len)));

  Counter end;
  if (!add_i32(start, counter_len, end)) return std::unexpected(block_error("counter overflow"));
  // The extra entry makes n + 1 counters, so a change's length is the next entry minus its own,
  // for the last change as well.
  h.counters.push_back(end);

  // With the start not negative and no length below 0, none of the counters can be negative.
  if (start < 0) return std::unexpected(block_error("counter overflow"));
  for (std::uint32_t i = 0; i < n; ++i) {
    // Exact: the first counters were summed from the lengths without overflow, and the last one
    // adds up to the block's end.
    const Counter len = h.counters[i + 1] - h.counters[i];
    // A change without operations has length 0, as the writer writes it; less is never written.
    if (len < 0) return std::unexpected(block_error("invalid counter length"));
    // `next` is the first Lamport time after this change, and the following change may start there
    // or later: time 50 and length 2 allow 52 but not 51. The 1 added to the limit lets a change's
    // last operation use the largest Lamport value itself.
    const std::uint64_t next = std::uint64_t{h.lamports[i]} + static_cast<std::uint32_t>(len);
    if (next > std::uint64_t{std::numeric_limits<Lamport>::max()} + 1 || (i + 1 < n && h.lamports[i + 1] < next)) {
      return std::unexpected(block_error("invalid lamport"));
    }
  }

  h.peer = h.peers[0];
  h.counter = start;
  h.change_count = n;
  return {};
}

Result<ChangeBlockHeader> decode_block_header_bytes(std::span<const std::uint8_t> bytes) {
  auto block = read_encoded_block(bytes);
  if (!block) return std::unexpected(block.error());
  return decode_block_header(*block);
}

Result<ChangeMetaColumns> read_change_meta(std::span<const std::uint8_t> meta, std::uint32_t n) {
  ChangeMetaColumns out;
  if (auto read = read_change_meta_into(meta, n, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

// Reads n timestamps, then n message lengths, and takes what is left as the joined text.
// `out.text` is a view into `meta`, whose bytes must outlive it. All message ranges are checked
// here, before a caller cuts the text by them.
Status read_change_meta_into(std::span<const std::uint8_t> meta, std::uint32_t n, ChangeMetaColumns& out) {
  out.text = {};
  if (meta.empty()) return std::unexpected(corruption_error());
  auto ts_reader = DeltaOfDeltaDecoder::open(meta);
  if (!ts_reader) return std::unexpected(corruption_error());
  if (!ts_reader->decode_n_values_into<std::int64_t>(n, meta.size(), out.timestamps)) {
    return std::unexpected(corruption_error());
  }
  RleCursor<std::uint32_t> len_reader(ts_reader->rest());
  ColumnarError scratch;
  if (!read_n_into(len_reader, n, ts_reader->rest().size(), out.message_lens, scratch)) {
    return std::unexpected(corruption_error());
  }
  out.text = len_reader.rest();
  // The offset is 64 bits wide so that adding a 32-bit length cannot wrap. Lengths 3, 0 and 2
  // cover bytes 0 to 3 and 3 to 5, ends excluded, and need at least 5 bytes of text.
  std::uint64_t at = 0;
  for (const std::uint32_t len : out.message_lens) {
    if (len == 0) continue;
    const std::uint64_t end = at + len;
    if (end > std::numeric_limits<std::uint32_t>::max() || end > out.text.size()) return std::unexpected(corruption_error());
    // Each message is checked by itself: the joined text could be valid while a boundary splits a
    // character between two messages.
    if (!is_valid_utf8(out.text.subspan(static_cast<std::size_t>(at), len))) {
      log_event(LogLevel::Error, "Invalid UTF8 String");
      return std::unexpected(corruption_error());
    }
    at = end;
  }
  return {};
}

Result<std::vector<ChangeMetaEntry>> decode_change_meta(std::span<const std::uint8_t> meta, std::uint32_t n) {
  auto columns = read_change_meta(meta, n);
  if (!columns) return std::unexpected(columns.error());
  std::vector<ChangeMetaEntry> out;
  out.reserve(n);
  // `at` carries the text offset from one message to the next, so messages must be taken in order
  // from the first.
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    ChangeMetaEntry e{columns->timestamps[i], std::nullopt};
    // Length 0 means no message, so an empty message that was written also comes back as absent.
    if (const std::string_view msg = columns->message(i, at); !msg.empty()) e.commit_msg.emplace(msg);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vorn
