/*
 * Keeps a list's values and their operation ids in a sequence tree with one item per leaf, and
 * edits, exports and reloads it. Positions become tree cursors through the cached item counts.
 * Remote diffs should pass the check first and then run item by item through the same batch insert
 * and range delete that local operations use. Encoding writes values, peers and ids in a fixed
 * order, and decoding validates each id row before it builds a tree.
 */
#include "crdt/state/list_state.h"

#include <string>

#include "crdt/columnar/record_frame.h"
#include "crdt/btree/edits.h"
#include "crdt/common/fault.h"
#include "crdt/encoding/compact_value.h"
#include "crdt/encoding/container_table.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

constexpr std::string_view kListContext = "Decode list state failed";

}  // namespace

namespace {

// The measure by which the tree is searched: positions count items, taken from the cached length
// of each subtree.
std::uint64_t item_count(const Len64Cache& c) { return static_cast<std::uint64_t>(c.len); }

}  // namespace

TreeCursor ListState::cursor_at(std::size_t pos) const {
  auto q = tree_.query_by_finder(pos, item_count);
  // The search gives no result when the tree has nothing to point at, so callers that may meet an
  // empty list must return before they get here.
  check(q.has_value(), "a position in an empty list");
  return q->cursor;
}

std::vector<ListElem> ListState::iter() const {
  std::vector<ListElem> out;
  out.reserve(len());
  for_each([&](const ListItem& item) { out.push_back(ListElem{item.value, item.id}); });
  return out;
}

ListElem ListState::get(std::size_t pos) const {
  // The test is needed because `cursor_at` also accepts the length itself, where there is no item
  // to read.
  check(pos < len(), "list read past the end");
  const ListItem& item = *tree_.get_elem(cursor_at(pos).leaf);
  return ListElem{item.value, item.id};
}

std::vector<VornValue> ListState::values() const {
  std::vector<VornValue> out;
  out.reserve(len());
  for_each([&](const ListItem& item) { out.push_back(item.value); });
  return out;
}

void ListState::insert(std::size_t pos, VornValue value, IdFull id) {
  check(pos <= len(), "list insert past the end");
  insert_item(tree_, pos, ListItem{{}, std::move(value), id}, item_count);
}

void ListState::insert_batch(std::size_t pos, std::vector<VornValue> values, IdFull first) {
  check(pos <= len(), "list insert past the end");
  if (values.empty()) return;
  // Each value goes in right after the one before it, found from its leaf without a descent.
  std::optional<LeafIndex> prev;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ListItem item{{}, std::move(values[i]),
                  IdFull{first.peer, first.lamport + static_cast<Lamport>(i), first.counter + static_cast<Counter>(i)}};
    if (!prev) {
      prev = insert_item(tree_, pos, std::move(item), item_count).leaf;
      continue;
    }
    // A leaf holds one item, so offset 1 is the place just behind it.
    TreeCursor after{*prev, 1};
    // The new leaf becomes the anchor for the next value. This keeps the order: a, b, c inserted
    // at 2 end up at 2, 3 and 4.
    prev = tree_.insert_at_cursor(after, std::move(item)).cursor.leaf;
  }
}

ListElem ListState::delete_at(std::size_t pos) {
  check(pos < len(), "list delete past the end");
  std::optional<ListItem> item = tree_.remove_leaf(cursor_at(pos).leaf);
  check(item.has_value(), "a list leaf that is not live");
  return ListElem{std::move(item->value), item->id};
}

void ListState::delete_range(std::size_t start, std::size_t end, std::vector<ContainerID>* deleted) {
  check(start <= end && end <= len(), "list delete range past the end");
  // An empty range ends here, before `cursor_at` could raise a fault on an empty list.
  if (start == end) return;
  // Both cursors are found before the drain starts to change the tree, so `start` and `end` refer
  // to the same list.
  auto drain = tree_.drain(cursor_at(start), cursor_at(end));
  while (auto item = drain.next()) {
    // Ids are appended in list order, and what the vector already held is kept.
    if (deleted && item->value.is(VornValue::Kind::Container)) deleted->push_back(item->value.as_container());
  }
  drain.finish();
}

