/*
 * Holds a list as two linked structures: slots in list order, and elements that carry the value
 * and name the slot they sit in. A slot that no element points to is hidden; it counts in op
 * indices but not in user indices. Local ops change both sides at once, while a diff is applied as
 * slot deletions, then slot insertions, then element changes, with an event in user indices built
 * up along the way. Snapshots store the visible values with the ids needed to restore both
 * structures, hidden slots included.
 */
#include "crdt/state/movable_list_state.h"

#include <string>
#include <unordered_set>

#include "crdt/columnar/record_frame.h"
#include "crdt/common/fault.h"
#include "crdt/delta/delta_rope.h"
#include "crdt/encoding/compact_value.h"
#include "crdt/encoding/container_table.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

constexpr std::string_view kMovableListContext = "Decode movable list state failed";

// Invisible slots are the losing sides of concurrent moves, about as many as the moved values
// times the devices that moved them at once, but their ids compress into runs: a few snapshot
// bytes can claim a billion slots, each of which costs memory and a tree insert. A snapshot may
// hold this many for free and this many more for each of its bytes and each visible value, which
// keeps decoding in proportion to what was stored.
constexpr std::uint64_t kFreeInvisibleSlots = 65'536;
constexpr std::uint64_t kInvisibleSlotsPerUnit = 64;

// Drops the counter, as slots and elements are looked up by peer and lamport.
IdLp idlp(const IdFull& id) { return {id.peer, id.lamport}; }

// Conflicts are settled lamport first, then peer.
bool older(const IdLp& a, const IdLp& b) { return a.lamport != b.lamport ? a.lamport < b.lamport : a.peer < b.peer; }

}  // namespace

const ElementRecord* MovableListState::element(IdLp id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : &it->second;
}

// Hidden slots are left out, so this can be less than slots_.size(), which bounds op indices.
std::size_t MovableListState::user_len() const { return slots_.visible(); }

std::size_t MovableListState::user_index_of(std::size_t op_index) const { return slots_.user_index_of(op_index); }

std::optional<std::size_t> MovableListState::slot_of(IdLp id) const { return slots_.index_of(id); }

// Walks the slots rather than the elements, because the order of the list is kept there.
VornValue MovableListState::get_value() const {
  VornValue::List out;
  slots_.for_each([&](const MovableSlot& s) {
    if (!s.pointed_by) return;
    const ElementRecord* e = element(*s.pointed_by);
    check(e != nullptr, "no entry found for key");
    out.push_back(e->value);
  });
  return VornValue::list_from_vec(std::move(out));
}

const ElementRecord* MovableListState::element_at(std::size_t user_index) const {
  const std::optional<IdLp> e = slots_.element_at(user_index);
  return e ? element(*e) : nullptr;
}

// Finds the child by scanning the elements, then its place through the slot. An element whose slot
// is gone gives no index. With user_index false the result counts hidden slots too.
std::optional<std::size_t> MovableListState::get_child_index(const ContainerID& child, bool user_index) const {
  for (const auto& [id, e] : elements_) {
    if (!e.value.is(VornValue::Kind::Container) || !(e.value.as_container() == child)) continue;
    auto at = slot_of(e.pos);
    if (!at) return std::nullopt;
    check(slots_.shown_by(e.pos) == id, "a child's slot shows another element");
    return user_index ? user_index_of(*at) : *at;
  }
  return std::nullopt;
}

// The order follows elements_, not the positions in the list.
std::vector<ContainerID> MovableListState::get_child_containers() const {
  std::vector<ContainerID> out;
  for (const auto& [id, e] : elements_)
    if (e.value.is(VornValue::Kind::Container)) out.push_back(e.value.as_container());
  return out;
}

// Writes without comparing ids; callers that import compare first. A new element starts with no
// position, so point_element_at has to follow before it can be shown. The result is the old value,
// or empty when the element is new.
std::optional<VornValue> MovableListState::set_element_value(IdLp e, VornValue v, IdLp vid) {
  auto it = elements_.find(e);
  if (it == elements_.end()) {
    elements_.emplace(e, ElementRecord{std::move(v), vid, kNoneIdLp});
    return std::nullopt;
  }
  it->second.value_id = vid;
  return std::exchange(it->second.value, std::move(v));
}

