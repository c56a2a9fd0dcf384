// The state of a MovableList container. Two questions are kept apart: which slots the list has
// and in which order (every insert and move makes a slot), and which element each visible slot
// shows (an element keeps its identity when moved or overwritten). Op indices count every slot,
// user indices only visible ones. Imported moves and sets are settled by the greater
// (lamport, peer) of the ops that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/btree/instances.h"
#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/state/internal_diff.h"
#include "crdt/state/movable_slots.h"
#include "crdt/text/list_op.h"

namespace vorn {

// Marks an absent value id or position.
inline constexpr IdLp kNoneIdLp{kPeerIdMax, 0};

struct ElementRecord {
  VornValue value;
  IdLp value_id;  // the op that last set the value
  IdLp pos;       // (peer, lamport) of the slot that shows the element
  friend bool operator==(const ElementRecord&, const ElementRecord&) = default;
};

class MovableListState {
 public:
  explicit MovableListState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  // The slots in order, as a copy.
  std::vector<MovableSlot> slots() const { return slots_.to_vector(); }
  const ElementRecord* element(IdLp id) const;
  std::size_t op_len() const { return slots_.size(); }
  std::size_t user_len() const;
  // The visible values in order.
  VornValue get_value() const;
  const ElementRecord* element_at(std::size_t user_index) const;
  // The id of the element shown at `user_index`, when there is one.
  std::optional<IdLp> element_id_at(std::size_t user_index) const { return slots_.element_at(user_index); }
  std::optional<std::size_t> get_child_index(const ContainerID& child, bool user_index) const;
  std::vector<ContainerID> get_child_containers() const;

  // Local ops are valid by construction. Returns the child containers the op removed.
  std::vector<ContainerID> apply_local_op(const ListOpContent& op, IdFull id);

  // Refuses a diff that reaches past the slots, or that lacks the value or position of an element
  // the state does not hold.
  Status check_diff(const MovableListInnerDelta& delta) const;
  // The diff must have passed `check_diff`.
  void apply_diff(MovableListInnerDelta delta, DiffApplyMode mode);
  // As `apply_diff`, and returns the list's event in user indices: values that leave, arrive or
  // change, an element shown at a new place as an insertion marked as a move when its value
  // came along. Every container value the event inserts is handed to `on_child` first.
  ListDeltaRope apply_diff_and_convert(MovableListInnerDelta delta, DiffApplyMode mode,
                                       const std::function<void(const ContainerID&)>& on_child = {});
  bool delta_names_unknown_elements(const std::unordered_map<IdLp, ElementDelta, IdLpHash>& elements) const;

  void encode_snapshot(std::vector<std::uint8_t>& out) const;
  static Result<MovableListState> decode_snapshot(ContainerIdx idx, const VornValue& value,
                                                  std::span<const std::uint8_t> bytes);

  friend bool operator==(const MovableListState& a, const MovableListState& b) {
    return a.idx_ == b.idx_ && a.slots_ == b.slots_ && a.elements_ == b.elements_;
  }

 private:
  struct PointResult {
    bool new_slot = false;
    bool old_hidden = false;
    bool became_visible = false;
  };
  std::optional<std::size_t> slot_of(IdLp id) const;
  std::size_t user_index_of(std::size_t op_index) const;
  std::optional<VornValue> set_element_value(IdLp e, VornValue v, IdLp vid);
  PointResult point_element_at(IdLp e, IdLp p, bool remove_old);
  // Removes slots [start, end) and the elements they show.
  void delete_slot_range(std::size_t start, std::size_t end, std::vector<ContainerID>* deleted);

  ContainerIdx idx_;
  MovableSlots slots_;
  std::unordered_map<IdLp, ElementRecord, IdLpHash> elements_;
};

}  // namespace vorn