std::optional<std::size_t> ListState::get_child_index(const ContainerID& child) const {
  std::size_t i = 0;
  std::optional<std::size_t> found;
  // The walk goes on to the end after a match; testing `found` makes the first of several equal
  // children win.
  for_each([&](const ListItem& item) {
    if (!found && item.value.is(VornValue::Kind::Container) && item.value.as_container() == child) found = i;
    ++i;
  });
  return found;
}

Status ListState::check_diff(const ListDiff& diff) const {
  // The items are played through on numbers alone, with the length adjusted after each insert and
  // delete. For a list of 3, retain 2 then delete 2 fails, as only one item is left from index 2.
  auto misfit = diff_reach_fault("list diff", len(), diff.items, [](const ListDiffItem& i) { return i.values.size(); });
  if (misfit) return located_error(std::move(*misfit));
  return {};
}

// Without an event the inserted containers are not announced to anyone, because `on_child` is
// called only while an event is built.
void ListState::apply_diff(ListDiff diff) { apply_items(std::move(diff), nullptr, {}); }

ListDeltaRope ListState::apply_diff_and_convert(ListDiff diff, const std::function<void(const ContainerID&)>& on_child) {
  ListDeltaRope event;
  apply_items(std::move(diff), &event, on_child);
  return event;
}

void ListState::apply_items(ListDiff diff, ListDeltaRope* event, const std::function<void(const ContainerID&)>& on_child) {
  // A position in the list as edited so far. Retains and inserts move it on; a deletion does not,
  // as the later items close up. On [a b c d], retain 1, insert x, delete 2 inserts at 1, then
  // removes [2, 4), giving [a x d].
  std::size_t index = 0;
  for (auto& item : diff.items) {
    switch (item.kind) {
      case ListDiffItem::Kind::Retain:
        index += static_cast<std::size_t>(item.len);
        if (event) push_retain(*event, item.len);
        break;
      case ListDiffItem::Kind::Insert: {
        if (event) {
          std::vector<VornValue> group;
          group.reserve(kValueArrayCapacity);
          for (const VornValue& v : item.values) {
            if (on_child && v.is(VornValue::Kind::Container)) on_child(v.as_container());
            // The event takes copies, because the originals are moved into the state below. With a
            // capacity of eight, ten values are pushed as groups of eight and two.
            group.push_back(v);
            if (group.size() == kValueArrayCapacity) {
              push_insert(*event, std::move(group));
              // A moved-from vector is valid but its content is unspecified, so it is emptied
              // before it is filled again.
              group.clear();
            }
          }
          if (!group.empty()) push_insert(*event, std::move(group));
        }
        // The count is taken before the values are moved away; read afterwards, it could no longer
        // be relied on to advance the index.
        const std::size_t n = item.values.size();
        insert_batch(index, std::move(item.values), item.id);
        index += n;
        break;
      }
      case ListDiffItem::Kind::Delete:
        delete_range(index, index + static_cast<std::size_t>(item.len), nullptr);
        if (event) push_delete(*event, item.len);
        break;
    }
  }
}

std::vector<ContainerID> ListState::child_containers() const {
  std::vector<ContainerID> out;
  for_each([&](const ListItem& item) {
    if (item.value.is(VornValue::Kind::Container)) out.push_back(item.value.as_container());
  });
  return out;
}

std::vector<ContainerID> ListState::apply_local_op(const ListOpContent& op, IdFull id) {
  std::vector<ContainerID> deleted;
  if (const auto* ins = std::get_if<ListInsert>(&op)) {
    std::vector<VornValue> values;
    // The slice carries either one inline value or a range [start, end) of a value array, from
    // which the values are copied.
    if (ins->slice.inline_value) values.push_back(*ins->slice.inline_value);
    else values.assign(ins->slice.values->begin() + ins->slice.start, ins->slice.values->begin() + ins->slice.end);
    insert_batch(static_cast<std::size_t>(ins->pos), std::move(values), id);
  } else if (const auto* del = std::get_if<DeleteSpanWithId>(&op)) {
    const std::int64_t pos = del->span.pos, n = del->span.signed_len;
    // A negative length runs backwards from `pos` and includes it: position 5 with length -3
    // removes [3, 6), that is items 3, 4 and 5. A length of zero removes nothing.
    if (n > 0) delete_range(static_cast<std::size_t>(pos), static_cast<std::size_t>(pos + n), &deleted);
    else if (n < 0) delete_range(static_cast<std::size_t>(pos + n + 1), static_cast<std::size_t>(pos + 1), &deleted);
  } else {
    fault("a list op other than insert or delete on a list");
  }
  return deleted;
}