// Moves an element to slot p and keeps both links in step. The old slot is erased when remove_old
// is set, as for a local move, and otherwise stays behind hidden. If p has no slot, the position
// is recorded but nothing becomes visible, so callers put the slot in first.
MovableListState::PointResult MovableListState::point_element_at(IdLp e, IdLp p, bool remove_old) {
  PointResult out;
  std::optional<IdLp> old_pos;
  auto it = elements_.find(e);
  if (it != elements_.end()) {
    if (it->second.pos == p) return out;
    old_pos = std::exchange(it->second.pos, p);
  } else {
    elements_.emplace(e, ElementRecord{VornValue(), kNoneIdLp, p});
  }
  if (slots_.contains(p)) {
    // Read before set_shown, which would make the slot look occupied in any case.
    out.became_visible = !slots_.shown_by(p);
    slots_.set_shown(p, e);
    out.new_slot = true;
  }
  if (old_pos && *old_pos != kNoneIdLp && *old_pos != p) {
    const bool there = slots_.contains(*old_pos);
    if (remove_old) {
      check(there, "a moved element's old slot is missing");
      // Erasing a slot that shows another element would leave that element without a place.
      check(slots_.shown_by(*old_pos) == e, "a moved element's old slot shows another element");
      slots_.erase(*old_pos);
    } else if (there) {
      slots_.set_shown(*old_pos, std::nullopt);
      out.old_hidden = true;
    }
  }
  return out;
}

// Takes op indices, end excluded. Hidden slots in the range go too, and the elements shown there
// are erased with their slots; containers among them are reported if the caller passes a vector.
void MovableListState::delete_slot_range(std::size_t start, std::size_t end, std::vector<ContainerID>* deleted) {
  check(start <= end && end <= slots_.size(), "movable list delete past the end");
  slots_.erase_range(start, end, [&](const MovableSlot& s) {
    if (!s.pointed_by) return;
    auto it = elements_.find(*s.pointed_by);
    check(it != elements_.end(), "a visible slot without its element");
    if (deleted && it->second.value.is(VornValue::Kind::Container)) deleted->push_back(it->second.value.as_container());
    elements_.erase(it);
  });
}

std::vector<ContainerID> MovableListState::apply_local_op(const ListOpContent& op, IdFull id) {
  std::vector<ContainerID> deleted;
  if (const auto* ins = std::get_if<ListInsert>(&op)) {
    const std::uint32_t n = ins->slice.len();
    for (std::uint32_t i = 0; i < n; ++i) {
      // A run holds either one inline value or a stretch of a vector that begins at start.
      const VornValue& v = ins->slice.inline_value ? *ins->slice.inline_value : (*ins->slice.values)[ins->slice.start + i];
      // An inserted element takes the id of its first slot. Three values inserted at lamport 20
      // get 20, 21 and 22 for both, which lets the snapshot leave out the ids of elements that
      // have not moved.
      const IdLp e{id.peer, id.lamport + i};
      const std::size_t at = static_cast<std::size_t>(ins->pos) + i;
      check(at <= slots_.size(), "movable list insert past the end");
      // The slot goes in hidden, then the element gets its value, then the two are linked. Linking
      // before the slot exists would leave the element unshown.
      slots_.insert(at, MovableSlot{std::nullopt, IdFull{id.peer, id.lamport + i, id.counter + static_cast<Counter>(i)}});
      set_element_value(e, v, e);
      point_element_at(e, e, false);
    }
  } else if (const auto* del = std::get_if<DeleteSpanWithId>(&op)) {
    const DeleteSpan& s = del->span;
    // A negative length counts back from pos, with pos itself included: pos 4 and length -2 give
    // the range 3 to 5, end excluded, so slots 3 and 4 go.
    if (s.signed_len > 0) delete_slot_range(static_cast<std::size_t>(s.pos), static_cast<std::size_t>(s.pos + s.signed_len), &deleted);
    else if (s.signed_len < 0)
      delete_slot_range(static_cast<std::size_t>(s.pos + s.signed_len + 1), static_cast<std::size_t>(s.pos + 1), &deleted);
  } else if (const auto* mv = std::get_if<ListMoveOp>(&op)) {
    // The new slot goes after the target while the old one still precedes it.
    const std::size_t at = mv->from < mv->to ? mv->to + 1 : mv->to;
    // With a b c d, moving 1 to 3 inserts at 4 and then erases slot 1, giving a c d b. Moving 3 to
    // 1 inserts at 1, and the old slot, now at 4, is erased: a d b c.
    check(at <= slots_.size(), "movable list move past the end");
    slots_.insert(at, MovableSlot{std::nullopt, id});
    point_element_at(mv->elem_id, idlp(id), true);
  } else if (const auto* set = std::get_if<ListSetOp>(&op)) {
    // The element keeps its id and its slot; just the value and the id of its last write change. A
    // container that is overwritten counts as deleted.
    auto old = set_element_value(set->elem_id, set->value, idlp(id));
    if (old && old->is(VornValue::Kind::Container)) deleted.push_back(old->as_container());
  } else {
    fault("a movable list op that is not a list op");
  }
  return deleted;
}

