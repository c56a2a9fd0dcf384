/*
 * Narrows the requested version to a shared dominator, steps its ids past text style starts, then
 * clamps the result to the shallow root. Clamping comes last so that it judges the version that
 * will really be used.
 */
#include "crdt/oplog/shallow_start.h"

#include <limits>
#include <variant>

#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

// Whether the operation at `id` opens a style on a text. A style start is followed at once by
// its end: a start cut between the two would keep an end without its start.
bool is_text_style_start(OpLog& log, const ID& id) {
  auto held = log.change_store().get_change_with_ops(id, log.arena());
  if (!held || !held->block) return false;
  const ChangeOp* op = held->block->find_op(id.counter);
  if (op == nullptr || op->container.container_type().kind != ContainerKind::Text) return false;
  const auto* list = std::get_if<ListOpContent>(&op->content);
  return list != nullptr && std::holds_alternative<StyleStart>(*list);
}

ID step_past_style_start(OpLog& log, const ID& id) {
  if (!is_text_style_start(log, id)) return id;
  // Stays at the largest counter, where adding 1 would overflow a signed value.
  const Counter next = id.counter == std::numeric_limits<Counter>::max() ? id.counter : id.counter + 1;
  if (next < 0) return id;
  const VersionVector& latest = log.dag().vv();
  // The vector holds exclusive ends. With operations 0-2 the end is 3, so a style start at 2 gives
  // 3 <= 3 and stays, because no operation follows it.
  if (latest.size() == 0 || latest.counter_of(id.peer) <= next) return id;
  return ID{id.peer, next};
}

}  // namespace

std::expected<Frontiers, VornEncodeError> choose_shallow_start(OpLog& log, const Frontiers& requested,
                                                               const Frontiers& other) {
  Frontiers candidate;
  if (!requested.empty()) {
    auto common = log.dag().find_common_dominator(requested, other);
    if (!common) return encode_fail(common.error());
    for (const ID& id : common->ids()) candidate.push(step_past_style_start(log, id));
  }
  return clamp_to_shallow_root(log, std::move(candidate));
}

std::expected<Frontiers, VornEncodeError> clamp_to_shallow_root(OpLog& log, Frontiers candidate) {
  const ImVersionVector& root_vv = log.dag().shallow_root_vv();
  if (root_vv.size() == 0) return candidate;
  auto vv = log.dag().frontiers_to_vv(candidate);
  if (!vv) return encode_fail(vv.error());
  if (!*vv) return log.dag().shallow_root_frontiers();
  // Equal and concurrent versions do not compare as less, so a candidate beside the root is kept.
  if ((*vv)->partial_cmp(root_vv.to_vv()) == std::partial_ordering::less) return log.dag().shallow_root_frontiers();
  return candidate;
}

}  // namespace vorn
