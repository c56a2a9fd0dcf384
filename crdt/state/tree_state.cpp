#include "crdt/state/tree_state.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_set>

#include "crdt/columnar/record_frame.h"
#include "crdt/common/fault.h"
#include "crdt/encoding/container_table.h"
#include "crdt/state/position_arena.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

constexpr std::string_view kContext = "Decode tree state failed";

const std::vector<std::uint8_t>& bytes_of(const FractionalIndex& p) {
  static const std::vector<std::uint8_t> kNone;
  return p ? *p : kNone;
}

bool same_position(const FractionalIndex& a, const FractionalIndex& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

NodePosition node_position(const FractionalIndex& position, const IdFull& last_move) {
  return {position ? position : default_fractional_index(), IdLp{last_move.peer, last_move.lamport}};
}

ContainerID meta_container(TreeID id) { return ContainerID::normal(id.peer, id.counter, ContainerType{ContainerKind::Map}); }

TreeError tree_error(TreeErrorKind kind, TreeID id = {}) { return TreeError{kind, id, 0, 0}; }

}  // namespace

const FractionalIndex& default_fractional_index() {
  static const FractionalIndex kDefault = std::make_shared<const std::vector<std::uint8_t>>(1, 0x80);
  return kDefault;
}

const TreeNodeRecord* TreeState::node(TreeID id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<TreeChild> TreeState::children(const TreeParent& parent) const {
  auto it = child_lists_.find(parent);
  if (it == child_lists_.end()) return {};
  return it->second.to_vector();
}

void TreeState::remove_child(const TreeParent& parent, TreeID id) {
  auto it = child_lists_.find(parent);
  if (it == child_lists_.end()) return;
  it->second.remove(id);
}

void TreeState::insert_child(const TreeParent& parent, TreeChild child) { child_lists_[parent].insert(std::move(child)); }

bool TreeState::is_ancestor_of(TreeID target, const TreeParent& parent) const {
  if (nodes_.empty() || !nodes_.contains(target)) return false;
  TreeParent at = parent;
  // Chains end at the root level or the deleted area; more steps than nodes would be a cycle.
  for (std::size_t steps = 0; steps <= nodes_.size(); ++steps) {
    if (at.kind != TreeParent::Kind::Node) return false;
    if (at.id == target) return true;
    auto it = nodes_.find(at.id);
    check(it != nodes_.end(), "a tree parent without its record");
    check(!(it->second.parent == at), "is_ancestor_of loop");
    at = it->second.parent;
  }
  fault("tree parent cycle");
}

Status TreeState::move_node(TreeID target, const TreeParent& parent, IdFull last_move, FractionalIndex position,
                            bool checked) {
  if (checked) {
    if (parent.kind == TreeParent::Kind::Node && !nodes_.contains(parent.id))
      return fail(err::TreeError{tree_error(TreeErrorKind::TreeNodeParentNotFound, parent.id)});
    if (is_ancestor_of(target, parent)) return fail(err::TreeError{tree_error(TreeErrorKind::CyclicMoveError)});
  }
  if (auto it = nodes_.find(target); it != nodes_.end()) remove_child(it->second.parent, target);
  insert_child(parent, TreeChild{node_position(position, last_move), target});
  nodes_[target] = TreeNodeRecord{parent, std::move(position), last_move};
  return {};
}

TreeNodeStatus TreeState::deletion_status(TreeID target) const {
  auto it = nodes_.find(target);
  if (it == nodes_.end()) return TreeNodeStatus::Unknown;
  TreeParent at = it->second.parent;
  for (std::size_t steps = 0; steps <= nodes_.size(); ++steps) {
    if (at.kind == TreeParent::Kind::Root) return TreeNodeStatus::Alive;
    if (at.kind == TreeParent::Kind::Deleted) return TreeNodeStatus::Deleted;
    check(at.kind == TreeParent::Kind::Node, "an Unexist parent in a tree state");
    auto up = nodes_.find(at.id);
    check(up != nodes_.end(), "a tree parent without its record");
    at = up->second.parent;
  }
  fault("tree parent cycle");
}

std::optional<std::size_t> TreeState::index_among_siblings(TreeID target) const {
  auto it = nodes_.find(target);
  if (it == nodes_.end() || it->second.parent.kind == TreeParent::Kind::Deleted) return std::nullopt;
  auto list = child_lists_.find(it->second.parent);
  if (list == child_lists_.end()) return std::nullopt;
  return list->second.index_of(target);
}

Status TreeState::apply_diff(const TreeDelta& diff, DiffApplyMode mode) {
  const bool checked = mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
  for (const auto& item : diff.diff) {
    switch (item.action) {
      case TreeDeltaItem::Action::Create:
      case TreeDeltaItem::Action::Move:
        // A refused move is skipped; the rest of the diff still applies.
        (void)move_node(item.target, item.parent, item.last_effective_move_op_id, item.position, checked);
        break;
      case TreeDeltaItem::Action::UnCreate:
        uncreate(item.target);
        break;
      case TreeDeltaItem::Action::Delete:
      case TreeDeltaItem::Action::MoveInDelete:
        if (auto r = move_node(item.target, item.parent, item.last_effective_move_op_id, item.position, false); !r) return r;
        break;
    }
  }
  return {};
}

void TreeState::uncreate(TreeID target) {
  auto it = nodes_.find(target);
  if (it == nodes_.end()) return;
  if (it->second.parent.kind != TreeParent::Kind::Deleted) {
    check(child_lists_.contains(it->second.parent), "an uncreated node's parent has no children");
    remove_child(it->second.parent, target);
  }
  nodes_.erase(it);
}

bool TreeState::visible_parent(const TreeParent& parent) const {
  return parent.kind == TreeParent::Kind::Root ||
         (parent.kind == TreeParent::Kind::Node && deletion_status(parent.id) == TreeNodeStatus::Alive);
}

TreeDiff TreeState::apply_diff_and_convert(const TreeDelta& diff, DiffApplyMode mode) {
  TreeDiff out;
  auto created = [&](TreeID target, const TreeParent& parent, const FractionalIndex& position) {
    TreeDiffItem e{target, TreeDiffItem::Action::Create, parent, 0, position, {}, 0};
    e.index = index_among_siblings(target).value_or(0);
    out.diff.push_back(std::move(e));
  };
  auto removed = [&](TreeID target, const TreeParent& old_parent, std::size_t old_index) {
    out.diff.push_back({target, TreeDiffItem::Action::Delete, {}, 0, nullptr, old_parent, old_index});
  };
  const bool checked = mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
  for (const auto& item : diff.diff) {
    const IdFull& id = item.last_effective_move_op_id;
    const bool move_like = item.action == TreeDeltaItem::Action::Create || item.action == TreeDeltaItem::Action::Move;
    if (move_like && mode == DiffApplyMode::Checkout) {
      const TreeNodeRecord* rec = node(item.target);
      if (item.action == TreeDeltaItem::Action::Move) check(rec != nullptr, "a checkout move of an unknown node");
      const bool was_deleted = rec && deletion_status(item.target) == TreeNodeStatus::Deleted;
      const TreeParent old_parent = rec ? rec->parent : TreeParent::root();
      const std::size_t old_index = index_among_siblings(item.target).value_or(0);
      (void)move_node(item.target, item.parent, id, item.position, false);
      if (!visible_parent(item.parent)) continue;
      if (item.action == TreeDeltaItem::Action::Create || was_deleted) created(item.target, item.parent, item.position);
      else
        out.diff.push_back({item.target, TreeDiffItem::Action::Move, item.parent, index_among_siblings(item.target).value_or(0),
                            item.position, old_parent, old_index});
      continue;
    }
    if (move_like) {
      const TreeNodeRecord* rec = node(item.target);
      const bool position_changed = !rec || !same_position(rec->position, item.position);
      const bool shown = rec && deletion_status(item.target) == TreeNodeStatus::Alive;
      const bool hidden = rec && !shown;
      const TreeParent old_parent = rec ? rec->parent : TreeParent::root();
      const std::size_t old_index = shown ? index_among_siblings(item.target).value_or(0) : 0;
      if (!move_node(item.target, item.parent, id, item.position, checked)) continue;
      const bool now_deleted = deletion_status(item.target) == TreeNodeStatus::Deleted;
      if (!shown) {
        if (now_deleted) continue;
        created(item.target, item.parent, item.position);
        if (!hidden) continue;
        // A revived node brings its whole subtree back into view.
        std::vector<TreeID> stack{item.target};
        while (!stack.empty()) {
          const TreeID at = stack.back();
          stack.pop_back();
          auto list = children(TreeParent::node(at));
          for (std::size_t i = 0; i < list.size(); ++i)
            out.diff.push_back({list[i].id, TreeDiffItem::Action::Create, TreeParent::node(at), i, list[i].position.position, {}, 0});
          for (const auto& c : list) stack.push_back(c.id);
        }
        continue;
      }
      if (now_deleted) {
        removed(item.target, old_parent, old_index);
        continue;
      }
      const std::size_t index = index_among_siblings(item.target).value_or(0);
      if (old_parent == item.parent && index == old_index && !position_changed) continue;
      out.diff.push_back({item.target, TreeDiffItem::Action::Move, item.parent, index, item.position, old_parent, old_index});
      continue;
    }
    switch (item.action) {
      case TreeDeltaItem::Action::Delete: {
        const TreeNodeRecord* rec = node(item.target);
        check(rec != nullptr, "a delete of an unknown tree node");
        if (deletion_status(item.target) == TreeNodeStatus::Alive)
          removed(item.target, rec->parent, index_among_siblings(item.target).value_or(0));
        (void)move_node(item.target, item.parent, id, item.position, false);
        break;
      }
      case TreeDeltaItem::Action::UnCreate: {
        const TreeNodeRecord* rec = node(item.target);
        check(rec != nullptr, "an uncreate of an unknown tree node");
        if (deletion_status(item.target) == TreeNodeStatus::Alive)
          removed(item.target, rec->parent, index_among_siblings(item.target).value_or(0));
        uncreate(item.target);
        break;
      }
      default:
        (void)move_node(item.target, item.parent, id, item.position, false);
    }
  }
  return out;
}

VornValue TreeState::get_value() const {
  auto id_text = [](TreeID id) { return std::to_string(id.counter) + "@" + std::to_string(id.peer); };
  // Pre-order of the visible nodes; built in reverse, every child map exists before its parent's.
  struct Visit {
    TreeID id;
    TreeParent parent;
    std::size_t index;
    NodePosition position;
  };
  std::vector<Visit> order;
  std::vector<Visit> stack;
  auto push_children = [&](const TreeParent& p) {
    auto list = children(p);
    for (std::size_t i = list.size(); i-- > 0;) stack.push_back({list[i].id, p, i, list[i].position});
  };
  push_children(TreeParent::root());
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    order.push_back(v);
    push_children(TreeParent::node(v.id));
  }
  std::unordered_map<TreeID, VornValue, TreeIdHash> built;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    VornValue::List kids;
    for (const auto& c : children(TreeParent::node(it->id))) kids.push_back(std::move(built.at(c.id)));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : bytes_of(it->position.position)) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    VornValue::Map m;
    m.emplace("id", VornValue::from_string(id_text(it->id)));
    m.emplace("parent", it->parent.kind == TreeParent::Kind::Node ? VornValue::from_string(id_text(it->parent.id)) : VornValue());
    m.emplace("meta", VornValue::container(meta_container(it->id)));
    m.emplace("index", VornValue::from_i64(static_cast<std::int64_t>(it->index)));
    m.emplace("fractional_index", VornValue::from_string(std::move(hex)));
    m.emplace("children", VornValue::list_from_vec(std::move(kids)));
    built.insert_or_assign(it->id, VornValue::map_from_entries(std::move(m)));
  }
  VornValue::List roots;
  for (const auto& c : children(TreeParent::root())) roots.push_back(std::move(built.at(c.id)));
  return VornValue::list_from_vec(std::move(roots));
}

