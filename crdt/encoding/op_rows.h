// The two column-wise sections of a change block: its operations (container index, property,
// value kind, atom length) and the first ids of its deletions (peer index, counter, signed
// length). Each section is a record of one field, the row list: 01, then the row list's columns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <optional>

#include "crdt/columnar/strategies.h"

namespace vorn {

struct OpRow {
  std::uint32_t container_index = 0;  // delta-RLE
  std::int32_t property = 0;          // delta-RLE
  std::uint8_t value_kind = 0;        // RLE
  std::uint32_t atom_len = 0;         // RLE
  friend bool operator==(const OpRow&, const OpRow&) = default;
};

struct DeleteStartRow {
  std::uint64_t peer_idx = 0;  // delta-RLE
  std::int32_t counter = 0;    // delta-RLE
  std::int64_t len = 0;        // delta-RLE
  friend bool operator==(const DeleteStartRow&, const DeleteStartRow&) = default;
};

// Reads a section's rows one at a time, all columns in step; the rows end where any column ends.
// A few bytes can describe a billion equal rows, so readers of outside bytes walk rows rather
// than collect them.
class OpRowReader {
 public:
  static ColResult<OpRowReader> open(std::span<const std::uint8_t> bytes);
  // A reader of the section's four columns, as its column table gives them (`open` reads it).
  OpRowReader(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<const std::uint8_t> c,
              std::span<const std::uint8_t> d)
      : container_(a), property_(b), kind_(c), len_(d) {}
  ColResult<std::optional<OpRow>> next();
  // The same read without a result per row, for readers that take every row: a row into `row`,
  // the end, or the first column's error into `error` (every column is read, as `next` does).
  ColStep next_row(OpRow& row, ColumnarError& error);
  // The rows of one change, whose operations fill exactly `len` counters, into `out` (cleared
  // first): false when the rows end or fail first, or when a row names a container index at or
  // past `containers`, is empty or runs past those counters. A block's decoder reads each
  // change's rows through here, in one loop rather than a call per row.
  bool read_rows_filling(std::uint32_t len, std::size_t containers, std::vector<OpRow>& out, ColumnarError& error);
  // Whether every column has been read to its end, so that no row is left: what `next_row` then
  // answers (End) without reading.
  bool drained() const { return container_.drained() && property_.drained() && kind_.drained() && len_.drained(); }

 private:
  DeltaRleCursor<std::uint32_t> container_;
  DeltaRleCursor<std::int32_t> property_;
  RleCursor<std::uint8_t> kind_;
  RleCursor<std::uint32_t> len_;
};

class DeleteStartRowReader {
 public:
  static ColResult<DeleteStartRowReader> open(std::span<const std::uint8_t> bytes);
  // As `OpRowReader`'s, for the three columns.
  DeleteStartRowReader(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<const std::uint8_t> c)
      : peer_(a), counter_(b), len_(c) {}
  ColResult<std::optional<DeleteStartRow>> next();
  // As `OpRowReader::next_row`.
  ColStep next_row(DeleteStartRow& row, ColumnarError& error);
  // As `OpRowReader::drained`.
  bool drained() const { return peer_.drained() && counter_.drained() && len_.drained(); }

 private:
  DeltaRleCursor<std::uint64_t> peer_;
  DeltaRleCursor<std::int32_t> counter_;
  DeltaRleCursor<std::int64_t> len_;
};

// Writes a section row by row, each column with its own strategy, so that a block writer keeps no
// row list.
class OpRowWriter {
 public:
  void push(const OpRow& row);
  std::vector<std::uint8_t> finish();

 private:
  DeltaRleEncoder<std::uint32_t> container_;
  DeltaRleEncoder<std::int32_t> property_;
  RleEncoder<std::uint8_t> kind_;
  RleEncoder<std::uint32_t> len_;
};

class DeleteStartRowWriter {
 public:
  void push(const DeleteStartRow& row);
  // No deletions leave the section empty.
  std::vector<std::uint8_t> finish();

 private:
  bool any_ = false;
  DeltaRleEncoder<std::uint64_t> peer_;
  DeltaRleEncoder<std::int32_t> counter_;
  DeltaRleEncoder<std::int64_t> len_;
};

std::vector<std::uint8_t> encode_op_rows(std::span<const OpRow> rows);
// Every row, for sections this process wrote or has bounded.
ColResult<std::vector<OpRow>> decode_op_rows(std::span<const std::uint8_t> bytes);
// No deletions leave the section empty.
std::vector<std::uint8_t> encode_delete_start_rows(std::span<const DeleteStartRow> rows);
ColResult<std::vector<DeleteStartRow>> decode_delete_start_rows(std::span<const std::uint8_t> bytes);

}  // namespace vorn