Status MovableListState::check_diff(const MovableListInnerDelta& delta) const {
  // The reach of the diff is measured in slots, hidden ones included, not in the length a user
  // sees.
  auto misfit = diff_reach_fault("movable list diff", slots_.size(), delta.list, [](const SlotDiffItem& i) { return i.ids.size(); });
  if (misfit) return decode_error(std::move(*misfit));
  // An entry may lack its value or its position if the state can supply the missing half from an
  // element it already holds.
  for (const auto& [id, entry] : delta.elements)
    if ((!entry.pos || !entry.value_id) && !elements_.contains(id))
      return located_error("movable list diff lacks the value or position of an element absent from state");
  return {};
}

// The same test as in check_diff, as a plain answer. An empty table settles it without a lookup.
bool MovableListState::delta_names_unknown_elements(const std::unordered_map<IdLp, ElementDelta, IdLpHash>& elements) const {
  for (const auto& [id, entry] : elements)
    if ((!entry.pos || !entry.value_id) && (elements_.empty() || !elements_.contains(id))) return true;
  return false;
}

void MovableListState::apply_diff(MovableListInnerDelta delta, DiffApplyMode mode) {
  (void)apply_diff_and_convert(std::move(delta), mode);
}

// Works in three passes over the diff: slot deletions, slot insertions, elements. Each step adds
// its own small delta to the event, with indices that hold for the list as the earlier steps left
// it, so the order of the calls to add matters. on_child sees each container put into the event,
// moved ones included.
ListDeltaRope MovableListState::apply_diff_and_convert(MovableListInnerDelta delta, DiffApplyMode mode,
                                                       const std::function<void(const ContainerID&)>& on_child) {
  ListDeltaRope event;
  auto add = [&](std::size_t retain, std::uint64_t del, std::optional<VornValue> insert, bool from_move) {
    DeltaBuilder<ListPayload> b;
    b.retain(retain);
    if (insert) {
      if (on_child && insert->is(VornValue::Kind::Container)) on_child(insert->as_container());
      b.insert({std::move(*insert)}, ListDeltaMeta{from_move});
    }
    // The insert comes before the delete at the same index, so a changed value shows up as the new
    // one followed by the removal of the old.
    b.del(del);
    compose(event, std::move(b).build());
  };

  // Elements whose slots this diff removed, with their value.
  std::unordered_map<IdLp, VornValue, IdLpHash> removed;
  std::size_t cursor = 0;
  // The cursor stays put on a delete, as the later slots close up, and passes over inserts, which
  // are not in yet. On five slots, retain 2, delete 1, retain 1, delete 1 erases slot 2 and then
  // index 3 of the shortened list, which was slot 4.
  for (const auto& item : delta.list) {
    if (item.kind == SlotDiffItem::Kind::Retain) cursor += static_cast<std::size_t>(item.len);
    if (item.kind != SlotDiffItem::Kind::Delete) continue;
    const std::size_t end = cursor + static_cast<std::size_t>(item.len);
    // User indices have to be read before the erase, while the doomed slots still count.
    const std::size_t user_start = user_index_of(cursor);
    const std::size_t user_end = user_index_of(end);
    // A range of hidden slots alone changes nothing a user sees and adds nothing to the event.
    if (user_end > user_start) add(user_start, user_end - user_start, std::nullopt, false);
    std::size_t visible = 0;
    slots_.erase_range(cursor, end, [&](const MovableSlot& slot) {
      if (!slot.pointed_by) return;
      ++visible;
      const IdLp e = *slot.pointed_by;
      auto it = elements_.find(e);
      check(it != elements_.end(), "a visible slot without its element");
      // The value is kept so that the element can be recognised as moved if it turns up again
      // later in this diff.
      removed[e] = it->second.value;
      if (mode != DiffApplyMode::Checkout) {
        // Outside a checkout, an entry that carries just one half takes the other from the element
        // about to be erased; without that the last pass could not make the element again.
        if (auto d = delta.elements.find(e); d != delta.elements.end()) {
          if (!d->second.value_id) {
            d->second.value = it->second.value;
            d->second.value_id = it->second.value_id;
            d->second.value_updated = false;
          }
          if (!d->second.pos) d->second.pos = it->second.pos;
        }
      }
      elements_.erase(it);
    });
    check(visible == user_end - user_start, "a deletion removed another count of visible slots than it reported");
  }

  // The second pass starts over on the list with the deletions done. New slots go in hidden, so
  // user indices and the event are unaffected until an element points at them.
  cursor = 0;
  for (const auto& item : delta.list) {
    if (item.kind == SlotDiffItem::Kind::Retain) cursor += static_cast<std::size_t>(item.len);
    if (item.kind != SlotDiffItem::Kind::Insert) continue;
    for (const IdFull& id : item.ids) slots_.insert(cursor++, MovableSlot{std::nullopt, id});
  }

  // Where an element now shown at `pos` lands in the event: after the old slot's place when the
  // old slot (still counted until its deletion follows) lies before it.
  auto arrival_index = [&](IdLp pos, std::optional<std::size_t> old_at) {
    const std::size_t at = *slot_of(pos);
    // Take a, b, c with b moved to a new last slot: slot 1 is now hidden and two visible slots
    // precede slot 3, but the event still has the old b. So b is inserted at 2 + 1 = 3 and then
    // deleted at 1, which leaves a, c, b.
    return user_index_of(at) + (old_at && *old_at < at ? 1 : 0);
  };
  // Hands out a removed value once and forgets it.
  auto take_removed = [&](IdLp e) {
    std::optional<VornValue> v;
    if (auto r = removed.find(e); r != removed.end()) {
      v = std::move(r->second);
      removed.erase(r);
    }
    return v;
  };

  // Import is the one mode that compares ids here: a value or position is taken if the held one is
  // strictly older, so an equal id is skipped. The two halves are compared separately, and one can
  // win while the other loses.
  const bool import = mode == DiffApplyMode::Import;
  for (auto& [e, entry] : delta.elements) {
    auto it = elements_.find(e);
    if (it != elements_.end()) {
      if (entry.value_id && !(import && !older(it->second.value_id, *entry.value_id))) {
        // An equal value updates the stored id at most and adds nothing to the event.
        if (it->second.value == entry.value) {
          if (it->second.value_id != *entry.value_id) set_element_value(e, entry.value, *entry.value_id);
        } else {
          set_element_value(e, entry.value, *entry.value_id);
          removed.erase(e);
          if (slots_.contains(it->second.pos) && slots_.shown_by(it->second.pos) == e) {
            // A replacement in place: one value in and one out at the same user index, not marked
            // as a move.
            add(user_index_of(*slot_of(it->second.pos)), 1, entry.value, false);
          }
        }
      }
      it = elements_.find(e);
      if (entry.pos && *entry.pos != it->second.pos && !(import && !older(it->second.pos, *entry.pos))) {
        // Saved before the call below overwrites it; it is needed to find the slot that was
        // hidden.
        const IdLp old_pos = it->second.pos;
        // The old slot is hidden rather than erased, since slots leave through the deletions of a
        // diff.
        const PointResult r = point_element_at(e, *entry.pos, false);
        const std::optional<std::size_t> old_at = r.old_hidden ? slot_of(old_pos) : std::nullopt;
        if (r.became_visible) {
          const VornValue value = elements_.find(e)->second.value;
          const std::optional<VornValue> before = take_removed(e);
          // It is a move if this diff removed the same value earlier, or if the old slot was just
          // hidden and the value was not updated.
          const bool from_move = (before && *before == value) || (!entry.value_updated && r.old_hidden);
          add(arrival_index(*entry.pos, old_at), 0, value, from_move);
        }
        // Follows the insert, as arrival_index counts on the old entry still being in the event.
        if (old_at) add(user_index_of(*old_at), 1, std::nullopt, false);
        if (!r.became_visible) elements_.erase(e);
      }
      continue;
    }
    // Without both parts the element cannot be made again; its slot went with this diff, and
    // leaving it deleted is what the diff asks.
    if (!entry.pos || !entry.value_id) continue;
    set_element_value(e, entry.value, *entry.value_id);
    if (!point_element_at(e, *entry.pos, false).became_visible) {
      elements_.erase(e);
      continue;
    }
    // The element may have been erased in the first pass. If it comes back with the value it had,
    // the insert is marked as a move; with another value it is a plain insert.
    const std::optional<VornValue> before = take_removed(e);
    add(arrival_index(*entry.pos, std::nullopt), 0, entry.value, before && *before == entry.value);
  }
  for (const auto& [e, value] : removed) elements_.erase(e);
  return event;
}

