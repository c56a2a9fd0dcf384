// The two column-wise sections of a change block: its operations (container index, property,
// value kind, atom length) and the first ids of its deletions (peer index, counter, signed
// length). Each section is a record of one field, the row list: 01, then the row list's columns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crdt/columnar/wire.h"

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

std::vector<std::uint8_t> encode_op_rows(std::span<const OpRow> rows);
ColResult<std::vector<OpRow>> decode_op_rows(std::span<const std::uint8_t> bytes);
// No deletions leave the section empty.
std::vector<std::uint8_t> encode_delete_start_rows(std::span<const DeleteStartRow> rows);
ColResult<std::vector<DeleteStartRow>> decode_delete_start_rows(std::span<const std::uint8_t> bytes);

}  // namespace vorn
