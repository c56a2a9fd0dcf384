/*
 * Answers from each operation's container kind and content whether changes touch sequence-like
 * containers; the scan of held-back changes puts the single-change question to one after another
 * until one says yes.
 */
#include "crdt/oplog/pending_scan.h"

#include <algorithm>

namespace vorn {

bool change_touches_sequence(const Change& change, bool movable_only) {
  return std::any_of(change.ops.begin(), change.ops.end(), [&](const ChangeOp& op) {
    const ContainerKind kind = op.container.container_type().kind;
    if (!movable_only) {
      return kind == ContainerKind::List || kind == ContainerKind::Text || kind == ContainerKind::Tree ||
             kind == ContainerKind::MovableList;
    }
    // Null when the content is not a list operation, such as a map write, hence the test before it
    // is dereferenced.
    const auto* list = std::get_if<ListOpContent>(&op.content);
    return kind == ContainerKind::MovableList && list &&
           (std::holds_alternative<ListMoveOp>(*list) || std::holds_alternative<ListSetOp>(*list));
  });
}

bool pending_changes_have_kind(const PendingChanges& pending, bool movable_only) {
  if (pending.empty()) return false;
  return pending.any_change([&](const Change& c) { return change_touches_sequence(c, movable_only); });
}

}  // namespace vorn