TreeDiff TreeState::get_all_tree_nodes() const {
  TreeDiff out;
  std::deque<TreeChild> queue;
  for (const auto& c : children(TreeParent::root())) queue.push_back(c);
  std::optional<TreeParent> last_parent;
  std::size_t index = 0;
  while (!queue.empty()) {
    const TreeChild c = queue.front();
    queue.pop_front();
    const TreeNodeRecord* rec = node(c.id);
    check(rec != nullptr, "a tree child without its record");
    index = last_parent && *last_parent == rec->parent ? index + 1 : 0;
    last_parent = rec->parent;
    out.diff.push_back({c.id, TreeDiffItem::Action::Create, rec->parent, index, c.position.position, {}, 0});
    for (const auto& child : children(TreeParent::node(c.id))) queue.push_back(child);
  }
  return out;
}

Result<std::vector<ContainerID>> TreeState::apply_local_op(const TreeOp& op, IdFull id) {
  std::vector<ContainerID> deleted;
  TreeParent parent = TreeParent::root();
  FractionalIndex position;
  if (op.kind == TreeOp::Kind::Delete) {
    deleted.push_back(meta_container(op.target));
    parent = TreeParent::deleted();
  } else {
    position = std::make_shared<const std::vector<std::uint8_t>>(op.position);
    if (op.parent) parent = *op.parent == kDeletedTreeRoot ? TreeParent::deleted() : TreeParent::node(*op.parent);
  }
  if (auto r = move_node(op.target, parent, id, std::move(position), true); !r) return fail(r.error());
  return deleted;
}

