// The stored form of a tree state: the peer table, then a record of the node id table, the node
// table, the distinct positions (prefixes shared) and an empty reserved field. The reader
// refuses what would break the state's invariants (parent chains that loop, two siblings with
// one key, a node listed twice), so that no later walk meets them.
#include "crdt/state/tree_state.h"

#include <algorithm>
#include <unordered_set>

#include "crdt/columnar/record_frame.h"
#include "crdt/common/fault.h"
#include "crdt/state/position_arena.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

// Leads the text of the decode errors, as in "Decode tree state failed: duplicate sibling
// position".
constexpr std::string_view kTreeContext = "Decode tree state failed";

}  // namespace

// Walks the live nodes and then the deleted ones depth first, lets encode_tree_tables turn them
// into index-based rows, and writes those rows column by column. decode_snapshot reads the same
// fields in the same order, so a change here needs its twin there.
void TreeState::encode_snapshot(std::vector<std::uint8_t>& out) const {
  std::vector<TreeNodeEntry> alive, deleted;
  alive.reserve(nodes_.size());
  nodes_depth_first(TreeParent::root(), alive);
  nodes_depth_first(TreeParent::deleted(), deleted);
  const EncodedTreeTables t = encode_tree_tables(alive, deleted);

  // One vector per column. Entry k of the id columns and entry k of the node columns describe the
  // same node; the reader pairs them by index alone.
  std::vector<std::uint64_t> id_peer, parent_slot, move_peer, position_idx;
  std::vector<std::int32_t> id_counter, move_counter, lamport_offset;
  for (const auto& n : t.node_ids) {
    id_peer.push_back(n.peer_idx);
    id_counter.push_back(n.counter);
  }
  for (const auto& n : t.nodes) {
    parent_slot.push_back(n.parent);
    move_peer.push_back(n.last_set_peer_idx);
    move_counter.push_back(n.last_set_counter);
    lamport_offset.push_back(n.last_set_lamport_sub_counter);
    position_idx.push_back(n.fractional_index_idx);
  }
  write_peer_table(out, t.peers);
  // The field count: two tables, the position arena and the reserved bytes.
  put_uleb(out, std::uint64_t{4});
  write_table(out, {delta_rle_column<std::uint64_t>(id_peer), delta_rle_column<std::int32_t>(id_counter)});
  // The order of the columns is what read_node_rows relies on by number. The position column is
  // written plain because the reader takes its limit on the row count from it.
  write_table(out, {delta_rle_column<std::uint64_t>(parent_slot), delta_rle_column<std::uint64_t>(move_peer),
                    delta_rle_column<std::int32_t>(move_counter), delta_rle_column<std::int32_t>(lamport_offset),
                    plain_u64_column(position_idx)});
  // Encoded into its own buffer first, because its length has to go out ahead of its bytes.
  const auto arena = encode_position_arena(t.positions);
  put_uleb(out, static_cast<std::uint64_t>(arena.size()));
  out.insert(out.end(), arena.begin(), arena.end());
  put_uleb(out, static_cast<std::uint64_t>(t.reserved.size()));
  out.insert(out.end(), t.reserved.begin(), t.reserved.end());
}

namespace {

// A node row as stored, before range checks. Slot 0 of parent_slot is the root level, 1 the
// deleted area, and n + 2 the node in row n.
struct NodeRow {
  std::uint64_t parent_slot, move_peer;
  std::int32_t move_counter, lamport_offset;
  std::uint64_t position_idx;
};

// Reads the plain position column whole and then takes one row of the four delta columns per
// position. If those columns end early the rows stop there, and the length comparison with the id
// table in decode_snapshot is left to judge the result.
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

// The limit matters because both columns are run-length coded: a few input bytes can stand for a
// huge number of rows, and without at_most the vector would grow with the claimed run.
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

// Every parent chain must end at the root level or the deleted area, or walks would never end.
bool chains_end(const std::vector<DecodedTreeNode>& records) {
  // Needs distinct targets, and parents that are themselves records, or index.at below would
  // throw. decode_snapshot ensures the first with its duplicate check before it calls this.
  std::unordered_map<TreeID, std::size_t, TreeIdHash> index;
  for (std::size_t i = 0; i < records.size(); ++i) index.emplace(records[i].target, i);
  // OnPath marks records of the walk in progress, Done those of earlier walks already known to
  // end. Meeting a Done record therefore ends a walk at once, and the total work stays linear in
  // the number of records.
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
    // The walk also stops on an OnPath record when it breaks at a top-level one, which is a proper
    // end, hence the test of the parent kind. With x under y and y under x, the walk marks x, then
    // y, comes back to x, finds it OnPath with a node parent, and refuses.
    if (state[at] == OnPath && records[at].parent.kind == TreeParent::Kind::Node) return false;
    for (std::size_t i : path) state[i] = Done;
  }
  return true;
}

}  // namespace

// Gives true when the children of each parent come in strictly ascending key order, false when
// they need sorting, and an error when a key equals the one before it under the same parent. Keys
// 1, 2, 1 only give false, as the equal ones are not neighbours; the caller must sort and ask
// again to find them. The map keeps pointers into records, so nothing is copied.
Result<bool> check_sibling_positions(std::span<const DecodedTreeNode> records) {
  std::unordered_map<TreeParent, const NodePosition*, TreeParentHash> last;
  bool sorted = true;
  for (const auto& r : records) {
    auto [it, fresh] = last.try_emplace(r.parent, &r.key);
    if (fresh) continue;
    // Equal keys under one parent would leave the order of the two siblings undefined.
    if (*it->second == r.key) return state_error(kTreeContext, "duplicate sibling position");
    if (r.key < *it->second) sorted = false;
    it->second = &r.key;
  }
  return sorted;
}