void ListState::encode_snapshot(std::vector<std::uint8_t>& out) const {
  write_compact_value_list(out, values());
  // The register fills up while the items are walked, so the peer table can be written only after
  // the walk, though it stands before the id columns in the output.
  PeerRegister peers;
  std::vector<std::uint64_t> peer_idx;
  std::vector<std::int32_t> counters, offsets;
  for_each([&](const ListItem& e) {
    peer_idx.push_back(peers.index_of(e.id.peer));
    counters.push_back(e.id.counter);
    // Subtracting as unsigned and then casting gives a signed offset: lamport 5 with counter 7 is
    // stored as -2. Values of one batch share the same offset, since both numbers rise together,
    // and that repeats well in a run-length column.
    offsets.push_back(static_cast<std::int32_t>(e.id.lamport - static_cast<std::uint32_t>(e.id.counter)));
  });
  write_peer_table(out, peers.peers());
  const auto table = write_column_table({delta_rle_column<std::uint64_t>(peer_idx), delta_rle_column<std::int32_t>(counters),
                                         delta_rle_column<std::int32_t>(offsets)},
                                        true);
  out.insert(out.end(), table.begin(), table.end());
}

Result<ListState> ListState::decode_snapshot(ContainerIdx idx, const VornValue& value, std::span<const std::uint8_t> bytes) {
  // `bytes` begins at the peer table. The value list that `encode_snapshot` writes ahead of it
  // arrives already decoded, as `value`.
  ByteCursor c(bytes);
  auto peers = read_peer_table(c, kListContext);
  if (!peers) return fail(peers.error());
  auto columns = read_column_table(c.rest(), 3, true);
  if (!columns) return state_error(kListContext, "invalid id table: " + columns.error().to_string());
  if (!value.is(VornValue::Kind::List)) return state_error(kListContext, "state value is not a list");
  const auto& values = value.as_list();

  struct Row {
    std::uint64_t peer_idx;
    std::int32_t counter, offset;
  };
  std::vector<Row> rows;
  DeltaRleDecoder<std::uint64_t> peer_col((*columns)[0]);
  DeltaRleDecoder<std::int32_t> counter_col((*columns)[1]);
  DeltaRleDecoder<std::int32_t> offset_col((*columns)[2]);
  // One row more than there are values is enough to know the lengths differ; a short column
  // can announce a billion equal rows.
  while (rows.size() <= values.size()) {
    auto row = next_row(peer_col, counter_col, offset_col);
    if (!row) return state_error(kListContext, "invalid id table: " + row.error().to_string());
    // A row has two layers: an error was handled above, and an empty result means the columns have
    // ended.
    if (!*row) break;
    const auto [p, k, o] = **row;
    rows.push_back({p, k, o});
  }
  // Catches both directions: too few rows, and the one extra row the loop may read, such as a
  // fourth for three values.
  if (rows.size() != values.size()) return state_error(kListContext, "id/value length mismatch");

  std::vector<ListItem> items;
  items.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The peer index and the lamport come from the input, so either can be refused. The tree is
    // built only after the last row has passed.
    auto peer = peer_at(kListContext, *peers, rows[i].peer_idx);
    if (!peer) return fail(peer.error());
    auto lamport = checked_lamport(kListContext, rows[i].counter, rows[i].offset);
    if (!lamport) return fail(lamport.error());
    items.push_back(ListItem{{}, values[i], IdFull{*peer, *lamport, rows[i].counter}});
  }
  ListState state(idx);
  state.tree_ = ListStateTree::from_elems(std::move(items));
  return state;
}

}  // namespace vorn