std::optional<TreeID> TreeState::get_child_index(const ContainerID& child) const {
  check(!child.is_root, "a tree child container with a root id");
  const TreeID id{child.peer, child.counter};
  if (deletion_status(id) != TreeNodeStatus::Alive) return std::nullopt;
  return id;
}

std::vector<ContainerID> TreeState::get_child_containers() const {
  std::vector<ContainerID> out;
  out.reserve(nodes_.size());
  for (const auto& [id, rec] : nodes_) out.push_back(meta_container(id));
  return out;
}

bool operator==(const TreeState& a, const TreeState& b) {
  if (a.idx_ != b.idx_ || a.peer_ != b.peer_ || a.nodes_.size() != b.nodes_.size()) return false;
  for (const auto& [id, rec] : a.nodes_) {
    const TreeNodeRecord* o = b.node(id);
    if (!o || !(o->parent == rec.parent) || !(o->last_move_id == rec.last_move_id) ||
        bytes_of(o->position) != bytes_of(rec.position))
      return false;
  }
  for (const auto& [parent, children] : a.child_lists_) {
    const std::vector<TreeChild> list = children.to_vector();
    const std::vector<TreeChild> other = b.children(parent);
    if (!std::equal(list.begin(), list.end(), other.begin(), other.end(),
                    [](const TreeChild& x, const TreeChild& y) { return x.id == y.id && x.position == y.position; }))
      return false;
  }
  return true;
}

