// The content of one run of list-kind operations (text, list and movable list edits): runs of
// one kind that continue each other join into one, and a run is cut into pieces when only part
// of it is needed. The join and slice rules decide what the history stores, so they are exact.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crdt/arena/str_arena.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/text/configure.h"

namespace vorn {

// The values of an insert: one value held inline, or the range [start, end) of a shared vector.
struct ListValueRun {
  std::optional<VornValue> inline_value;
  std::shared_ptr<std::vector<VornValue>> values;
  std::uint32_t start = 0, end = 0;

  static ListValueRun one(VornValue v) { return {std::move(v), nullptr, 0, 0}; }
  static ListValueRun range(std::shared_ptr<std::vector<VornValue>> v, std::uint32_t start, std::uint32_t end) {
    return {std::nullopt, std::move(v), start, end};
  }
  std::uint32_t len() const { return inline_value ? 1 : end - start; }
};

struct DeleteSpan {
  std::int64_t pos = 0;
  std::int64_t signed_len = 0;  // > 0 forward deletes, < 0 backspaces

  int direction() const { return signed_len < 0 ? -1 : 1; }
  std::int64_t next_pos() const { return signed_len < 0 ? pos + signed_len : pos; }
  std::int64_t prev_pos() const { return signed_len <= 0 ? pos + 1 : pos; }
  bool is_single() const { return signed_len == 1 || signed_len == -1; }
  std::uint64_t len() const { return static_cast<std::uint64_t>(signed_len < 0 ? -signed_len : signed_len); }
  // Extends this span by the one that follows it in its run (a fault when it does not).
  void join(const DeleteSpan& other);
  friend bool operator==(const DeleteSpan&, const DeleteSpan&) = default;
};

struct DeleteSpanWithId {
  ID id_start;  // the lowest id among the deleted units
  DeleteSpan span;
  static bool can_join(const DeleteSpanWithId& a, const DeleteSpanWithId& b);
  friend bool operator==(const DeleteSpanWithId&, const DeleteSpanWithId&) = default;
};

struct ListInsert {
  ListValueRun slice;
  std::uint64_t pos = 0;
};
struct ListInsertText {
  BytesSlice slice;
  std::uint32_t unicode_len = 0;
  std::uint32_t pos = 0;
};
struct ListMoveOp {
  std::uint32_t from = 0;
  IdLp elem_id;
  std::uint32_t to = 0;
};
struct ListSetOp {
  IdLp elem_id;
  VornValue value;
};
struct StyleStart {
  std::uint32_t start = 0, end = 0;
  InternalString key;
  VornValue value;
  TextStyleInfo info;
};
struct StyleEnd {};

using ListOpContent =
    std::variant<ListInsert, ListInsertText, DeleteSpanWithId, ListMoveOp, ListSetOp, StyleStart, StyleEnd>;

// Units in the run.
std::uint64_t content_len(const ListOpContent& op);
bool can_join(const ListOpContent& a, const ListOpContent& b);
// Extends a by b; only after `can_join` said yes.
void join(ListOpContent& a, const ListOpContent& b);
// Units [from, to) of the run as a new run.
ListOpContent slice(const ListOpContent& op, std::uint64_t from, std::uint64_t to);

std::string debug_text(const DeleteSpan& s);          // DeleteSpan { pos: 5, signed_len: -3 }
std::string debug_text(const DeleteSpanWithId& s);    // DeleteSpanWithId { id_start: 7@1, span: … }

}  // namespace vorn
