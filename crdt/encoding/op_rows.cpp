#include "crdt/encoding/op_rows.h"

#include <array>

#include "crdt/columnar/record_frame.h"

namespace vorn {
void OpRowWriter::push(const OpRow& row) {
  container_.push(row.container_index);
  property_.push(row.property);
  kind_.push(row.value_kind);
  len_.push(row.atom_len);
}

std::vector<std::uint8_t> OpRowWriter::finish() {
  return write_column_table({container_.finish(), property_.finish(), kind_.finish(), len_.finish()}, true);
}

std::vector<std::uint8_t> encode_op_rows(std::span<const OpRow> rows) {
  OpRowWriter w;
  for (const OpRow& r : rows) w.push(r);
  return w.finish();
}

// A section is the record of one field: 01, then the row list's column table. The reader is made
// in its result's place: every block's decoder opens one.
ColResult<OpRowReader> OpRowReader::open(std::span<const std::uint8_t> bytes) {
  std::array<std::span<const std::uint8_t>, 4> c;
  if (auto read = read_column_table_into(bytes, c, true); !read) return std::unexpected(std::move(read.error()));
  return ColResult<OpRowReader>(std::in_place, c[0], c[1], c[2], c[3]);
}

namespace {

// One value of a row's column: false on an error, which ends the row's reading there (its later
// columns stay unread); a column at its end is noted and the row's other columns still read.
template <class Column, class T>
bool read_column(Column& column, T& out, bool& ended, ColumnarError& error) {
  const ColStep s = column.next(out, error);
  ended = ended || s == ColStep::End;
  return s != ColStep::Error;
}

}  // namespace

// A block's decoder reads every row through here: the columns' reads are made part of this
// function rather than calls of their own, since a call costs about as much as the short read
// of a column in a run.
[[gnu::flatten]] ColStep OpRowReader::next_row(OpRow& row, ColumnarError& error) {
  bool ended = false;
  if (!read_column(container_, row.container_index, ended, error) || !read_column(property_, row.property, ended, error) ||
      !read_column(kind_, row.value_kind, ended, error) || !read_column(len_, row.atom_len, ended, error)) {
    return ColStep::Error;
  }
  return ended ? ColStep::End : ColStep::Value;
}

[[gnu::flatten]] bool OpRowReader::read_rows_filling(std::uint32_t len, std::size_t containers, std::vector<OpRow>& out,
                                                     ColumnarError& error) {
  out.clear();
  while (len > 0) {
    OpRow& r = out.emplace_back();
    if (next_row(r, error) != ColStep::Value || r.container_index >= containers || r.atom_len == 0 ||
        r.atom_len > len) {
      return false;
    }
    len -= r.atom_len;
  }
  return true;
}

ColResult<std::optional<OpRow>> OpRowReader::next() {
  return step_result<OpRow>([this](OpRow& row, ColumnarError& error) { return next_row(row, error); });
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

void DeleteStartRowWriter::push(const DeleteStartRow& row) {
  any_ = true;
  peer_.push(row.peer_idx);
  counter_.push(row.counter);
  len_.push(row.len);
}

std::vector<std::uint8_t> DeleteStartRowWriter::finish() {
  if (!any_) return {};
  return write_column_table({peer_.finish(), counter_.finish(), len_.finish()}, true);
}

std::vector<std::uint8_t> encode_delete_start_rows(std::span<const DeleteStartRow> rows) {
  DeleteStartRowWriter w;
  for (const DeleteStartRow& r : rows) w.push(r);
  return w.finish();
}

ColResult<DeleteStartRowReader> DeleteStartRowReader::open(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return ColResult<DeleteStartRowReader>(std::in_place, std::span<const std::uint8_t>{}, std::span<const std::uint8_t>{}, std::span<const std::uint8_t>{});
  std::array<std::span<const std::uint8_t>, 3> c;
  if (auto read = read_column_table_into(bytes, c, true); !read) return std::unexpected(std::move(read.error()));
  return ColResult<DeleteStartRowReader>(std::in_place, c[0], c[1], c[2]);
}

// As `OpRowReader::next_row`, for the same reason.
[[gnu::flatten]] ColStep DeleteStartRowReader::next_row(DeleteStartRow& row, ColumnarError& error) {
  bool ended = false;
  if (!read_column(peer_, row.peer_idx, ended, error) || !read_column(counter_, row.counter, ended, error) ||
      !read_column(len_, row.len, ended, error)) {
    return ColStep::Error;
  }
  return ended ? ColStep::End : ColStep::Value;
}

ColResult<std::optional<DeleteStartRow>> DeleteStartRowReader::next() {
  return step_result<DeleteStartRow>([this](DeleteStartRow& row, ColumnarError& error) { return next_row(row, error); });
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