void MovableListState::encode_snapshot(std::vector<std::uint8_t>& out) const {
  write_compact_value_list(out, get_value().as_list());
  PeerRegister peers;
  // Row 0 stands for no slot and counts the hidden slots before the first visible one; each
  // visible slot then opens a row that counts the hidden ones after it. For hidden, A, hidden,
  // hidden, B the counts are 1, 2, 0.
  std::vector<std::uint64_t> hidden_after{0};
  std::vector<bool> from_slot{true}, from_elem{true};
  std::vector<std::uint64_t> slot_peer, elem_peer, set_peer;
  std::vector<std::int32_t> slot_counter, slot_offset;
  std::vector<std::uint32_t> elem_lamport, set_lamport;
  for (const auto& s : slots_.to_vector()) {
    if (s.pointed_by) {
      const IdLp e = *s.pointed_by;
      const ElementRecord* rec = element(e);
      check(rec != nullptr, "a visible slot without its element");
      // An element still in the slot it was inserted with has that slot's id, so a flag replaces
      // the id.
      const bool same_as_slot = e == idlp(s.id);
      // Likewise, a value not set since the insert has the element's own id.
      const bool set_by_insert = rec->value_id == e;
      hidden_after.push_back(0);
      from_slot.push_back(same_as_slot);
      from_elem.push_back(set_by_insert);
      slot_peer.push_back(peers.index_of(s.id.peer));
      slot_counter.push_back(s.id.counter);
      // Within a run lamport and counter rise together, so their difference stays the same. It can
      // be negative: lamport 5 with counter 8 wraps in unsigned arithmetic and becomes -3 in the
      // cast.
      slot_offset.push_back(static_cast<std::int32_t>(s.id.lamport - static_cast<Lamport>(s.id.counter)));
      if (!same_as_slot) {
        elem_peer.push_back(peers.index_of(e.peer));
        elem_lamport.push_back(e.lamport);
      }
      if (!set_by_insert) {
        set_peer.push_back(peers.index_of(rec->value_id.peer));
        set_lamport.push_back(rec->value_id.lamport);
      }
    } else {
      // The last row is the one being filled, so this counts towards the latest visible slot, or
      // towards row 0. The slot's id goes into the same columns as those of visible slots, in list
      // order.
      ++hidden_after.back();
      slot_peer.push_back(peers.index_of(s.id.peer));
      slot_counter.push_back(s.id.counter);
      slot_offset.push_back(static_cast<std::int32_t>(s.id.lamport - static_cast<Lamport>(s.id.counter)));
    }
  }
  // Comes after the loop, when the peers used in the columns have been registered, and before the
  // tables that refer to them by index.
  write_peer_table(out, peers.peers());
  // The number of tables that follow.
  put_uleb(out, std::uint64_t{4});
  write_table(out, {delta_rle_column<std::uint64_t>(hidden_after), bool_rle_column(from_slot), bool_rle_column(from_elem)});
  write_table(out, {delta_rle_column<std::uint64_t>(slot_peer), delta_rle_column<std::int32_t>(slot_counter),
                    delta_rle_column<std::int32_t>(slot_offset)});
  write_table(out, {delta_rle_column<std::uint64_t>(elem_peer), delta_rle_column<std::uint32_t>(elem_lamport)});
  write_table(out, {delta_rle_column<std::uint64_t>(set_peer), delta_rle_column<std::uint32_t>(set_lamport)});
}

