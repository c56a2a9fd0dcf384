// The tracker's sequence: every unit a text or list container has seen, in merged order, with
// its visibility at the tracker's current version (`status`) and, while a difference is being
// made, at a second version (`diff_status`). Positions count the active units only (not future,
// not deleted); everything else stays in the sequence as invisible units, so that a replayed
// insert meets the same neighbours on every device.
//
// Concurrent inserts are ordered by their two origins (the unit left of the insert position and
// the first unit right of it in the inserting side's version): siblings with the same origins go
// by peer, the smaller first; a sibling's own descendants travel with it.
//
// Units are never removed. Operations that cut an element move units to other leaves and report
// the leaves (an insert) or exactly the moved units (deletes and updates), so that the caller can
// re-point its id-to-leaf map by what moved rather than by the length of the elements involved. Input that breaks the rope's
// invariants (a position past the active length, a right origin whose element cannot be found, a
// delete of an invisible unit, a counter that has no compact form) raises the internal fault;
// the rope is then not relied on again.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "crdt/btree/instances.h"
#include "crdt/common/ids.h"

namespace vorn {

// A callable the rope calls during one edit and does not keep: it refers to the caller's
// function object, which must outlive the call that takes it. Unlike a type-erased owner it
// builds and frees nothing per edit. Empty when made from nullptr.
template <class Sig>
class RopeCallback;
template <class R, class... Args>
class RopeCallback<R(Args...)> {
 public:
  RopeCallback() = default;
  RopeCallback(std::nullptr_t) {}
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, RopeCallback> && std::is_invocable_r_v<R, F&, Args...>)
  RopeCallback(F&& f)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, Args... args) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...); }) {}
  explicit operator bool() const { return call_ != nullptr; }
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

// Which visibility a look-up or an edit goes by: the status at the tracker's current version, or
// the head's (the version of every operation the rope holds, where no unit is future). An
// operation made on everything the rope holds is placed by the head without moving the status.
enum class RopeView { status, head };

// One requested visibility change of part of a leaf's span, the ids possibly reversed.
struct LeafUpdate {
  LeafIndex leaf;
  IdSpan id_span;
  std::int16_t delete_times_diff = 0;
  std::optional<bool> set_future;
};

// One step from the old visibility (`status`) to the new one (`diff_status`).
struct RopeDelta {
  enum class Kind { Retain, Insert, Delete } kind = Kind::Retain;
  std::uint64_t len = 0;           // Retain, Delete
  RichtextChunk chunk;             // Insert
  ID id;                           // Insert: the span's real id
  std::optional<Lamport> lamport;  // Insert: none for the unknown-content peer
  friend bool operator==(const RopeDelta&, const RopeDelta&) = default;
};

// Units an operation moved to another leaf: their ids, ascending, and the leaf that now holds them.
struct SplitLeaf {
  IdSpan span;
  LeafIndex leaf;
};

// `split` names the leaf an insert's cut made, if any, in a list the rope keeps: it holds until
// the rope's next edit, so an insert builds no list of its own.
struct RopeInsertResult {
  LeafIndex leaf;
  const std::vector<LeafIndex>& split;
};

class TrackerRope {
 public:
  using LeafLookup = RopeCallback<std::optional<LeafIndex>(ID)>;
  using DeleteReport = RopeCallback<void(const FugueSpan&)>;

  // Active length: the number of visible units.
  std::int32_t len() const { return tree_.tree_cache().a; }
  // The number of units visible at the head (at its start while a head replay runs).
  std::int32_t head_len() const { return tree_.tree_cache().c; }
  std::int32_t len_in(RopeView view) const { return view == RopeView::head ? head_len() : len(); }
  bool is_empty() const { return tree_.is_empty(); }
  const CrdtRope& tree() const { return tree_; }

  // Puts the first element of an empty rope.
  LeafIndex push_first(FugueSpan span);

