#include "crdt/encoding/position_arena.h"

#include <algorithm>
#include <limits>
#include <string>

#include "crdt/columnar/record_frame.h"
#include "crdt/common/diag_log.h"

namespace vorn {
namespace {

// Up front, never more than this many rows, whatever a count claims.
constexpr std::uint64_t kMaxReservedRows = 43690;

// Arena bytes come from stored blocks and snapshots, so a framing fault in them is damaged input
// like any other: a decode error, never the internal kind the column conversion gives framing
// faults. The engine writes nothing to the program's streams; the diagnostic log gets the line.
std::unexpected<VornError> column_failure(const ColumnarError& e) {
  const std::string text = e.to_string();
  if (log_enabled(LogLevel::Warn)) log_event(LogLevel::Warn, "Column Deserialize Error: " + text);
  if (e.kind == ColumnarError::Kind::SerializeError) return decode_error("Decode position arena failed: " + text);
  return fail(to_vorn_error(e));
}

}  // namespace

std::vector<std::uint8_t> encode_position_arena(std::span<const std::vector<std::uint8_t>> positions) {
  std::vector<std::uint64_t> prefixes;
  std::vector<std::uint8_t> rest;
  put_uleb(rest, static_cast<std::uint64_t>(positions.size()));
  const std::vector<std::uint8_t>* prev = nullptr;
  for (const auto& p : positions) {
    std::size_t shared = 0;
    if (prev) {
      auto [a, b] = std::mismatch(prev->begin(), prev->end(), p.begin(), p.end());
      shared = static_cast<std::size_t>(a - prev->begin());
    }
    prefixes.push_back(shared);
    put_uleb(rest, static_cast<std::uint64_t>(p.size() - shared));
    rest.insert(rest.end(), p.begin() + static_cast<std::ptrdiff_t>(shared), p.end());
    prev = &p;
  }
  return write_column_table({rle_column<std::uint64_t>(prefixes), std::move(rest)}, true);
}

Result<std::vector<PositionRow>> decode_position_rows(std::span<const std::uint8_t> bytes) {
  auto columns = read_column_table(bytes, 2, true);
  if (!columns) return column_failure(columns.error());
  // The prefixes are read one per row: a short run can announce a billion of them, while every
  // row's rest takes at least its length byte.
  RleDecoder<std::uint64_t> prefixes((*columns)[0]);
  WireReader r((*columns)[1]);
  auto count = r.u64();
  if (!count) return column_failure(count.error());
  std::vector<PositionRow> rows;
  rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*count, kMaxReservedRows, std::uint64_t{r.remaining()}})));
  bool prefixes_done = false;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto len = r.u64();
    if (!len) return column_failure(len.error());
    auto piece = r.take(*len);
    if (!piece) return column_failure(piece.error());
    if (prefixes_done) continue;
    auto prefix = prefixes.next();
    if (!prefix) return column_failure(prefix.error());
    if (!*prefix) {
      prefixes_done = true;
      continue;
    }
    rows.push_back({**prefix, std::vector<std::uint8_t>(piece->begin(), piece->end())});
  }
  return rows;
}

Result<std::vector<PositionRow>> decode_position_arena(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::vector<PositionRow>{};
  return decode_position_rows(bytes);
}

Result<std::vector<std::vector<std::uint8_t>>> expand_position_arena(std::span<const PositionRow> rows,
                                                                     std::uint64_t max_bytes) {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(rows.size());
  std::uint64_t total = 0;
  for (const auto& row : rows) {
    if (!out.empty() && row.common_prefix_len > out.back().size())
      return decode_error("Decode position arena failed: common prefix out of range");
    if (out.empty() && row.common_prefix_len != 0)
      return decode_error("Decode position arena failed: first common prefix is nonzero");
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    if (row.rest.size() >= limit - row.common_prefix_len)
      return decode_error("Decode position arena failed: position length overflow");
    const std::uint64_t length = row.common_prefix_len + row.rest.size();
    if (length > max_bytes - total)
      return decode_error("Decode position arena failed: positions expand past " + std::to_string(max_bytes) +
                          " bytes");
    total += length;
    std::vector<std::uint8_t> p;
    p.reserve(static_cast<std::size_t>(row.common_prefix_len) + row.rest.size());
    if (!out.empty()) p.assign(out.back().begin(), out.back().begin() + static_cast<std::ptrdiff_t>(row.common_prefix_len));
    p.insert(p.end(), row.rest.begin(), row.rest.end());
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vorn
