#include "crdt/op/child_registration.h"

#include <variant>

namespace vorn {

namespace {

// Everything the visit needs, reached through one reference so that the callback fits the
// function wrapper's inline room: an operation is registered without a heap allocation.
struct Registration {
  const SharedArena& arena;
  const ChangeOp& op;
  Status status;
};

}  // namespace

Status register_created_children(const SharedArena& arena, const ChangeOp& op) {
  // Typed text and deletions, the bulk of most histories, hold no value that could be a container.
  if (const auto* list = std::get_if<ListOpContent>(&op.content);
      list && (std::holds_alternative<ListInsertText>(*list) || std::holds_alternative<DeleteSpanWithId>(*list))) {
    return {};
  }
  Registration r{arena, op, {}};
  op.visit_created_children([&r](const ContainerID& child) {
    if (!r.status) return;
    auto idx = r.arena.register_container(child);
    if (!idx) {
      r.status = fail(idx.error());
      return;
    }
    r.arena.link_parent(*idx, r.op.container);
  });
  return r.status;
}

}  // namespace vorn
