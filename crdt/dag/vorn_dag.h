// The causal graph of a document's history: which ids exist, their Lamport times and what each
// run of operations depended on. It holds no operations; history opened from stored bytes stays
// in the change store until an id inside it is asked for, and is then turned into nodes block by
// block, newest first, for that one peer.
//
// Every id another peer's change depends on ends a node: the graph cuts a node when such a
// change arrives, or files the id as a split point while the node holding it is still unparsed.
//
// Mutations run under the op log's lock; lookups may come through shared references and parse
// history, so the node map, the unparsed version and the split points sit behind one lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "crdt/change/change.h"
#include "crdt/common/hashing.h"
#include "crdt/change/change_block_header.h"
#include "crdt/common/cow_ptr.h"
#include "crdt/dag/dag_node.h"
#include "crdt/dag/dag_node_slice.h"
#include "crdt/oplog/change_store/change_store.h"
#include "crdt/version/peer_counter_cache.h"

namespace vorn {

class VornDag {
 public:
  explicit VornDag(ChangeStore store) : store_(std::move(store)) {}

  // A change imported from elsewhere (in its peer's counter order; the version must end where it
  // begins, and no local transaction may be open), or with `from_local` the commit of the open
  // local transaction, whose operations `note_local_ops` already counted. Its Lamport time has
  // been computed from its dependencies.
  void handle_new_change(const ChangeSummary& change, bool from_local = false);
  // The same, read from the change itself: the op log's intake passes its changes so, without a
  // summary's copies of the dependencies and the message.
  void handle_new_change(const Change& change, bool from_local = false);
  // Operations first..first + len - 1 of `peer` added to the open local transaction: the version
  // and heads count them at once, and lookups see them through the pending node until the commit.
  // A transaction's later operations must continue its run and depend only on its last id.
  DagNodePtr note_local_ops(const Frontiers& deps, PeerID peer, Counter first, Lamport lamport, Counter len);
  // Raises the change's Lamport time above each dependency in turn; true, at the first one the
  // graph does not hold, when the change must wait for its dependencies. Damaged stored history
  // met while looking a dependency up is an error.
  Result<bool> lamport_from_deps(Change& change);
  bool has_ops_of_peer(PeerID peer) const;

  // Shallow documents: whether heads `f` lie before the kept history, by the ids alone
  // (`precedes_shallow_root`) or by the version they stand for (`version_precedes_shallow_root`,
  // which may load history); `holds_frontiers`: whether every id of `f` is known and kept.
  bool precedes_shallow_root(const Frontiers& f) const;
  Result<bool> version_precedes_shallow_root(const Frontiers& f);
  bool holds_frontiers(const Frontiers& f) const;
  const Frontiers& shallow_root_frontiers() const { return shallow_root_frontiers_; }
  const ImVersionVector& shallow_root_vv() const { return shallow_root_vv_; }
  // A document opened from a stored history: version and heads known, nothing parsed.
  Status init_from_store(const BatchDecodeInfo& info);

  Result<DagNodePtr> get_covering_node(const ID& id);  // null when no node holds the id
  // Takes the nodes of a run one by one, in order (a walk files them straight into its tables).
  // It is called with the graph's lock held, so it must not call the graph.
  class NodeSink {
   public:
    virtual void take(DagNodePtr node) = 0;

   protected:
    ~NodeSink() = default;
  };
  // The nodes `get_covering_node` finds at counter `from` of `peer` and then at the end of each
  // node found, until one reaches counter `to` - 1 (from < to), handed to `out` in that order.
  // A counter on the way that no node holds gives FrontiersNotFound with its id, after the nodes
  // before it. A walk over one peer's counters asks this once instead of once per node: history
  // already turned into nodes is read under one look at the lock, stepping to the next node in
  // the map rather than searching for it.
  Status covering_run(PeerID peer, Counter from, Counter to, NodeSink& out);
  Result<std::optional<Lamport>> get_lamport(const ID& id);
  Result<ImVersionVector> node_vv(const DagNodePtr& node);
  // None when an id of `f` is not in the graph.
  Result<std::optional<VersionVector>> frontiers_to_vv(const Frontiers& f);
  Result<Frontiers> vv_to_frontiers(const VersionVector& vv);
  // FrontiersNotFound for an id that is not in the graph.
  Result<Frontiers> shrink_frontiers(const Frontiers& f);
  // Failures of a lazy load come back as errors; an id not in the graph is a fault. Asked of
  // the graph's own heads, the answer is kept (and brought forward by every change after).
  Result<Lamport> frontiers_next_lamport(const Frontiers& f);
  Result<std::optional<ImVersionVector>> vv_at_id(const ID& id);
  // The smallest of `start` and the Lamport times of the first operation `a` has beyond `b`, per
  // peer. `a` must be a version of this history: an id the graph lacks is a fault; damaged
  // stored history met on the way is an error.
  Result<Lamport> min_lamport_beyond(const VersionVector& a, const VersionVector& b, Lamport start);
  // Parses whatever unparsed history of id.peer lies at or after `id`.
  Status ensure_loaded(const ID& id);

