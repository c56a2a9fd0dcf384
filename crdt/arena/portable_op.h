// An operation lifted out of the arena it was decoded into, so that it can enter another
// document's arena. Inside an arena an operation names its container by index, its text by a
// slice of the arena's text buffer and its values by a run of a shared vector; the portable form
// names the container by id and owns its text and its values. Everything else (keys, tree
// operations, deletions, moves) is already arena-free and is carried as it is.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/op/change_op.h"

namespace vorn {

struct PortableListInsert {
  std::vector<VornValue> values;
  std::uint64_t pos = 0;
};

struct PortableTextInsert {
  std::string text;  // UTF-8
  std::uint32_t unicode_len = 0;
  std::uint32_t pos = 0;
};

// An insert in owned form, or any other content as the operation held it.
using PortableContent = std::variant<PortableListInsert, PortableTextInsert, OpContent>;

struct PortableOp {
  Counter counter = 0;
  ContainerID container;
  PortableContent content;
};

// `op` of `arena` in arena-free form: only the values or text it inserts are copied (a values
// insert copies its own part of a shared run, not the whole vector). A container the arena does
// not know, a run or slice beyond its storage, text that is not UTF-8 and an insert on a
// container of the wrong kind are faults: decoding never produces them.
PortableOp op_to_portable(const SharedArena& arena, const ChangeOp& op);

// The operation in `arena`: its container registered, its text appended to the text arena, its
// values in a new shared run. Fails only when the arena is full (containers or text).
Result<ChangeOp> intern_portable(PortableOp op, const SharedArena& arena);

// `op` of `from` as an operation of `to`.
Result<ChangeOp> intern_portable_op(const SharedArena& from, const ChangeOp& op, const SharedArena& to);

}  // namespace vorn
