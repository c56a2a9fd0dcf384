#include "crdt/encoding/op_rows.h"

#include <algorithm>

#include "crdt/columnar/record_frame.h"

namespace vorn {
namespace {

template <class Row, class F>
auto field_values(std::span<const Row> rows, F f) {
  std::vector<std::decay_t<decltype(f(rows[0]))>> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(f(r));
  return out;
}

// The record of one field: 01, then the row list's column table.
ColResult<std::vector<std::span<const std::uint8_t>>> open_section(std::span<const std::uint8_t> bytes, std::size_t n) {
  return read_column_table(bytes, n, true);
}

}  // namespace

std::vector<std::uint8_t> encode_op_rows(std::span<const OpRow> rows) {
  const auto containers = field_values(rows, [](const OpRow& r) { return r.container_index; });
  const auto props = field_values(rows, [](const OpRow& r) { return r.property; });
  const auto kinds = field_values(rows, [](const OpRow& r) { return r.value_kind; });
  const auto lens = field_values(rows, [](const OpRow& r) { return r.atom_len; });
  return write_column_table({delta_rle_column<std::uint32_t>(containers), delta_rle_column<std::int32_t>(props),
                             rle_column<std::uint8_t>(kinds), rle_column<std::uint32_t>(lens)},
                            true);
}

ColResult<std::vector<OpRow>> decode_op_rows(std::span<const std::uint8_t> bytes) {
  auto cols = open_section(bytes, 4);
  if (!cols) return std::unexpected(cols.error());
  auto a = read_delta_rle_column<std::uint32_t>((*cols)[0]);
  if (!a) return std::unexpected(a.error());
  auto b = read_delta_rle_column<std::int32_t>((*cols)[1]);
  if (!b) return std::unexpected(b.error());
  auto c = read_rle_column<std::uint8_t>((*cols)[2]);
  if (!c) return std::unexpected(c.error());
  auto d = read_rle_column<std::uint32_t>((*cols)[3]);
  if (!d) return std::unexpected(d.error());
  const std::size_t n = std::min({a->size(), b->size(), c->size(), d->size()});
  std::vector<OpRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = {(*a)[i], (*b)[i], (*c)[i], (*d)[i]};
  return rows;
}

std::vector<std::uint8_t> encode_delete_start_rows(std::span<const DeleteStartRow> rows) {
  if (rows.empty()) return {};
  const auto peers = field_values(rows, [](const DeleteStartRow& r) { return r.peer_idx; });
  const auto counters = field_values(rows, [](const DeleteStartRow& r) { return r.counter; });
  const auto lens = field_values(rows, [](const DeleteStartRow& r) { return r.len; });
  return write_column_table({delta_rle_column<std::uint64_t>(peers), delta_rle_column<std::int32_t>(counters),
                             delta_rle_column<std::int64_t>(lens)},
                            true);
}

ColResult<std::vector<DeleteStartRow>> decode_delete_start_rows(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::vector<DeleteStartRow>{};
  auto cols = open_section(bytes, 3);
  if (!cols) return std::unexpected(cols.error());
  auto a = read_delta_rle_column<std::uint64_t>((*cols)[0]);
  if (!a) return std::unexpected(a.error());
  auto b = read_delta_rle_column<std::int32_t>((*cols)[1]);
  if (!b) return std::unexpected(b.error());
  auto c = read_delta_rle_column<std::int64_t>((*cols)[2]);
  if (!c) return std::unexpected(c.error());
  const std::size_t n = std::min({a->size(), b->size(), c->size()});
  std::vector<DeleteStartRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = {(*a)[i], (*b)[i], (*c)[i]};
  return rows;
}

}  // namespace vorn
