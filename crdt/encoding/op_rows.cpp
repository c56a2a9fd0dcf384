#include "crdt/encoding/op_rows.h"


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

ColResult<OpRowReader> OpRowReader::open(std::span<const std::uint8_t> bytes) {
  auto cols = open_section(bytes, 4);
  if (!cols) return std::unexpected(cols.error());
  return OpRowReader((*cols)[0], (*cols)[1], (*cols)[2], (*cols)[3]);
}

ColResult<std::optional<OpRow>> OpRowReader::next() {
  auto a = container_.next();
  if (!a) return std::unexpected(a.error());
  auto b = property_.next();
  if (!b) return std::unexpected(b.error());
  auto c = kind_.next();
  if (!c) return std::unexpected(c.error());
  auto d = len_.next();
  if (!d) return std::unexpected(d.error());
  if (!*a || !*b || !*c || !*d) return std::optional<OpRow>();
  return std::optional<OpRow>(OpRow{**a, **b, **c, **d});
}

ColResult<std::vector<OpRow>> decode_op_rows(std::span<const std::uint8_t> bytes) {
  auto reader = OpRowReader::open(bytes);
  if (!reader) return std::unexpected(reader.error());
  std::vector<OpRow> rows;
  for (;;) {
    auto row = reader->next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back(**row);
  }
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

ColResult<DeleteStartRowReader> DeleteStartRowReader::open(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return DeleteStartRowReader({}, {}, {});
  auto cols = open_section(bytes, 3);
  if (!cols) return std::unexpected(cols.error());
  return DeleteStartRowReader((*cols)[0], (*cols)[1], (*cols)[2]);
}

ColResult<std::optional<DeleteStartRow>> DeleteStartRowReader::next() {
  auto a = peer_.next();
  if (!a) return std::unexpected(a.error());
  auto b = counter_.next();
  if (!b) return std::unexpected(b.error());
  auto c = len_.next();
  if (!c) return std::unexpected(c.error());
  if (!*a || !*b || !*c) return std::optional<DeleteStartRow>();
  return std::optional<DeleteStartRow>(DeleteStartRow{**a, **b, **c});
}

ColResult<std::vector<DeleteStartRow>> decode_delete_start_rows(std::span<const std::uint8_t> bytes) {
  auto reader = DeleteStartRowReader::open(bytes);
  if (!reader) return std::unexpected(reader.error());
  std::vector<DeleteStartRow> rows;
  for (;;) {
    auto row = reader->next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back(**row);
  }
}

}  // namespace vorn