void TreeState::encode_snapshot(std::vector<std::uint8_t>& out) const {
  struct Walked {
    TreeParent parent;
    TreeID target;
    NodePosition position;
  };
  std::vector<Walked> order;
  order.reserve(nodes_.size());
  for (TreeParent start : {TreeParent::root(), TreeParent::deleted()}) {
    std::vector<TreeParent> stack{start};
    while (!stack.empty()) {
      const TreeParent p = stack.back();
      stack.pop_back();
      auto list = children(p);
      for (const auto& c : list) order.push_back({p, c.id, c.position});
      for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(TreeParent::node(it->id));
    }
  }

  PeerRegister peers;
  std::map<std::vector<std::uint8_t>, std::uint64_t> positions;
  std::unordered_map<TreeID, std::uint64_t, TreeIdHash> row_of;
  std::vector<std::uint64_t> id_peer;
  std::vector<std::int32_t> id_counter;
  for (const auto& w : order) {
    positions.emplace(bytes_of(w.position.position), 0);
    id_peer.push_back(peers.index_of(w.target.peer));
    id_counter.push_back(w.target.counter);
    row_of.emplace(w.target, row_of.size());
  }
  std::vector<std::vector<std::uint8_t>> position_list;
  for (auto& [bytes, index] : positions) {
    index = position_list.size();
    position_list.push_back(bytes);
  }
  std::vector<std::uint64_t> parent_slot, move_peer, position_idx;
  std::vector<std::int32_t> move_counter, lamport_offset;
  for (const auto& w : order) {
    const TreeNodeRecord* rec = node(w.target);
    check(rec != nullptr, "a tree child without its record");
    switch (w.parent.kind) {
      case TreeParent::Kind::Root: parent_slot.push_back(0); break;
      case TreeParent::Kind::Deleted: parent_slot.push_back(1); break;
      default: {
        auto it = row_of.find(w.parent.id);
        check(it != row_of.end(), "a tree parent outside the written nodes");
        parent_slot.push_back(it->second + 2);
      }
    }
    move_peer.push_back(peers.index_of(rec->last_move_id.peer));
    move_counter.push_back(rec->last_move_id.counter);
    lamport_offset.push_back(static_cast<std::int32_t>(rec->last_move_id.lamport - static_cast<Lamport>(rec->last_move_id.counter)));
    position_idx.push_back(positions.at(bytes_of(w.position.position)));
  }

  write_peer_table(out, peers.peers());
  put_uleb(out, std::uint64_t{4});
  write_table(out, {delta_rle_column<std::uint64_t>(id_peer), delta_rle_column<std::int32_t>(id_counter)});
  write_table(out, {delta_rle_column<std::uint64_t>(parent_slot), delta_rle_column<std::uint64_t>(move_peer),
                    delta_rle_column<std::int32_t>(move_counter), delta_rle_column<std::int32_t>(lamport_offset),
                    plain_u64_column(position_idx)});
  const auto arena = encode_position_arena(position_list);
  put_uleb(out, static_cast<std::uint64_t>(arena.size()));
  out.insert(out.end(), arena.begin(), arena.end());
  out.push_back(0);  // the reserved field, empty
}