// Reads the whole byte layout first, then resolves indexes into ids and positions, then checks the
// links and sibling keys, and builds the state last. A failure on the way returns an error and no
// half-built state.
Result<TreeState> TreeState::decode_snapshot(ContainerIdx idx, PeerID peer, std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  auto peers = read_peer_table(c, kTreeContext);
  if (!peers) return fail(peers.error());

  WireReader r(c.rest());
  auto metadata = [](const ColumnarError& e) { return state_error(kTreeContext, "invalid metadata: " + e.to_string()); };
  // The expected column counts, two for the id table and five for the node table, let the row
  // readers index the columns directly.
  auto record = read_record_tables(r, {2, 5});
  if (!record) return metadata(record.error());
  const auto* id_cols = &record->tables[0];
  const auto* node_cols = &record->tables[1];
  if (auto present = require_field(*record, 2); !present) return metadata(present.error());
  auto arena_len = r.u64();
  if (!arena_len) return metadata(arena_len.error());
  auto arena = r.take(*arena_len);
  if (!arena) return metadata(arena.error());
  if (auto present = require_field(*record, 3); !present) return metadata(present.error());
  auto reserved_len = r.u64();
  if (!reserved_len) return metadata(reserved_len.error());
  if (auto reserved = r.take(*reserved_len); !reserved) return metadata(reserved.error());
  // Has to come before the id rows, whose limit is taken from this row count.
  auto node_rows = read_node_rows(*node_cols);
  if (!node_rows) return metadata(node_rows.error());
  // One id row past the node rows is enough to tell that the tables differ.
  auto id_rows = read_id_rows(*id_cols, node_rows->size() + 1);
  if (!id_rows) return metadata(id_rows.error());

  auto rows = decode_position_rows(*arena);
  if (!rows) return fail(rows.error());
  auto positions = expand_position_arena(*rows);
  if (!positions) return fail(positions.error());
  if (id_rows->size() != node_rows->size()) return state_error(kTreeContext, "node id/node length mismatch");

  // Resolved in full before the node rows are read, since a row may name a parent that stands
  // later in the table.
  std::vector<TreeID> ids;
  ids.reserve(id_rows->size());
  for (const auto& [peer_idx, counter] : *id_rows) {
    auto p = peer_at(kTreeContext, *peers, peer_idx);
    if (!p) return fail(p.error());
    if (counter < 0) return state_error(kTreeContext, "negative counter");
    ids.push_back({*p, counter});
  }

  // One slot per distinct position, filled on first use, so nodes at the same position share one
  // allocation.
  std::vector<FractionalIndex> shared(positions->size());
  std::vector<DecodedTreeNode> records;
  records.reserve(ids.size());
  std::unordered_set<TreeID, TreeIdHash> seen;
  seen.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const NodeRow& row = (*node_rows)[k];
    // attach_decoded_node does not take a node out of an earlier place, so a repeated id would end
    // up in two child lists with one record.
    if (!seen.insert(ids[k]).second) return state_error(kTreeContext, "duplicate node id");
    TreeParent parent;
    // The two fixed slots are tested first, so the subtraction of 2 cannot wrap. With 4 ids, slot
    // 5 names ids[3] and slot 6 is refused.
    if (row.parent_slot == 0) parent = TreeParent::root();
    else if (row.parent_slot == 1) parent = TreeParent::deleted();
    else if (row.parent_slot - 2 >= ids.size()) return state_error(kTreeContext, "parent index out of range");
    else {
      const TreeID& p = ids[static_cast<std::size_t>(row.parent_slot - 2)];
      parent = tree_parent_of(p);
    }
    auto move_peer = peer_at(kTreeContext, *peers, row.move_peer);
    if (!move_peer) return fail(move_peer.error());
    auto lamport = checked_lamport(kTreeContext, row.move_counter, row.lamport_offset);
    if (!lamport) return fail(lamport.error());
    if (row.position_idx >= positions->size()) return state_error(kTreeContext, "fractional index out of range");
    auto& pos = shared[static_cast<std::size_t>(row.position_idx)];
    if (!pos) pos = std::make_shared<const std::vector<std::uint8_t>>((*positions)[static_cast<std::size_t>(row.position_idx)]);
    const IdFull last_move{*move_peer, *lamport, row.move_counter};
    // The key adds the peer and Lamport time of the last move to the position, which tells apart
    // siblings placed at the same bytes.
    records.push_back({parent, pos, NodePosition{pos, IdLp{*move_peer, *lamport}}, ids[k], last_move});
  }
  if (!chains_end(records)) return state_error(kTreeContext, "parent links form a cycle");

  auto sorted = check_sibling_positions(records);
  if (!sorted) return fail(sorted.error());
  if (!*sorted) {
    // Sorting by key alone mixes the parents, but within each parent the children still come out
    // ascending, and equal keys become neighbours. That is what lets the second check find
    // duplicates the first one missed.
    std::stable_sort(records.begin(), records.end(), [](const DecodedTreeNode& a, const DecodedTreeNode& b) { return a.key < b.key; });
    if (auto again = check_sibling_positions(records); !again) return fail(again.error());
  }

  TreeState state(idx, peer);
  state.nodes_.reserve(records.size());
  // Skips the checks of move_node; the loop, duplicate id and sibling key checks above take their
  // place.
  for (auto& rec : records) state.attach_decoded_node(rec.target, rec.parent, rec.last_move, std::move(rec.position));
  return state;
}

}  // namespace vorn