  // Inserts at `pos` counted in `view`. In the status view the new span is visible at the status
  // and the head; in the head view it is visible at the head and future at the status (the
  // tracker's current version does not hold it). An insert that goes on typing where the last one
  // ended (the next ids of the same peer, at the position right after it, in the same view, with
  // no other change of the rope in between) takes that insert's place and origins instead of
  // searching for them again: it lands where the search would put it. Any other insert right
  // after the unit the last insert or delete left known (see delete_span(): typing after a
  // backspace) finds its position there without a descent. An insert at the end of an element
  // that may take it extends that element. The span is taken from the caller's, not
  // copied on the way in.
  RopeInsertResult insert(std::uint64_t pos, FugueSpan&& span, const LeafLookup& lookup, RopeView view = RopeView::status);
  // Makes the next insert or delete search for its place as if it did not go on from the last
  // edit; tests compare the two ways.
  void forget_last_insert() {
    last_insert_.valid = false;
    last_unit_.valid = false;
  }
  // Makes a delete that lies inside one element take the general edit of many elements as well,
  // instead of its own short way; tests compare the two ways.
  void use_general_edits(bool on) { general_edits_ = on; }
  // Deletes `len` units visible in `view` from `pos`. Reversed: one unit at a time, last position
  // first. The head loses them in both views; the status only in the status view. A delete of the
  // unit the last insert or delete left before its end (a backspace), with no other change of the
  // rope in between, takes that unit without a search; a deleted piece that the element after it
  // goes on from joins that element, so that a run of backspaces leaves one deleted element.
  // Returns the moved units in a list the rope keeps: it holds until the rope's next edit.
  const std::vector<SplitLeaf>& delete_span(ID start_id, std::uint64_t pos, std::uint64_t len, bool reversed,
                                            const DeleteReport& report, RopeView view = RopeView::status);
  std::vector<SplitLeaf> update(const std::vector<LeafUpdate>& updates, bool on_diff_status);
  // The id of the visible unit at `pos` (its real id when it has one) and the units left in its
  // element from there.
  std::optional<std::pair<ID, std::uint64_t>> id_span_at(std::uint64_t pos) const;
  void clear_diff_status();
  // While pinning, every change of a unit's `status` first keeps the old one in its
  // `diff_status` when that is unset, and a new element's `diff_status` says not visible: the
  // diff statuses then hold the visibility at the moment pinning began. restore_pinned() makes
  // each kept status the current one again and clears it (visiting only subtrees that hold one),
  // and stops pinning.
  void set_pinning(bool on) {
    ++edits_;
    pinning_ = on;
  }
  bool pinning() const { return pinning_; }
  void restore_pinned();
  // Makes each marked unit's diff status its status and clears the mark, visiting only subtrees
  // that hold one: after an update on the diff status, the rope then shows the visibility the
  // marks held, as the same update on the status would have made it.
  void take_diff_status();
  // While head marking, a change of a unit's head status goes to its `diff_status` (a copy of
  // the head first), so the head and its count stay at the visibility marking began with; a new
  // element is future at the head and active in its mark. Marking begins with no diff status
  // set and excludes pinning and differences on the status. take_head_marks() makes each mark
  // the head and clears it, visiting only subtrees that hold one, and stops marking; in the same
  // walk it puts into `steps` (emptied first) the steps from the head before to the head after,
  // as a difference walk in the head view would give them, and counts the nodes it visited in
  // `visited` as that walk counts them.
  void set_head_marking(bool on) {
    ++edits_;
    head_marking_ = on;
  }
  bool head_marking() const { return head_marking_; }
  void take_head_marks(std::vector<RopeDelta>& steps, std::uint64_t& visited);
  // How many calls that may change the rope (an element, a status, a mark, pinning) it has
  // taken: a caller that kept the count can tell that nothing changed since.
  std::uint64_t edits() const { return edits_; }

  struct Found {
    TreeCursor cursor;
    bool found = false;
  };
  std::optional<Found> find_active_pos_left(std::uint64_t pos, RopeView view = RopeView::status) const;
  std::optional<Found> find_active_pos_right(std::uint64_t pos, RopeView view = RopeView::status) const;

  // The steps from `status` (in the head view: `head`) to `diff_status`, positions counted in the
  // same view, visiting only subtrees that hold a changed span. The walk goes depth first and
  // keeps its way down in a stack of the tree's height, held in the iterator: it allocates nothing.
  class DiffIter {
   public:
    explicit DiffIter(const CrdtRope& tree, RopeView view = RopeView::status);
    std::optional<RopeDelta> next();
    // Nodes the walk has entered so far, internal nodes and leaves: what the walk cost.
    std::uint64_t nodes_visited() const { return visited_; }