namespace {

struct NodeRow {
  std::uint64_t parent_slot, move_peer;
  std::int32_t move_counter, lamport_offset;
  std::uint64_t position_idx;
};

ColResult<std::vector<NodeRow>> read_node_rows(std::span<const std::span<const std::uint8_t>> cols) {
  auto position_idx = read_plain_u64_column(cols[4]);
  if (!position_idx) return std::unexpected(position_idx.error());
  DeltaRleDecoder<std::uint64_t> parent(cols[0]), peer(cols[1]);
  DeltaRleDecoder<std::int32_t> counter(cols[2]), offset(cols[3]);
  std::vector<NodeRow> rows;
  rows.reserve(position_idx->size());
  // The plain column holds one input byte per row at least, which bounds the rows.
  for (std::uint64_t pos : *position_idx) {
    auto row = next_row(parent, peer, counter, offset);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const auto [a, b, c, d] = **row;
    rows.push_back({a, b, c, d, pos});
  }
  return rows;
}

ColResult<std::vector<std::pair<std::uint64_t, std::int32_t>>> read_id_rows(std::span<const std::span<const std::uint8_t>> cols,
                                                                          std::size_t at_most) {
  DeltaRleDecoder<std::uint64_t> peer(cols[0]);
  DeltaRleDecoder<std::int32_t> counter(cols[1]);
  std::vector<std::pair<std::uint64_t, std::int32_t>> rows;
  while (rows.size() < at_most) {
    auto row = next_row(peer, counter);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.emplace_back(std::get<0>(**row), std::get<1>(**row));
  }
  return rows;
}

struct DecodedNode {
  TreeParent parent;
  FractionalIndex position;
  NodePosition key;
  TreeID target;
  IdFull last_move;
};

// Every parent chain must end at the root level or the deleted area, or walks would never end.
bool chains_end(const std::vector<DecodedNode>& records) {
  std::unordered_map<TreeID, std::size_t, TreeIdHash> index;
  for (std::size_t i = 0; i < records.size(); ++i) index.emplace(records[i].target, i);
  enum : std::uint8_t { Unseen, OnPath, Done };
  std::vector<std::uint8_t> state(records.size(), Unseen);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < records.size(); ++start) {
    std::size_t at = start;
    path.clear();
    while (state[at] == Unseen) {
      state[at] = OnPath;
      path.push_back(at);
      const TreeParent& p = records[at].parent;
      if (p.kind != TreeParent::Kind::Node) break;
      at = index.at(p.id);
    }
    if (state[at] == OnPath && records[at].parent.kind == TreeParent::Kind::Node) return false;
    for (std::size_t i : path) state[i] = Done;
  }
  return true;
}

// Siblings must differ in position; tells whether the records were in sibling order.
Result<bool> check_siblings(const std::vector<DecodedNode>& records) {
  std::unordered_map<TreeParent, const NodePosition*, TreeParentHash> last;
  bool sorted = true;
  for (const auto& r : records) {
    auto [it, fresh] = last.try_emplace(r.parent, &r.key);
    if (fresh) continue;
    if (*it->second == r.key) return state_error(kContext, "duplicate sibling position");
    if (r.key < *it->second) sorted = false;
    it->second = &r.key;
  }
  return sorted;
}

}  // namespace

