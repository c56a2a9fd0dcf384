#include "crdt/state/list_state.h"

#include <string>

#include "crdt/columnar/record_frame.h"
#include "crdt/common/fault.h"
#include "crdt/encoding/compact_value.h"
#include "crdt/encoding/container_table.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

constexpr std::string_view kContext = "Decode list state failed";

}  // namespace

std::vector<VornValue> ListState::values() const {
  std::vector<VornValue> out;
  out.reserve(elems_.size());
  for (const auto& e : elems_) out.push_back(e.v);
  return out;
}

void ListState::insert(std::size_t pos, VornValue value, IdFull id) {
  check(pos <= elems_.size(), "list insert past the end");
  elems_.insert(elems_.begin() + static_cast<std::ptrdiff_t>(pos), ListElem{std::move(value), id});
}

void ListState::insert_batch(std::size_t pos, std::vector<VornValue> values, IdFull first) {
  check(pos <= elems_.size(), "list insert past the end");
  std::vector<ListElem> run;
  run.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    run.push_back({std::move(values[i]),
                   IdFull{first.peer, first.lamport + static_cast<Lamport>(i), first.counter + static_cast<Counter>(i)}});
  elems_.insert(elems_.begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(run.begin()),
                std::make_move_iterator(run.end()));
}

ListElem ListState::delete_at(std::size_t pos) {
  check(pos < elems_.size(), "list delete past the end");
  ListElem out = std::move(elems_[pos]);
  elems_.erase(elems_.begin() + static_cast<std::ptrdiff_t>(pos));
  return out;
}

void ListState::delete_range(std::size_t start, std::size_t end, std::vector<ContainerID>* deleted) {
  check(start <= end && end <= elems_.size(), "list delete range past the end");
  if (deleted)
    for (std::size_t i = start; i < end; ++i)
      if (elems_[i].v.is(VornValue::Kind::Container)) deleted->push_back(elems_[i].v.as_container());
  elems_.erase(elems_.begin() + static_cast<std::ptrdiff_t>(start), elems_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<std::size_t> ListState::get_child_index(const ContainerID& child) const {
  for (std::size_t i = 0; i < elems_.size(); ++i)
    if (elems_[i].v.is(VornValue::Kind::Container) && elems_[i].v.as_container() == child) return i;
  return std::nullopt;
}

Status ListState::check_diff(const ListDiff& diff) const {
  auto misfit = diff_reach_fault("list diff", elems_.size(), diff.items, [](const ListDiffItem& i) { return i.values.size(); });
  if (misfit) return located_error(std::move(*misfit));
  return {};
}

void ListState::apply_diff(ListDiff diff) {
  std::size_t index = 0;
  for (auto& item : diff.items) {
    switch (item.kind) {
      case ListDiffItem::Kind::Retain:
        index += static_cast<std::size_t>(item.len);
        break;
      case ListDiffItem::Kind::Insert: {
        const std::size_t n = item.values.size();
        insert_batch(index, std::move(item.values), item.id);
        index += n;
        break;
      }
      case ListDiffItem::Kind::Delete:
        delete_range(index, index + static_cast<std::size_t>(item.len), nullptr);
        break;
    }
  }
}

std::vector<ContainerID> ListState::apply_local_op(const ListOpContent& op, IdFull id) {
  std::vector<ContainerID> deleted;
  if (const auto* ins = std::get_if<ListInsert>(&op)) {
    std::vector<VornValue> values;
    if (ins->slice.inline_value) values.push_back(*ins->slice.inline_value);
    else values.assign(ins->slice.values->begin() + ins->slice.start, ins->slice.values->begin() + ins->slice.end);
    insert_batch(static_cast<std::size_t>(ins->pos), std::move(values), id);
  } else if (const auto* del = std::get_if<DeleteSpanWithId>(&op)) {
    const std::int64_t pos = del->span.pos, n = del->span.signed_len;
    if (n > 0) delete_range(static_cast<std::size_t>(pos), static_cast<std::size_t>(pos + n), &deleted);
    else if (n < 0) delete_range(static_cast<std::size_t>(pos + n + 1), static_cast<std::size_t>(pos + 1), &deleted);
  } else {
    fault("a list op other than insert or delete on a list");
  }
  return deleted;
}

void ListState::encode_snapshot(std::vector<std::uint8_t>& out) const {
  write_compact_value_list(out, values());
  PeerRegister peers;
  std::vector<std::uint64_t> peer_idx;
  std::vector<std::int32_t> counters, offsets;
  for (const auto& e : elems_) {
    peer_idx.push_back(peers.index_of(e.id.peer));
    counters.push_back(e.id.counter);
    offsets.push_back(static_cast<std::int32_t>(e.id.lamport - static_cast<std::uint32_t>(e.id.counter)));
  }
  write_peer_table(out, peers.peers());
  const auto table = write_column_table({delta_rle_column<std::uint64_t>(peer_idx), delta_rle_column<std::int32_t>(counters),
                                         delta_rle_column<std::int32_t>(offsets)},
                                        true);
  out.insert(out.end(), table.begin(), table.end());
}

Result<ListState> ListState::decode_snapshot(ContainerIdx idx, const VornValue& value, std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  auto peers = read_peer_table(c, kContext);
  if (!peers) return fail(peers.error());
  auto columns = read_column_table(c.rest(), 3, true);
  if (!columns) return state_error(kContext, "invalid id table: " + columns.error().to_string());
  if (!value.is(VornValue::Kind::List)) return state_error(kContext, "state value is not a list");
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
    if (!row) return state_error(kContext, "invalid id table: " + row.error().to_string());
    if (!*row) break;
    const auto [p, k, o] = **row;
    rows.push_back({p, k, o});
  }
  if (rows.size() != values.size()) return state_error(kContext, "id/value length mismatch");

  ListState state(idx);
  state.elems_.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto peer = peer_at(kContext, *peers, rows[i].peer_idx);
    if (!peer) return fail(peer.error());
    auto lamport = checked_lamport(kContext, rows[i].counter, rows[i].offset);
    if (!lamport) return fail(lamport.error());
    state.elems_.push_back({values[i], IdFull{*peer, *lamport, rows[i].counter}});
  }
  return state;
}

}  // namespace vorn