  // Visits the nodes the history of `id` passes through, each once, newest last Lamport first,
  // until `visitor` answers true. FrontiersNotFound when no node holds `id`; dependencies the
  // graph lacks are passed over.
  Status walk_ancestors(const ID& id, const std::function<bool(const DagNodePtr&)>& visitor);

  // Where versions `a` (the source) and `b` (the target) meet, and how `b` relates to `a`. No
  // frontiers when the loaded history cannot tell. A head of `a` or `b` that the graph does not
  // hold gives FrontiersNotFound.
  struct CommonAncestors {
    std::optional<Frontiers> frontiers;
    DiffWalkMode mode = DiffWalkMode::Checkout;
  };
  Result<CommonAncestors> find_common_ancestors(const Frontiers& a, const Frontiers& b);
  // A single id below both versions, found by one merged walk; empty when the walk reaches a
  // root or missing history first.
  Result<Frontiers> find_common_dominator(const Frontiers& a, const Frontiers& b);
  // The covering node of each id of `f` cut at the id; none when one has no node.
  Result<std::optional<std::vector<DagNodeSlice>>> head_slices(const Frontiers& f);
  // The slices `s` depends on: its dependencies, then its peer's previous operation when no
  // dependency holds it. None when a dependency is missing, or when a parent is not older than
  // `s` by Lamport time, which only damaged history can show.
  Result<std::optional<std::vector<DagNodeSlice>>> parent_slices(const DagNodeSlice& s);
  // Whether an id of `f`, or a dependency of its node, has no node.
  Result<bool> touches_missing_history(const Frontiers& f);
  // Whether every target is an ancestor-or-self of an id of `from`.
  Result<bool> all_reachable(const Frontiers& from, const std::vector<ID>& targets);
  // For `a` of two or more heads: whether every change of `b` that sits directly on `a`'s
  // history sits on all of `a`.
  Result<bool> builds_on_all_of(const Frontiers& a, const Frontiers& b);

  // An import's undo record: opened before the import, ended on success, rolled back on
  // failure. The graph saves each node the first time the import changes it (below the version
  // before) and notes every split point added or consumed.
  void begin_import_record(std::shared_ptr<const VersionVector> version_before);
  void end_import_record();
  void rollback_import();

  const VersionVector& vv() const { return vv_; }
  const Frontiers& frontiers() const { return frontiers_; }
  std::size_t node_count() const;
  std::vector<DagNode> nodes() const;  // copies, in id order
  std::set<ID> split_points() const;
  VersionVector unparsed_vv() const;
  // Whether every stored change is in the nodes already: a lookup of an id at or above zero then
  // never reads the store, and so never fails.
  bool all_parsed() const;

 private:
  // With mu_ held.
  DagNodePtr covering_locked(const ID& id) const;
  // With mu_ held, and valid only while it stays held: the held pointer itself, so that a lookup
  // that only reads the node takes no share of it.
  const DagNodePtr* covering_slot_locked(const ID& id) const;
  void cut_at_dependency(const ID& dep);
  // With mu_ held: the last node of `peer` in the map (one of a peer before it, or a fault for
  // an empty map, when `peer` has none).
  std::map<ID, CowPtr<DagNode>>::iterator last_node_of(PeerID peer);
  // The work of `handle_new_change`: the change's first id, length, Lamport time and dependencies.
  void add_change(ID id, Counter len, Lamport lamport, const Frontiers& deps, bool from_local);
  void load_block_nodes(std::vector<DagNode> nodes, PeerID peer);
  bool below_shallow_root(const ID& id) const;
  // With mu_ held: saves what the map holds under `key` (at `at`, when the caller found it
  // already) before the import first changes it.
  void record_node(const ID& key);
  void record_node(std::map<ID, CowPtr<DagNode>>::iterator at);
  // The work of both: `at` is where the map holds `key`, its end when it does not.
  void save_node(const ID& key, std::map<ID, CowPtr<DagNode>>::iterator at);
  // With mu_ held: ends the record, on success or after a roll back.
  void close_import_record();
  void record_split_point(const ID& id, bool added);

