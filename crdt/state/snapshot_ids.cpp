/*
 * Shared pieces for writing and reading state snapshots: peer tables, id checks, and columns of
 * bytes grouped into tables and records. Lengths and indices read from the input are checked
 * against what is there before they are used, and failures come back as errors, not as partial
 * results. The table readers return views, so the input bytes must outlive them.
 */
#include "crdt/state/snapshot_ids.h"

#include <algorithm>
#include <limits>

namespace vorn {

std::unexpected<VornError> state_error(std::string_view context, std::string_view reason) {
  std::string text(context);
  text += ": ";
  text += reason;
  return decode_error(std::move(text));
}

void write_peer_table(std::vector<std::uint8_t>& out, std::span<const PeerID> peers) {
  write_uleb(out, peers.size());
  // Each peer takes eight bytes, lowest first: peer 0x0102 is written as 02 01 and six zero bytes.
  for (PeerID p : peers)
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
}

Result<std::vector<PeerID>> read_peer_table(ByteCursor& c, std::string_view context) {
  const Leb128Read n = read_uleb(c);
  if (!n.ok()) return state_error(context, "invalid peer table length");
  // Below 2^61 entries, the table's length in bytes (eight times the count) fits in 64 bits.
  if (n.value >= (std::uint64_t{1} << 61)) return state_error(context, "peer table byte length overflow");
  // Dividing the remaining bytes avoids multiplying the count. With 20 bytes left, two peers fit
  // and a count of 3 is refused. This check also bounds the reservation and the unchecked byte
  // reads below.
  if (c.remaining() / 8 < n.value) return state_error(context, "truncated peer table");
  std::vector<PeerID> peers;
  peers.reserve(static_cast<std::size_t>(n.value));
  for (std::uint64_t i = 0; i < n.value; ++i) {
    PeerID p = 0;
    for (int b = 0; b < 8; ++b) p |= static_cast<PeerID>(c.p[b]) << (8 * b);
    c.p += 8;
    peers.push_back(p);
  }
  return peers;
}

Result<Lamport> checked_lamport(std::string_view context, Counter counter, std::int32_t offset) {
  if (counter < 0) return state_error(context, "negative counter");
  // The sum is taken in 64 bits so that it cannot wrap before the range checks. Counter 5 with
  // offset 3 gives 8; with offset -7 it gives -2 and is refused.
  const std::int64_t sum = static_cast<std::int64_t>(counter) + offset;
  if (sum > std::numeric_limits<std::int32_t>::max()) return state_error(context, "lamport overflow");
  if (sum < 0) return state_error(context, "negative lamport");
  return static_cast<Lamport>(sum);
}

Result<PeerID> peer_at(std::string_view context, std::span<const PeerID> peers, std::uint64_t index) {
  if (index >= peers.size()) return state_error(context, "peer index out of range");
  return peers[static_cast<std::size_t>(index)];
}

ColResult<std::vector<std::span<const std::uint8_t>>> read_table(WireReader& r, std::size_t needed) {
  auto count = r.u64();
  if (!count) return std::unexpected(count.error());
  // Too few columns is an error, while extra ones are stepped over below and not returned, leaving
  // the reader just past the table.
  if (*count < needed) return std::unexpected(ColumnarError::serialize(WireError::MissingField));
  std::vector<std::span<const std::uint8_t>> columns;
  columns.reserve(needed);
  // Each column takes at least its length byte, so stepping over extra ones ends with the input.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto len = r.u64();
    if (!len) return std::unexpected(len.error());
    auto col = r.take(*len);
    if (!col) return std::unexpected(col.error());
    if (i < needed) columns.push_back(*col);
  }
  return columns;
}

void write_table(std::vector<std::uint8_t>& out, const std::vector<std::vector<std::uint8_t>>& columns) {
  put_uleb(out, static_cast<std::uint64_t>(columns.size()));
  for (const auto& col : columns) {
    put_uleb(out, static_cast<std::uint64_t>(col.size()));
    out.insert(out.end(), col.begin(), col.end());
  }
}

ColResult<RecordTables> read_record_tables(WireReader& r, std::initializer_list<std::size_t> columns) {
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  RecordTables record{*n, {}};
  record.tables.reserve(columns.size());
  for (std::size_t needed : columns) {
    // The number of tables read so far is the index of the next field. If the record declares 1
    // field and two tables are asked for, index 0 passes and index 1 fails as missing before any
    // of its bytes are read.
    if (auto present = require_field(record, record.tables.size()); !present) return std::unexpected(present.error());
    auto t = read_table(r, needed);
    if (!t) return std::unexpected(t.error());
    record.tables.push_back(std::move(*t));
  }
  // Declared fields beyond the tables asked for are still unread in `r`; the caller can test for
  // them with `require_field`.
  return record;
}

ColResult<std::monostate> require_field(const RecordTables& record, std::uint64_t field) {
  if (field >= record.fields) return std::unexpected(ColumnarError::serialize(WireError::MissingField));
  return std::monostate{};
}

std::vector<std::uint8_t> plain_u64_column(std::span<const std::uint64_t> values) {
  std::vector<std::uint8_t> out;
  put_uleb(out, static_cast<std::uint64_t>(values.size()));
  for (auto v : values) put_uleb(out, v);
  return out;
}

ColResult<std::vector<std::uint64_t>> read_plain_u64_column(std::span<const std::uint8_t> bytes) {
  WireReader r(bytes);
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  std::vector<std::uint64_t> out;
  // The count comes from the input, so it only hints at the reservation. A count of 1000000 with
  // 10 bytes left reserves 10 entries, as each value takes at least one byte, and the loop then
  // fails when the bytes run out.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*n, std::uint64_t{65536}, std::uint64_t{r.remaining()}})));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto v = r.u64();
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

}  // namespace vorn
