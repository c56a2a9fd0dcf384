// The merge tracker of one text, list or movable-list container. Its operations from every
// device are replayed into it in causal order; it can then be moved to any version the replayed
// operations span, and it lists the difference between two versions as retain, insert and delete
// steps. A new tracker starts from one run of 1,073,741,823 units of unknown content:
// positions of replayed operations beyond the units seen so far fall into it, and deleting such
// units gives them real ids.
//
// Replay: before each operation the caller checks the tracker out to the operation's version
// (its dependencies), then calls insert (or insert_checked for a style anchor), delete or
// move_item with the operation's positions. Difference from A to B: checkout(A, false),
// checkout(B, true), then walk diff(); current_vv is A afterwards.
//
// Beside the status at the current version, every unit keeps its status at the head: the version
// of every operation the tracker holds (applied_vv). Operations made on that whole version (a
// receiver's own edits) are placed by the head without moving the current version, and an
// import's event is counted at the head in a head replay while the operations are placed at
// their senders' versions: between imports the tracker stays at the last sender's version, so
// that consecutive operations of one sender move nothing.
//
// Operations that break the tracker's invariants (hostile or corrupted history) raise the
// internal fault, which the calculation's public entry turns into an error. The guarded entries
// below do that themselves and mark the tracker broken: a broken tracker refuses every further
// call, and its owner drops it and builds a new one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/container/richtext/tracker/id_to_cursor.h"
#include "crdt/container/richtext/tracker/tracker_rope.h"
#include "crdt/version/version_vector.h"

namespace vorn {

// Where a moved movable-list element stands at a version, as the container's history knows it.
// The history index lives elsewhere; the tracker needs only this one question answered.
class MoveSourceLookup {
 public:
  virtual ~MoveSourceLookup() = default;
  // The id under which `elem` is placed at `version`, or none when it has no visible place.
  virtual Result<std::optional<ID>> visible_source(IdLp elem, const VersionVector& version) = 0;
};

class Tracker {
 public:
  static constexpr std::uint32_t kUnknownRunLen = 1073741823u;
  // The source id a move names when no history index is at hand.
  static constexpr ID kUnknownMoveSource{kPeerIdMax - 2, 0};

  Tracker();

  std::int32_t len() const { return rope_.len(); }
  const TrackerRope& rope() const { return rope_; }
  const IdToCursor& id_to_cursor() const { return id_to_cursor_; }
  const VersionVector& applied_vv() const { return applied_vv_; }
  const VersionVector& current_vv() const { return current_vv_; }

  // The raw steps; they raise the internal fault on broken invariants.
  void insert(std::uint64_t pos, RichtextChunk content, IdFull id, bool update_versions);
  void insert_checked(IdFull id, std::uint64_t pos, RichtextChunk content);
  void delete_span(ID op, ID target, std::uint64_t pos, std::uint64_t len, bool reversed);
  void move_item(IdFull op_id, ID deleted_id, std::uint64_t from_pos, std::uint64_t to_pos);
  void forward(const IdSpan& span, std::vector<LeafUpdate>& updates) const;
  void checkout(const VersionVector& vv, bool on_diff_status);
  void update_insert_by_split(const std::vector<LeafIndex>& leaves);
  // For an insert of `n` units with ids (peer, first…): how many leading units the tracker
  // already holds (an operation replayed a second time, or content first met as unknown). Those
  // are made visible at the current version; when all `n` are held, the current version reaches
  // past the last of them and `n` is returned.
  std::uint64_t take_known_prefix(PeerID peer, Counter first, std::uint64_t n) {
    // Most operations are new to the tracker: one look-up and no call for them.
    const Counter applied = applied_vv_.counter_of(peer);
    if (n == 0 || applied <= first) return 0;
    return take_held_prefix(peer, first, n, applied);
  }

  // A movable-list move: the moved element's source at the current version comes from `history`
  // when there is one (a move of an element without a visible source is refused), else the fixed
  // unknown source.
  Result<void> apply_move(IdFull op_id, IdLp elem, std::uint64_t from_pos, std::uint64_t to_pos,
                          MoveSourceLookup* history);

