// The content of an operation as an edit hands it to its transaction, before it is stored: texts
// and values may still be borrowed from the caller, and text is not yet in the document's arena.
// `SharedArena::stored_op_from_raw` turns it into the `ChangeOp` the history keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crdt/op/change_op.h"

namespace vorn {

struct RawInsertText {
  std::variant<std::string, std::string_view> text;  // owned, or borrowed for the call
  std::uint32_t unicode_len = 0;  // as the edit counted it; kept as given
  std::uint32_t pos = 0;
  std::string_view view() const { return text.index() == 0 ? std::string_view(std::get<0>(text)) : std::get<1>(text); }
};

struct RawInsertValues {
  std::variant<std::vector<VornValue>, std::span<const VornValue>> values;  // owned, or borrowed
  std::uint64_t pos = 0;
};

using RawListOp = std::variant<RawInsertText, RawInsertValues, DeleteSpanWithId, ListMoveOp, ListSetOp, StyleStart, StyleEnd>;

struct RawUnknownOp {
  std::int32_t prop = 0;
  std::vector<std::uint8_t> value;  // the encoded value
};

struct RawOpContent {
  // A counter increment is its amount.
  std::variant<RawListOp, MapSet, std::shared_ptr<const TreeOp>, double, RawUnknownOp> value;
};

}  // namespace vorn
