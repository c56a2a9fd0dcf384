#include "crdt/op/child_registration.h"

namespace vorn {

Status register_created_children(const SharedArena& arena, const ChangeOp& op) {
  Status status;
  op.visit_created_children([&](const ContainerID& child) {
    if (!status) return;
    auto idx = arena.register_container(child);
    if (!idx) {
      status = fail(idx.error());
      return;
    }
    arena.link_parent(*idx, op.container);
  });
  return status;
}

}  // namespace vorn