namespace {

// The rows of a table, read lazily, one entry of each column per row.
struct SlotIdReader {
  DeltaRleDecoder<std::uint64_t> peer;
  DeltaRleDecoder<std::int32_t> counter, offset;
  // Moves the columns on together. The result is an error, or no row at the end of the columns, or
  // one row.
  auto next() { return next_row(peer, counter, offset); }
};

// Used for element ids and for last set ids, which have the same two columns.
struct ElemIdReader {
  DeltaRleDecoder<std::uint64_t> peer;
  DeltaRleDecoder<std::uint32_t> lamport;
  auto next() { return next_row(peer, lamport); }
};

}  // namespace

Result<MovableListState> MovableListState::decode_snapshot(ContainerIdx idx, const VornValue& value,
                                                           std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  auto peers = read_peer_table(c, kMovableListContext);
  if (!peers) return fail(peers.error());
  WireReader r(c.rest());
  auto metadata = [](const ColumnarError& e) { return state_error(kMovableListContext, "invalid metadata: " + e.to_string()); };
  // The column counts of the four tables, in the order encode_snapshot writes them: rows, slot
  // ids, element ids, last set ids.
  auto record = read_record_tables(r, {3, 3, 2, 2});
  if (!record) return metadata(record.error());
  const auto* slot_rows = &record->tables[0];
  const auto* slot_ids = &record->tables[1];
  const auto* elem_ids = &record->tables[2];
  const auto* set_ids = &record->tables[3];
  if (!value.is(VornValue::Kind::List)) return state_error(kMovableListContext, "value is not a list");
  const auto& values = value.as_list();
  std::size_t next_value = 0;

  DeltaRleDecoder<std::uint64_t> hidden_col((*slot_rows)[0]);
  BoolRleDecoder slot_col((*slot_rows)[1]), elem_col((*slot_rows)[2]);
  SlotIdReader slot_reader{DeltaRleDecoder<std::uint64_t>((*slot_ids)[0]), DeltaRleDecoder<std::int32_t>((*slot_ids)[1]),
                           DeltaRleDecoder<std::int32_t>((*slot_ids)[2])};
  ElemIdReader elem_reader{DeltaRleDecoder<std::uint64_t>((*elem_ids)[0]), DeltaRleDecoder<std::uint32_t>((*elem_ids)[1])};
  ElemIdReader set_reader{DeltaRleDecoder<std::uint64_t>((*set_ids)[0]), DeltaRleDecoder<std::uint32_t>((*set_ids)[1])};

  // Reads the next slot id, for visible and hidden slots alike, and rebuilds the lamport from
  // counter and offset with a range check. The two texts separate a column that ended too early
  // from one that cannot be decoded.
  auto read_slot_id = [&](std::string_view missing, std::string_view invalid) -> Result<IdFull> {
    auto row = slot_reader.next();
    if (!row) return state_error(kMovableListContext, std::string(invalid) + row.error().to_string());
    if (!*row) return state_error(kMovableListContext, missing);
    const auto [peer_idx, counter, offset] = **row;
    auto peer = peer_at(kMovableListContext, *peers, peer_idx);
    if (!peer) return fail(peer.error());
    auto lamport = checked_lamport(kMovableListContext, counter, offset);
    if (!lamport) return fail(lamport.error());
    return IdFull{*peer, *lamport, counter};
  };
  auto read_elem_id = [&](ElemIdReader& reader, std::string_view missing, std::string_view invalid) -> Result<IdLp> {
    auto row = reader.next();
    if (!row) return state_error(kMovableListContext, std::string(invalid) + row.error().to_string());
    if (!*row) return state_error(kMovableListContext, missing);
    auto peer = peer_at(kMovableListContext, *peers, std::get<0>(**row));
    if (!peer) return fail(peer.error());
    return IdLp{*peer, std::get<1>(**row)};
  };

  MovableListState state(idx);
  // For 100 bytes and 10 values the limit is 65536 + 64 * 110 = 72576 hidden slots.
  const std::uint64_t invisible_budget = kFreeInvisibleSlots + kInvisibleSlotsPerUnit * (bytes.size() + values.size());
  std::uint64_t invisible = 0;
  std::size_t rows = 0;
  for (;; ++rows) {
    auto row = next_row(hidden_col, slot_col, elem_col);
    if (!row) return state_error(kMovableListContext, "invalid item: " + row.error().to_string());
    if (!*row) break;
    const auto [hidden, same_as_slot, set_by_insert] = **row;

    // Row 0 has no slot of its own, just a count of leading hidden ones.
    if (rows > 0) {
      auto slot = read_slot_id("missing list item id", "invalid list item id: ");
      if (!slot) return fail(slot.error());
      IdLp e{slot->peer, slot->lamport};
      // The ids are read in the order they were written: the slot, then the element if it differs,
      // then the last set if it differs. A skipped or extra read would shift the ids of later
      // rows.
      if (!same_as_slot) {
        auto read = read_elem_id(elem_reader, "missing element id", "invalid element id: ");
        if (!read) return fail(read.error());
        e = *read;
      }
      IdLp set_id = e;
      if (!set_by_insert) {
        auto read = read_elem_id(set_reader, "missing last set id", "invalid last set id: ");
        if (!read) return fail(read.error());
        set_id = *read;
      }
      // Tested before the value is taken below, so more rows than values cannot read past the end.
      if (next_value == values.size()) return state_error(kMovableListContext, "missing list value");
      // The largest lamport marks an absent id, and each element shows in one slot only.
      if (e.lamport == 4294967295u) return state_error(kMovableListContext, "element id lamport out of range");
      if (state.elements_.contains(e)) return state_error(kMovableListContext, "duplicate element id");
      if (state.slots_.contains(IdLp{slot->peer, slot->lamport})) return state_error(kMovableListContext, "duplicate list item id");
      // Both links are written at once, the element naming the slot here and the slot naming the
      // element in the next line.
      state.elements_.emplace(e, ElementRecord{values[next_value++], set_id, IdLp{slot->peer, slot->lamport}});
      state.slots_.push_back(MovableSlot{e, *slot});
    }
    // Written as a subtraction because invisible + hidden could overflow. invisible does not
    // exceed the budget, so the difference cannot wrap, and the test comes before the first of
    // these slots is made.
    if (hidden > invisible_budget - invisible) return state_error(kMovableListContext, "too many invisible list items");
    invisible += hidden;
    for (std::uint64_t i = 0; i < hidden; ++i) {
      auto slot = read_slot_id("missing invisible list item id", "invalid invisible list item id: ");
      if (!slot) return fail(slot.error());
      if (state.slots_.contains(IdLp{slot->peer, slot->lamport})) return state_error(kMovableListContext, "duplicate list item id");
      state.slots_.push_back(MovableSlot{std::nullopt, *slot});
    }
  }
  // Even an empty list is stored with row 0, so no rows at all means a damaged table.
  if (rows == 0) return state_error(kMovableListContext, "missing sentinel item");
  // The flags and counts decide how many ids are read; ids left over in a table mean that it does
  // not match the rows, and the snapshot is refused.
  auto extra_elem = elem_reader.next();
  if (!extra_elem) return state_error(kMovableListContext, "invalid extra element id: " + extra_elem.error().to_string());
  if (*extra_elem) return state_error(kMovableListContext, "unused element id");
  auto extra_slot = slot_reader.next();
  if (!extra_slot) return state_error(kMovableListContext, "invalid extra list item id: " + extra_slot.error().to_string());
  if (*extra_slot) return state_error(kMovableListContext, "unused list item id");
  auto extra_set = set_reader.next();
  if (!extra_set) return state_error(kMovableListContext, "invalid extra last set id: " + extra_set.error().to_string());
  if (*extra_set) return state_error(kMovableListContext, "unused last set id");
  // The loop refuses too few values, and this refuses too many.
  if (next_value != values.size()) return state_error(kMovableListContext, "unused list value");
  return state;
}

}  // namespace vorn
