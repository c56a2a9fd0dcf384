// Which rows of the synced tables hang off which: an entry off its collection, a value off its
// entry and its property, a chat message off its chat. Stripping a removed item from the
// history must find every row change of the item's log lines that belongs to it, directly or
// through other rows; the history filter of undo reads the same fixed table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/value.h"
#include "core/tarnwick-core/write/purge_scrub.h"

namespace tw::core::sync {

// Where a row change of the child table gives its parent's key.
enum class ParentKeyFrom : uint8_t {
  RowMember,  // a text member of the change's "row" (`member`)
  IdPiece,    // a piece of the change's "id" split at ':' (`piece`, counted from 1)
};

// One link from a child table to a parent table. Every text is a literal of the fixed table.
struct ParentLink {
  std::string_view parent_table;
  std::string_view column;  // the child's column that holds the parent's id
  ParentKeyFrom from = ParentKeyFrom::RowMember;
  std::string_view member;  // for RowMember
  int piece = 0;            // for IdPiece
};

// The links of a table named exactly `table`: an empty list for collection, tag,
// global_collection, setting, attachment and chat; none for any other unknown name.
std::optional<std::span<const ParentLink>> table_parent_links(std::string_view table);

// The (table, key) pairs made of the start pair and of every change in `changes` (row changes
// in JSON: "table", "id", "row") that hangs off it, directly or through other listed changes,
// in whatever order they are listed. Changes of unknown tables and links whose parent key is
// missing or empty are passed over; nothing fails.
RemovedRows rows_hanging_off(std::span<const json::Value* const> changes, std::string_view start_table,
                             std::string_view start_key);

}  // namespace tw::core::sync
