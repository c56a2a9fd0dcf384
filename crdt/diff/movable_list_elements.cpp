/*
 * Keeps a record per changed element and later fills such records from history. `record` merges
 * each operation into the table by (lamport, peer), separately for place and value.
 * `take_for_diff` then hands over either the records or just their keys, according to the mode,
 * and in the latter case resolve_movable_list_elements looks up the place and value of each key at
 * both versions.
 */
#include "crdt/diff/movable_list_elements.h"

#include <tuple>

#include "crdt/diff/tracker_values.h"
#include "crdt/history_cache/history_cache.h"

namespace vorn {
namespace {

// Whether an operation (lamport, peer) takes over from the one recorded: newer, or the same.
bool takes_over(const std::optional<IdLp>& recorded, PeerID peer, Lamport lamport) {
  // Lamports are compared first and peers only on a tie: a record at (lamport 7, peer 1) stands
  // against lamport 5 from any peer, and peer 3 beats peer 2 at equal lamports.
  return !recorded || std::tie(lamport, peer) >= std::tie(recorded->lamport, recorded->peer);
}

}  // namespace

void MovableListElements::record(const RichOp& op) {
  const auto* list = std::get_if<ListOpContent>(&op.op().content);
  check(list != nullptr, "a movable list diff fed an operation that is not a list operation");
  const PeerID p = op.peer;
  const Lamport l = op.lamport;
  std::visit(
      [&]<class T>(const T& content) {
        if constexpr (std::is_same_v<T, ListInsert>) {
          const std::vector<VornValue> values = run_values(content.slice);
          for (std::size_t i = 0; i < values.size(); ++i) {
            // The values of one insert take consecutive lamports: three inserted at lamport 20 by
            // peer 4 become (4, 20), (4, 21) and (4, 22).
            const IdLp at{p, l + static_cast<Lamport>(i)};
            changed_[at] = ElementDelta{at, values[i], true, at};
          }
        } else if constexpr (std::is_same_v<T, ListMoveOp>) {
          auto found = changed_.find(content.elem_id);
          if (found == changed_.end()) {
            // A move alone knows nothing of the value, so the record carries a placeholder with no
            // value id.
            changed_.emplace(content.elem_id, ElementDelta{IdLp{p, l}, VornValue(), false, std::nullopt});
          } else if (takes_over(found->second.pos, p, l)) {
            found->second.pos = IdLp{p, l};
          }
        } else if constexpr (std::is_same_v<T, ListSetOp>) {
          auto found = changed_.find(content.elem_id);
          if (found == changed_.end()) {
            // A set alone leaves the place empty, as it does not tell which slot shows the
            // element.
            changed_.emplace(content.elem_id, ElementDelta{std::nullopt, content.value, true, IdLp{p, l}});
          } else if (takes_over(found->second.value_id, p, l)) {
            found->second.value = content.value;
            found->second.value_id = IdLp{p, l};
          }
        } else if constexpr (std::is_same_v<T, DeleteSpanWithId>) {
          // Only the slot layer sees a delete.
        } else {
          fault("a movable list diff fed a text or style operation");
        }
      },
      *list);
}

ElementTable MovableListElements::take_for_diff() {
  if (mode_ == DiffMode::Checkout || mode_ == DiffMode::Import) {
    ElementTable emptied;
    emptied.reserve(changed_.size());
    // Only the keys matter here, since the contents are looked up in history afterwards.
    for (const auto& [id, delta] : changed_) emptied.emplace(id, ElementDelta{});
    return emptied;
  }
  // Leaves `changed_` empty, so the next calculation starts with no records.
  return std::exchange(changed_, {});
}

Status resolve_movable_list_elements(ElementTable& elements, HistoryCache& cache, const VersionVector& to,
                                     const VersionVector& from, const NewContainerFn& on_new_container) {
  // The iterator is advanced by hand because erase returns the next one. An error return leaves
  // the table partly filled, so the caller must drop it.
  for (auto it = elements.begin(); it != elements.end();) {
    const IdLp elem = it->first;
    auto pos_to = cache.last_pos_at(elem, to);
    if (!pos_to) return fail(pos_to.error());
    if (!*pos_to) {
      it = elements.erase(it);
      continue;
    }
    auto value_to = cache.value_at(elem, to);
    if (!value_to) return fail(value_to.error());
    check(value_to->has_value(), "an element with a place has a value");
    auto pos_from = cache.last_pos_at(elem, from);
    if (!pos_from) return fail(pos_from.error());
    auto value_from = cache.value_at(elem, from);
    if (!value_from) return fail(value_from.error());
    ElementDelta& delta = it->second;
    // New means neither a place nor a value at `from`.
    const bool is_new = !*pos_from && !*value_from;
    if (is_new && (*value_to)->value.is(VornValue::Kind::Container)) {
      if (auto registered = on_new_container((*value_to)->value.as_container()); !registered)
        return fail(registered.error());
    }
    if (!is_new) check(value_from->has_value(), "an element that existed has a value");
    // Values are compared, not their ids: setting "a" over "a" gives a newer value id but no
    // update.
    delta.value_updated = is_new || !((*value_from)->value == (*value_to)->value);
    delta.pos = IdLp{(**pos_to).peer, (**pos_to).lamport};
    delta.value_id = (*value_to)->id;
    // Moved out last, as the comparison above still reads it.
    delta.value = std::move((*value_to)->value);
    ++it;
  }
  return {};
}

}  // namespace vorn