  // A node below the version before the import as it was before the import first changed it.
  // An import only grows such a node, marks that something depends on its last id, or cuts its
  // back part off, so its length and that mark are all it can lose; a key the map did not hold
  // was filled by the import (history read from the store) and goes again.
  struct SavedNode {
    ID key;
    bool held = false;
    bool has_successor = false;
    std::size_t len = 0;
  };
  // Its storage is kept from one import to the next: most imports are one small change.
  struct ImportRecord {
    bool open = false;
    Frontiers frontiers;
    Frontiers shallow_root_frontiers;
    Frontiers shallow_root_deps;
    std::vector<std::pair<ID, bool>> split_point_changes;  // (id, added)
    std::shared_ptr<const VersionVector> version_before;
    VersionVector unparsed;
    ImVersionVector shallow_root_vv;
    std::optional<Lamport> next_lamport;
    // In the order saved; a key saved again later keeps its first entry's state.
    std::vector<SavedNode> saved_nodes;
    PeerCounterCache before_of;  // reads of `version_before`
  };

  ChangeStore store_;
  VersionVector vv_;
  Frontiers frontiers_;
  Frontiers shallow_root_frontiers_;
  Frontiers shallow_root_deps_;
  ImVersionVector shallow_root_vv_;

  mutable std::mutex mu_;
  // Grown in place while the graph holds a node alone; readers hold the nodes as they were.
  std::map<ID, CowPtr<DagNode>> nodes_;
  VersionVector unparsed_vv_;
  // With mu_ held: where `node_vv` builds each node's version before it is frozen, so that the
  // entries' storage is reused from node to node.
  VersionVector vv_scratch_;
  std::set<ID> split_points_;
  ImportRecord record_;
  bool recording_ = false;
  DagNodePtr pending_txn_node_;
  // The Lamport time after the heads `frontiers_` names, once worked out (none after history
  // was opened from the store): a local transaction starts there, at the graph's own heads.
  std::optional<Lamport> next_lamport_;
  // With mu_ held: the node the last change grew or added, mostly the one the next change
  // depends on and continues; the map's end when none. Only a place to look first, checked on
  // every use: nodes are never taken out of the map except by a roll back, which drops it.
  std::map<ID, CowPtr<DagNode>>::iterator last_added_ = nodes_.end();
};

// Appends `node` to a list of graph nodes, growing the last one in place instead (copied first
// when shared) when `node` continues it: same peer, next counter and Lamport time, a last node
// without successor, and `node` depending on exactly that node's last id. The grown node takes
// `node`'s successor flag.
void push_dag_node(std::vector<CowPtr<DagNode>>& nodes, DagNodePtr node);
// For ids inside `node`, ascending: how many of the node's operations lie up to and including
// each id.
std::vector<std::int64_t> dag_node_prefix_lengths(const DagNode& node, std::span<const ID> ids);
// Moves every id whose count of waiting dependencies is 0 from `counts` to the end of `ready`.
void take_ready_ids(std::unordered_map<ID, std::uint64_t, IdHash>& counts, std::vector<ID>& ready);

// The largest of `start` and, per (peer, counter), the Lamport time of the last operation of the
// stored change that holds the id; an id no readable stored change holds gives the largest
// Lamport time, after which nothing lowers the result.
Lamport max_lamport_at_ids(const std::unordered_map<PeerID, Counter>& ids, ChangeStore& store,
                           const SharedArena& arena, Lamport start);
// Keeps, in order, only the part of each change at or after `v`.
void trim_changes_after(std::vector<Change>& changes, const VersionVector& v);

}  // namespace vorn