Result<TreeState> TreeState::decode_snapshot(ContainerIdx idx, PeerID peer, std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  auto peers = read_peer_table(c, kContext);
  if (!peers) return fail(peers.error());

  WireReader r(c.rest());
  auto metadata = [](const ColumnarError& e) { return state_error(kContext, "invalid metadata: " + e.to_string()); };
  auto tables = read_record_tables(r, 4, {2, 5});
  if (!tables) return metadata(tables.error());
  const auto* id_cols = &(*tables)[0];
  const auto* node_cols = &(*tables)[1];
  auto arena_len = r.u64();
  if (!arena_len) return metadata(arena_len.error());
  auto arena = r.take(*arena_len);
  if (!arena) return metadata(arena.error());
  auto reserved_len = r.u64();
  if (!reserved_len) return metadata(reserved_len.error());
  if (auto reserved = r.take(*reserved_len); !reserved) return metadata(reserved.error());
  auto node_rows = read_node_rows(*node_cols);
  if (!node_rows) return metadata(node_rows.error());
  // One id row past the node rows is enough to tell that the tables differ.
  auto id_rows = read_id_rows(*id_cols, node_rows->size() + 1);
  if (!id_rows) return metadata(id_rows.error());

  auto rows = decode_position_rows(*arena);
  if (!rows) return fail(rows.error());
  auto positions = expand_position_arena(*rows);
  if (!positions) return fail(positions.error());
  if (id_rows->size() != node_rows->size()) return state_error(kContext, "node id/node length mismatch");

  std::vector<TreeID> ids;
  ids.reserve(id_rows->size());
  for (const auto& [peer_idx, counter] : *id_rows) {
    auto p = peer_at(kContext, *peers, peer_idx);
    if (!p) return fail(p.error());
    if (counter < 0) return state_error(kContext, "negative counter");
    ids.push_back({*p, counter});
  }

  std::vector<FractionalIndex> shared(positions->size());
  std::vector<DecodedNode> records;
  records.reserve(ids.size());
  std::unordered_set<TreeID, TreeIdHash> seen;
  seen.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const NodeRow& row = (*node_rows)[k];
    if (!seen.insert(ids[k]).second) return state_error(kContext, "duplicate node id");
    TreeParent parent;
    if (row.parent_slot == 0) parent = TreeParent::root();
    else if (row.parent_slot == 1) parent = TreeParent::deleted();
    else if (row.parent_slot - 2 >= ids.size()) return state_error(kContext, "parent index out of range");
    else {
      const TreeID& p = ids[static_cast<std::size_t>(row.parent_slot - 2)];
      parent = p == kDeletedTreeRoot ? TreeParent::deleted() : TreeParent::node(p);
    }
    auto move_peer = peer_at(kContext, *peers, row.move_peer);
    if (!move_peer) return fail(move_peer.error());
    auto lamport = checked_lamport(kContext, row.move_counter, row.lamport_offset);
    if (!lamport) return fail(lamport.error());
    if (row.position_idx >= positions->size()) return state_error(kContext, "fractional index out of range");
    auto& pos = shared[static_cast<std::size_t>(row.position_idx)];
    if (!pos) pos = std::make_shared<const std::vector<std::uint8_t>>((*positions)[static_cast<std::size_t>(row.position_idx)]);
    const IdFull last_move{*move_peer, *lamport, row.move_counter};
    records.push_back({parent, pos, NodePosition{pos, IdLp{*move_peer, *lamport}}, ids[k], last_move});
  }
  if (!chains_end(records)) return state_error(kContext, "parent links form a cycle");

  auto sorted = check_siblings(records);
  if (!sorted) return fail(sorted.error());
  if (!*sorted) {
    std::stable_sort(records.begin(), records.end(), [](const DecodedNode& a, const DecodedNode& b) { return a.key < b.key; });
    if (auto again = check_siblings(records); !again) return fail(again.error());
  }

  TreeState state(idx, peer);
  state.nodes_.reserve(records.size());
  for (auto& rec : records) {
    state.child_lists_[rec.parent].push_back(TreeChild{rec.key, rec.target});
    state.nodes_[rec.target] = TreeNodeRecord{rec.parent, std::move(rec.position), rec.last_move};
  }
  return state;
}

}  // namespace vorn