  // Guarded entries: an error instead of a fault, and a broken tracker after one.
  Result<void> try_insert(std::uint64_t pos, RichtextChunk content, IdFull id);
  Result<void> try_delete(ID op, ID target, std::uint64_t pos, std::uint64_t len, bool reversed);
  Result<void> try_checkout(const VersionVector& vv, bool on_diff_status);
  Result<std::vector<RopeDelta>> try_diff() const;
  // The difference from the empty version to `vv`, leaving the tracker checked out at `vv`: the
  // steps checkout(empty, false), checkout(vv, true) and diff() give, without moving every unit
  // out and back in. Only for a tracker that was never seeded with content of its own (a
  // shallow root's): at the empty version it shows its unknown content alone.
  Result<std::vector<RopeDelta>> try_diff_from_empty(const VersionVector& vv);
  // A replay that leaves the visibility where it began. Between begin_pinned_replay() and
  // end_pinned_replay() the tracker is checked out (not on the diff status) and fed as usual; the
  // first time a unit's visibility changes, its diff status keeps the visibility it had at the
  // start (a unit inserted meanwhile: not visible). end_pinned_replay() puts every such unit back
  // and the version back to the start's, at the cost of the units that changed: a checkout back
  // would walk the operations' ids again. An import replays at the sender's version and counts
  // its difference at its own, so it moves across the operations the sender had not seen once.
  // The pinned replay begins with no diff status set (any left by a difference is cleared); a
  // difference cannot be made inside it.
  Result<void> try_begin_pinned_replay();
  Result<void> try_end_pinned_replay();
  bool in_pinned_replay() const { return rope_.pinning(); }
  // Readies the tracker for one operation made at `vv`: when `vv` covers every operation the
  // tracker holds and no head replay runs, the visibility at `vv` is the head's and the next
  // insert or delete is placed by the head, the current version unmoved; else the tracker is
  // checked out to `vv` as by try_checkout(vv, false). Either way, positions of that operation
  // are counted at `vv`.
  Result<void> try_checkout_for_op(const VersionVector& vv);
  // The active length at the version the next operation is placed at.
  std::int32_t placing_len() const { return rope_.len_in(place_view_); }
  // A head replay: the operations fed between begin and end are placed as usual (at their own
  // versions, by try_checkout_for_op), while the head's changes are kept as marks, the head
  // staying at the visibility at the start. The end gives the steps from the head at the start
  // to the head now, positions counted at the start (the difference from the version before the
  // operations to the version after them), and makes the marks the head. It begins with no diff
  // status set; pinning and differences on the status are refused inside it. The steps are held
  // in a list the tracker keeps for the next head replay (one per import, most of a step or two):
  // they hold until the tracker's next call.
  Result<void> try_begin_head_replay();
  Result<std::span<const RopeDelta>> try_end_head_replay();
  bool in_head_replay() const { return rope_.head_marking(); }
  bool is_broken() const { return broken_; }
  // The next insert searches for its place even when it goes on from the last one (see
  // TrackerRope::insert); tests compare the two ways.
  void forget_last_insert() { rope_.forget_last_insert(); }
  // Every later delete takes the rope's general edit, even one inside one element (see
  // TrackerRope::use_general_edits); tests compare the two ways.
  void use_general_edits(bool on) { rope_.use_general_edits(on); }
  // Rope nodes the last difference walk visited (0 before the first): a difference should cost
  // what changed, not the length of the text.
  std::uint64_t last_diff_nodes_visited() const { return diff_nodes_visited_; }

 private:
  // Raises current_vv over ids the rope already holds and applies the updates to `status`.
  void forward_applied(PeerID peer, Counter end);
  // take_known_prefix when the tracker holds some of the units: `applied` is applied_vv's entry.
  std::uint64_t take_held_prefix(PeerID peer, Counter first, std::uint64_t n, Counter applied);
  void collect_updates(const IdSpan& span, bool back, std::vector<LeafUpdate>& updates) const;
  void source_updates(const IdSpan& ids, std::int16_t diff, std::vector<LeafUpdate>& updates, bool& visited) const;
  // The steps from `status` (or the head) to `diff_status`, counting the nodes the walk visited.
  std::vector<RopeDelta> diff_steps(RopeView view = RopeView::status) const;
  template <class F>
  Result<void> guarded(F&& body);

  TrackerRope rope_;
  IdToCursor id_to_cursor_;
  // The visibility changes one checkout (or forward_applied) collects, kept between calls so
  // that the many small checkouts of a replay do not allocate the list each time; emptied at the
  // start of each.
  std::vector<LeafUpdate> checkout_updates_;
  VersionVector applied_vv_;
  VersionVector current_vv_;
  // The version a pinned replay began at, which its end returns to.
  VersionVector pinned_vv_;
  // What the last checkout on the diff status marked: the version the marks show, the version
  // the tracker stood at, and the rope's edit count just after. A difference is followed by a
  // checkout to the version it went to, which then takes the marks as the visibility instead of
  // looking up every changed id again. The versions keep their room between differences.
  struct Marks {
    bool valid = false;
    VersionVector to;
    VersionVector from;
    std::uint64_t rope_edits = 0;
  };
  Marks marks_;
  // The ids one delete removed, kept between deletes so that a replay does not allocate it for each.
  std::vector<IdSpan> removed_scratch_;
  // The units an insert's cut moved to other leaves, kept for the same reason.
  std::vector<SplitLeaf> split_scratch_;
  // Working room of `collect_updates` (the outer walk) and `source_updates` (the walk it starts
  // for each delete or move it meets), kept for the same reason; each walk owns its own.
  mutable std::vector<IdSpanLeaf> collect_leaves_;
  mutable std::vector<IdSpanLeaf> source_leaves_;
  // The steps of the last head replay, kept so that the next one does not allocate its list.
  std::vector<RopeDelta> head_steps_;
  // Where the next insert or delete is placed, set by try_checkout_for_op and reset after it.
  RopeView place_view_ = RopeView::status;
  mutable bool broken_ = false;
  mutable std::uint64_t diff_nodes_visited_ = 0;
};

}  // namespace vorn