   private:
    // An internal node on the way down: the next of its children to look at, and the position
    // where that child starts.
    struct Frame {
      const CrdtRope::Internal* node = nullptr;
      std::size_t child = 0;
      std::int64_t pos = 0;
    };
    void enter(Index node, std::int64_t pos);
    const CrdtRope* tree_;
    RopeView view_;
    std::array<Frame, kPathCapacity> stack_{};
    std::size_t depth_ = 0;
    std::optional<RopeDelta> pending_;
    std::int64_t cursor_ = 0;
    std::uint64_t visited_ = 0;
  };
  DiffIter diff(RopeView view = RopeView::status) const { return DiffIter(tree_, view); }

  // The steps from the empty version to the current one (`status`), in one pass over the
  // elements and without `diff_status`: at the empty version only unknown content, which no
  // operation inserted, is visible, and no delete has happened. None when some unknown content
  // was given real ids (a delete or insert met it before its insert was seen): what that content
  // shows at the empty version takes the general walk. Counts the leaves it visited in `visited`.
  std::optional<std::vector<RopeDelta>> steps_from_empty(std::uint64_t& visited) const;

  // Every visible element in order (tests and checkouts of whole texts).
  template <class F>
  void for_each(F&& f) const {
    tree_.for_each([&](LeafIndex l, const FugueSpan& s) { f(l, s); });
  }

 private:
  // One edit of the units [start, end) of a leaf's span.
  struct PieceEdit {
    LeafIndex leaf;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  // Cuts each edited leaf's span at the edits' bounds and hands every piece an edit covers to
  // `apply(piece, edit index)`, edits of one leaf in their order; consecutive edits of one leaf
  // form its group. Cut-off pieces are put in after all groups are done, so the leaves named by
  // the edits stay valid throughout. Returns the pieces that landed in a leaf other than the one
  // they were cut from (a piece that joins its own leaf again has not moved).
  // `apply` is called as apply(FugueSpan&, std::size_t edit index); it is a template parameter so
  // that the per-piece call of a replay is not a type-erased one that allocates its capture.
  // With `join_right`, each leaf's last cut-off piece joins the front of the element after it when
  // that element goes on from it (reported as moved there).
  template <class Apply>
  std::vector<SplitLeaf> edit_pieces(const std::vector<PieceEdit>& edits, const Apply& apply, bool join_right = false);
  // edit_pieces, adding the moved pieces to the end of `moved`.
  template <class Apply>
  void edit_pieces_into(const std::vector<PieceEdit>& edits, const Apply& apply, bool join_right, std::vector<SplitLeaf>& moved);
  // Puts `count` pieces cut from the span of `leaf` right after it, in order; `diff` is the
  // leaf's own cache difference from the cut, not yet sent up. With `join_right` the last piece
  // joins the front of the element after the leaf when it goes on from it. The pieces that land
  // in other leaves go to `moved`; the pieces are moved from.
  void place_cut_pieces(LeafIndex leaf, const CrdtRopeCache::Diff& diff, FugueSpan* pieces, std::size_t count, bool join_right,
                        std::vector<SplitLeaf>& moved);
  // The same, one piece at a time, for a leaf whose cache difference has gone up already.
  void insert_cut_pieces(LeafIndex leaf, FugueSpan* pieces, std::size_t count, bool join_right, std::vector<SplitLeaf>& moved);
  // The delete of the units [from, to) of one leaf's visible span: what edit_pieces_into does
  // for that one edit, without its working lists. `mark` deletes
  // the span of those units once it is cut out; the cut-off spans that land in other leaves go
  // to `moved`.
  template <class Mark>
  void delete_within_leaf(LeafIndex leaf, std::uint64_t from, std::uint64_t to, const Mark& mark, std::vector<SplitLeaf>& moved);
  // The end of an insert whose span the element of `leaf` (`node`) takes at its end: the element
  // grows, and the last insert (with the insert's right origin) and known unit are recorded.
  RopeInsertResult grow_by(CrdtRope::Leaf& node, LeafIndex leaf, FugueSpan&& span, std::uint64_t pos, RopeView view,
                           std::optional<CompactId> origin_right);
  // One delete of units in order, its moved units added to `moved` (see delete_span()).
  void delete_forward(ID start_id, std::uint64_t pos, std::uint64_t len, const DeleteReport& report, RopeView view,
                      std::vector<SplitLeaf>& moved);
  // Hands every element that holds a diff status to `edit(FugueSpan&)`, visiting only the
  // subtrees that hold one, and brings the caches up to date on the way back up.
  template <class Edit>
  void edit_marked_leaves(const Edit& edit);
  std::optional<Found> find_active(std::uint64_t pos, bool right, RopeView view) const;
  const FugueSpan& elem(LeafIndex leaf) const;
  // The leaf of the last insert when an insert of `id` at `pos` in `view` goes on from it (see
  // insert()), else null.
  CrdtRope::Leaf* continues_last_insert(std::uint64_t pos, const IdFull& id, RopeView view);
  // Where an insert goes before its concurrent siblings are passed: the cursor at its position,
  // its two origins, and the right origin's cursor when the origin is the parent of the insert's
  // siblings. The future elements right of the cursor go to `scratch_.between`.
  struct Place {
    TreeCursor start;
    std::optional<CompactId> origin_left;
    std::optional<CompactId> origin_right;
    std::optional<TreeCursor> right_parent;
  };
  // `known_left`, when given, is the cursor of the visible unit at `pos - 1` in `view`: the place
  // then starts right after it without a search.
  Place find_place(std::uint64_t pos, RopeView view, const std::optional<TreeCursor>& known_left);
  // The place of an insert that goes on from the last one (whose leaf is `last`), without a search.
  Place continued_place(const FugueSpan& last);

