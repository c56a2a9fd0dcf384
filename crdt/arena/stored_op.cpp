// The conversion of an edit's raw operation content into the operation the history stores.
#include "crdt/arena/shared_arena.h"
#include "crdt/common/overloaded.h"
#include "crdt/op/raw_op.h"

namespace vorn {

// Takes the raw content by value so that owned payloads can be moved out of it. The operation
// starts with placeholder content, which the matching branch replaces.
Result<ChangeOp> SharedArena::stored_op_from_raw(RawOpContent raw, Counter counter, ContainerIdx container) const {
  ChangeOp op{counter, container, OpContent{}};
  if (auto* list = std::get_if<RawListOp>(&raw.value)) {
    if (auto* text = std::get_if<RawInsertText>(list)) {
      // The text goes into the arena first, because the stored operation holds a slice of it; on
      // failure no operation is returned.
      auto span = append_text(text->view());
      if (!span) return fail(span.error());
      op.content = ListOpContent{ListInsertText{std::move(span->slice), text->unicode_len, text->pos}};
      return op;
    }
    if (auto* insert = std::get_if<RawInsertValues>(list)) {
      // An owned vector is moved, while a borrowed span is copied so the stored operation does not
      // depend on the caller's memory.
      std::vector<VornValue> values = std::visit(
          Overloaded{[](std::vector<VornValue>& owned) { return std::move(owned); },
                     [](std::span<const VornValue> borrowed) { return std::vector<VornValue>(borrowed.begin(), borrowed.end()); }},
          insert->values);
      op.content = ListOpContent{ListInsert{list_values_from_vec(std::move(values)), insert->pos}};
      return op;
    }
    // Both inserts returned above, but the visitor must accept every alternative, and the generic
    // handler cannot turn a raw insert into stored content.
    op.content = std::visit(
        Overloaded{[](RawInsertText&) -> ListOpContent { return StyleEnd{}; },
                   [](RawInsertValues&) -> ListOpContent { return StyleEnd{}; },
                   [](auto& unchanged) -> ListOpContent { return std::move(unchanged); }},
        *list);
    return op;
  }
  // List operations have already returned.
  std::visit(Overloaded{[](RawListOp&) {},
                        [&](MapSet& map) { op.content = std::move(map); },
                        [&](std::shared_ptr<const TreeOp>& tree) { op.content = std::move(tree); },
                        [&](double amount) { op.content = FutureOp{amount, 0, {}}; },
                        [&](RawUnknownOp& unknown) { op.content = FutureOp{std::nullopt, unknown.prop, std::move(unknown.value)}; }},
             raw.value);
  return op;
}

}  // namespace vorn
