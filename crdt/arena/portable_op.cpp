/*
 * Carries operations between arenas in two steps, one that frees an operation from its arena's
 * storage and one that stores it in another. The first treats broken input as a fault and stops,
 * while the second returns an error, because a full arena can happen with sound input.
 */
#include "crdt/arena/portable_op.h"

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"

namespace vorn {

PortableOp op_to_portable(const SharedArena& arena, const ChangeOp& op) {
  auto id = arena.idx_to_id(op.container);
  if (!id) fault("the arena knows the container of its own operation: " + op.container.debug_text());
  // Starts with the content as held, so only the two kinds of insert need a branch to replace it.
  PortableOp out{op.counter, *id, op.content};
  const auto* list = std::get_if<ListOpContent>(&op.content);
  if (!list) return out;
  const ContainerKind kind = id->type.kind;
  if (const auto* insert = std::get_if<ListInsert>(list)) {
    check(kind == ContainerKind::List || kind == ContainerKind::MovableList, "a values insert targets a list");
    PortableListInsert values{{}, insert->pos};
    const ListValueRun& run = insert->slice;
    if (run.inline_value) {
      values.values.push_back(*run.inline_value);
    } else {
      // Checked before the copy, because iterators beyond the vector would be undefined behaviour.
      // A run from 2 to 5 copies the three values at 2, 3 and 4.
      check(run.values != nullptr && run.start <= run.end && run.end <= run.values->size(),
            "a shared run of values lies within its vector");
      values.values.assign(run.values->begin() + run.start, run.values->begin() + run.end);
    }
    out.content = std::move(values);
  } else if (const auto* text = std::get_if<ListInsertText>(list)) {
    check(kind == ContainerKind::Text, "a text insert targets a text");
    check(text->slice.end() >= text->slice.start() && text->slice.end() <= text->slice.max_len(),
          "a text slice lies within its buffer");
    std::string owned(text->slice.text());
    check(is_valid_utf8(owned), "inserted text is UTF-8");
    out.content = PortableTextInsert{std::move(owned), text->unicode_len, text->pos};
  }
  return out;
}

Result<ChangeOp> intern_portable(PortableOp op, const SharedArena& arena) {
  // A known id gives its existing index. If storing the text fails further down, this registration
  // is not undone.
  auto idx = arena.register_container(op.container);
  if (!idx) return fail(idx.error());
  ChangeOp out{op.counter, *idx, OpContent{}};
  if (auto* values = std::get_if<PortableListInsert>(&op.content)) {
    out.content = ListOpContent{ListInsert{list_values_from_vec(std::move(values->values)), values->pos}};
  } else if (auto* text = std::get_if<PortableTextInsert>(&op.content)) {
    auto stored = arena.append_text(text->text);
    if (!stored) return fail(stored.error());
    // Only the slice is new; the length and position do not depend on where the buffer holds the
    // text.
    out.content = ListOpContent{ListInsertText{std::move(stored->slice), text->unicode_len, text->pos}};
  } else {
    out.content = std::move(std::get<OpContent>(op.content));
  }
  return out;
}

Result<ChangeOp> intern_portable_op(const SharedArena& from, const ChangeOp& op, const SharedArena& to) {
  return intern_portable(op_to_portable(from, op), to);
}

}  // namespace vorn