  CrdtRope tree_;
  // The working lists of `edit_pieces`, `delete_span` and `insert`, kept between calls so that a
  // replay of many small edits does not allocate them again for each one; emptied at the start
  // of each call.
  struct EditScratch {
    std::vector<std::pair<LeafIndex, CrdtRope::Diff>> diffs;
    std::vector<FugueSpan> cut;
    std::vector<std::pair<LeafIndex, std::size_t>> aside;
    std::vector<std::uint64_t> bounds;
    // The ids of the pieces one cut leaf hands on, taken before the pieces move into the rope.
    std::vector<IdSpan> piece_ids;
    // The edits of one delete, which hands them to `edit_pieces`.
    std::vector<PieceEdit> delete_edits;
    // The units one delete moved, handed to its caller.
    std::vector<SplitLeaf> delete_moved;
    // The future elements right of an insert's position, and the spans its scan has passed.
    std::vector<LeafIndex> between;
    std::vector<IdSpan> visited;
    // The leaf one insert's cut made, handed to its caller.
    std::vector<LeafIndex> insert_split;
    // The edits of one `update` in leaf order, and for each its (leaf key, update) pair.
    std::vector<PieceEdit> update_edits;
    std::vector<std::pair<std::uint64_t, std::size_t>> update_order;
  };
  EditScratch scratch_;
  // The last insert: an insert that goes on from it, with the rope unchanged since, has the same
  // right origin, its left origin is the last insert's last unit, and its place is right after
  // that unit, at the end of `leaf`'s span (continued_place() says why).
  struct LastInsert {
    bool valid = false;
    std::uint64_t edits = 0;  // the rope's edit count just after it
    RopeView view = RopeView::status;
    std::uint64_t end_pos = 0;  // its position plus its length, in `view`
    LeafIndex leaf;             // the leaf that took it
    PeerID peer = 0;
    std::int64_t end_counter = 0;  // the counter after its last unit
    std::optional<CompactId> origin_right;
  };
  LastInsert last_insert_;
  // A unit the last insert or delete left known: the visible unit at `pos` in `view` is at
  // `cursor`, while the edit count is still `edits`. An insert leaves its last unit; a delete that
  // began inside an element leaves the unit before it, which stays at the front of that element.
  struct KnownUnit {
    bool valid = false;
    std::uint64_t edits = 0;
    RopeView view = RopeView::status;
    std::uint64_t pos = 0;
    TreeCursor cursor;
  };
  KnownUnit last_unit_;
  bool pinning_ = false;
  bool head_marking_ = false;
  bool general_edits_ = false;
  std::uint64_t edits_ = 0;
};

}  // namespace vorn
