// Writing and reading the body of a change block: the container, key and position tables, the
// op rows, the deletion starts and the values stream.
#include "crdt/change/block_body.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "crdt/columnar/record_frame.h"
#include "crdt/columnar/wire.h"
#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"
#include "crdt/encoding/container_table.h"
#include "crdt/encoding/op_rows.h"
#include "crdt/encoding/op_value.h"
#include "crdt/encoding/position_arena.h"
#include "crdt/op/child_registration.h"

namespace vorn {

namespace {

// Integral counter steps up to 2^27 - 1 in magnitude are written as integers, the rest as floats.
constexpr double kCounterIntLimit = 134217727.0;
constexpr PeerID kDeletedRootPeer = 0xFFFFFFFFFFFFFFFFull;
constexpr Counter kDeletedRootCounter = 0x7FFFFFFF;


std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

ContainerKind kind_of(ContainerIdx idx) { return idx.container_type().kind; }

struct BodyWriter {
  explicit BodyWriter(const SharedArena& a) : arena(a) {}

  const SharedArena& arena;
  PeerRegister peers;
  KeyRegister keys;
  std::vector<ContainerID> containers;
  std::unordered_map<std::uint32_t, std::uint32_t> container_index;  // by arena index
  // The block's tree positions, sorted and unique: a position's index is its place here.
  std::span<const std::vector<std::uint8_t>> positions;
  OpRowWriter ops;
  DeleteStartRowWriter deletes;
  std::vector<std::uint8_t> values;

  // Runs of operations on one container are the rule: the last answer is kept.
  std::uint32_t last_raw = 0;
  std::uint32_t last_index = UINT32_MAX;
  ContainerKind last_kind = ContainerKind::Unknown;

  std::uint32_t container_of(ContainerIdx idx) {
    if (last_index != UINT32_MAX && idx.raw == last_raw) return last_index;
    last_raw = idx.raw;
    last_index = index_in_table(idx);
    last_kind = kind_of(idx);
    return last_index;
  }

  std::uint32_t index_in_table(ContainerIdx idx) {
    auto [it, fresh] = container_index.try_emplace(idx.raw, static_cast<std::uint32_t>(containers.size()));
    if (fresh) {
      auto id = arena.idx_to_id(idx);
      if (!id) fault("an operation names a container the arena does not hold: " + idx.debug_text());
      containers.push_back(std::move(*id));
    }
    return it->second;
  }

  std::int32_t to_i32(std::int64_t v, const char* what) {
    if (v < INT32_MIN || v > INT32_MAX) fault(std::string(what) + " does not fit 32 bits");
    return static_cast<std::int32_t>(v);
  }

  void write(const ChangeOp& op) {
    const std::uint32_t container = container_of(op.container);
    const ContainerKind kind = last_kind;
    // Typed text, the bulk of most blocks, goes straight to the values stream as a Str value.
    if (const auto* list = std::get_if<ListOpContent>(&op.content)) {
      if (const auto* text = std::get_if<ListInsertText>(list)) {
        const std::int32_t prop = to_i32(text->pos, "text position");
        write_bytes_with_length(values, text->slice.bytes());
        ops.push({container, prop, value_type_byte({ValueKind::Str, 0}), static_cast<std::uint32_t>(op.atom_len())});
        return;
      }
    }
    std::int32_t prop = 0;
    EncodedValue value = UnitKind{ValueKind::Null};
    std::vector<std::uint8_t> raw;  // a kept value of an unknown kind, written back as it came
    std::optional<std::uint8_t> raw_type;
    if (const auto* list = std::get_if<ListOpContent>(&op.content)) {
      if (const auto* ins = std::get_if<ListInsert>(list)) {
        check(kind == ContainerKind::List || kind == ContainerKind::MovableList,
              "list insert into a non-list container");
        prop = to_i32(static_cast<std::int64_t>(ins->pos), "insert position");
        VornValue::List items;
        if (ins->slice.inline_value) {
          items.push_back(*ins->slice.inline_value);
        } else {
          items.assign(ins->slice.values->begin() + ins->slice.start, ins->slice.values->begin() + ins->slice.end);
        }
        value = VornValue::list_from_vec(std::move(items));
      } else if (const auto* del = std::get_if<DeleteSpanWithId>(list)) {
        prop = to_i32(del->span.pos, "delete position");
        value = UnitKind{ValueKind::DeleteSeq};
        deletes.push({peers.index_of(del->id_start.peer), del->id_start.counter, del->span.signed_len});
      } else if (const auto* mv = std::get_if<ListMoveOp>(list)) {
        prop = to_i32(mv->to, "move target");
        value = ListMove{mv->from, peers.index_of(mv->elem_id.peer), mv->elem_id.lamport};
      } else if (const auto* set = std::get_if<ListSetOp>(list)) {
        value = ListSet{peers.index_of(set->elem_id.peer), set->elem_id.lamport, set->value};
      } else if (const auto* style = std::get_if<StyleStart>(list)) {
        prop = to_i32(style->start, "style start");
        value = MarkStart{style->end - style->start, style->key, style->value, style->info.data};
      }
    } else if (const auto* map = std::get_if<MapSet>(&op.content)) {
      check(kind == ContainerKind::Map, "map operation on a non-map container");
      prop = to_i32(static_cast<std::int64_t>(keys.index_of(map->key)), "key index");
      if (map->value)
        value = *map->value;
      else
        value = UnitKind{ValueKind::DeleteOnce};
    } else if (const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&op.content)) {
      check(kind == ContainerKind::Tree, "tree operation on a non-tree container");
      const TreeOp& t = **tree;
      RawTreeMove m;
      m.subject_peer_idx = peers.index_of(t.target.peer);
      m.subject_cnt = t.target.counter;
      if (t.kind == TreeOp::Kind::Delete) {
        m.parent_peer_idx = peers.index_of(kDeletedRootPeer);
        m.parent_cnt = kDeletedRootCounter;
      } else {
        m.is_parent_null = !t.parent;
        if (t.parent) {
          m.parent_peer_idx = peers.index_of(t.parent->peer);
          m.parent_cnt = t.parent->counter;
        }
        const auto at = std::lower_bound(positions.begin(), positions.end(), t.position);
        check(at != positions.end() && *at == t.position, "tree position missing from the block's table");
        m.position_idx = static_cast<std::uint64_t>(at - positions.begin());
      }
      value = m;
    } else {
      const auto& future = std::get<FutureOp>(op.content);
      if (future.counter) {
        const double v = *future.counter;
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) <= kCounterIntLimit)
          value = static_cast<std::int64_t>(v);
        else
          value = v;
      } else {
        prop = future.prop;
        check(!future.value.empty(), "an unknown operation without its value kind");
        raw_type = future.value.front();
        raw.assign(future.value.begin() + 1, future.value.end());
      }
    }
    std::uint8_t type_byte;
    if (raw_type) {
      type_byte = *raw_type;
      values.insert(values.end(), raw.begin(), raw.end());
    } else {
      type_byte = value_type_byte(write_op_value(values, value, keys).type);
    }
    ops.push({container, prop, type_byte, static_cast<std::uint32_t>(op.atom_len())});
  }
};

}  // namespace

Result<std::vector<InternalString>> decode_keys(std::span<const std::uint8_t> bytes) {
  std::vector<InternalString> keys;
  if (auto read = decode_keys_into(bytes, keys); !read) return fail(std::move(read.error()));
  return keys;
}

Status decode_keys_into(std::span<const std::uint8_t> bytes, std::vector<InternalString>& keys) {
  // A kept list mostly holds this table already, the previous block's: a key equal to the one it
  // holds at its place stays, without a new look-up of its text, and needs no UTF-8 check, since
  // the key it equals passed one.
  std::size_t n = 0;
  ByteCursor c(bytes);
  while (!c.empty()) {
    const Leb128Read len = read_uleb(c);
    if (!len.ok() || len.value > c.remaining()) return fail(corruption_error());
    const std::span<const std::uint8_t> text(c.p, len.value);
    const std::string_view key(reinterpret_cast<const char*>(text.data()), text.size());
    if (n == keys.size()) {
      if (!is_valid_utf8(text)) return fail(corruption_error());
      keys.emplace_back(key);
    } else if (keys[n].as_str() != key) {
      if (!is_valid_utf8(text)) return fail(corruption_error());
      keys[n] = InternalString(key);
    }
    ++n;
    c.p += len.value;
  }
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(n), keys.end());
  return {};
}

std::vector<std::uint8_t> encode_block(std::span<const Change> changes, const SharedArena& arena) {
  check(!changes.empty(), "Empty block");
  BodyWriter w(arena);
  w.peers.index_of(changes.front().id.peer);

  std::set<std::vector<std::uint8_t>> sorted_positions;
  for (const Change& c : changes) {
    for (const ChangeOp& op : c.ops) {
      if (const auto* t = std::get_if<std::shared_ptr<const TreeOp>>(&op.content)) {
#if !defined(__clang__) && __GNUC__ == 12
        // GCC 12's false positive: it gives the byte comparison of two vectors an impossible length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
        if ((*t)->kind != TreeOp::Kind::Delete) sorted_positions.insert((*t)->position);
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
      }
    }
  }
  std::vector<std::vector<std::uint8_t>> position_list(sorted_positions.begin(), sorted_positions.end());
  w.positions = position_list;

  for (const Change& c : changes) {
    for (const ChangeOp& op : c.ops) w.write(op);
  }

  const auto records = encode_container_ids(w.containers, w.peers, w.keys);
  const std::vector<std::uint8_t> cids = write_container_table(records);
  std::vector<std::uint8_t> keys;
  for (const InternalString& k : w.keys.keys()) write_bytes_with_length(keys, k.as_str());
  // A block without tree positions leaves the section empty.
  const std::vector<std::uint8_t> positions =
      position_list.empty() ? std::vector<std::uint8_t>{} : encode_position_arena(position_list);
  const std::vector<std::uint8_t> ops = w.ops.finish();
  const std::vector<std::uint8_t> deletes = w.deletes.finish();

  auto sections = encode_block_header(changes, w.peers);
  if (!sections) fault("change block header: " + sections.error().debug_text());

  const Change& first = changes.front();
  const Change& last = changes.back();
  const Counter last_len = last.content_len();
  EncodedBlock b;
  b.counter_start = static_cast<std::uint32_t>(first.id.counter);
  b.counter_len = static_cast<std::uint32_t>(last.id.counter + last_len - first.id.counter);
  b.lamport_start = first.lamport;
  b.lamport_len = last.lamport + static_cast<std::uint32_t>(last_len) - first.lamport;
  b.n_changes = static_cast<std::uint32_t>(changes.size());
  b.header = sections->header;
  b.change_meta = sections->change_meta;
  b.cids = cids;
  b.keys = keys;
  b.positions = positions;
  b.ops = ops;
  b.delete_id_starts = deletes;
  b.values = w.values;
  return write_encoded_block(b);
}

namespace {

struct BodyTables {
  std::span<const PeerID> peers;
  std::span<const InternalString> keys;
  std::vector<std::vector<std::uint8_t>> positions;
};

Result<PeerID> peer_at(const BodyTables& t, std::uint64_t i) {
  if (i >= t.peers.size()) return fail(corruption_error());
  return t.peers[i];
}

// Whether a text value's UTF-8 bytes, already checked, fit their row: as many characters as the
// row has atoms.
bool text_fits_row(std::span<const std::uint8_t> bytes, const OpRow& row) {
  return row.property >= 0 &&
         count_lead_bytes({reinterpret_cast<const char*>(bytes.data()), bytes.size()}) == row.atom_len;
}

// Whether bytes straight from the values stream are UTF-8 that fits its row, judged and counted
// in one pass.
bool utf8_text_fits_row(std::span<const std::uint8_t> bytes, const OpRow& row) {
  if (row.property < 0) return false;
  const auto lengths = checked_utf8_lengths(bytes);
  return lengths && lengths->chars == row.atom_len;
}

// Whether no byte has its high bit set. The bytes' high bits are gathered without a branch per
// byte (the compiler widens such a loop), since text that passes is read to its end anyway.
inline bool all_ascii(std::span<const std::uint8_t> bytes) {
  std::uint8_t high = 0;
  for (const std::uint8_t b : bytes) high |= b;
  return high < 0x80;
}

// The same answer. Typed text is mostly ASCII, each byte a whole character: that needs no UTF-8
// reading, and is judged here, small enough to sit in the decoder's loop.
inline bool checked_text_fits_row(std::span<const std::uint8_t> bytes, const OpRow& row) {
  if (bytes.size() == row.atom_len && row.property >= 0 && all_ascii(bytes)) return true;
  return utf8_text_fits_row(bytes, row);
}

// The insert of a text value that fits its row, its bytes appended to the block's text.
OpContent text_insert(std::span<const std::uint8_t> bytes, const OpRow& row, AppendOnlyBytes& text) {
  return OpContent(std::in_place_type<ListOpContent>, std::in_place_type<ListInsertText>, text.push(bytes), row.atom_len,
                   static_cast<std::uint32_t>(row.property));
}

// A deletion in a text or list: its row with the next row of the deletion starts, into `out`;
// false when they do not fit together (the block is corrupt). `scratch` takes a column's error,
// which the caller reports as corruption whatever it says. Kept inside the decoder's loop: left to
// itself the compiler moves it out of that large loop, and a call per deletion costs more than
// the read.
[[gnu::always_inline]] inline bool read_sequence_delete(const OpRow& row, DeleteStartRowReader& deletes,
                                                        const BodyTables& t, ColumnarError& scratch,
                                                        DeleteSpanWithId& out) {
  DeleteStartRow d;
  if (deletes.next_row(d, scratch) != ColStep::Value) return false;
  if (d.peer_idx >= t.peers.size()) return false;
  const DeleteSpan span{row.property, d.len};
  if (span.signed_len == 0 || span.len() != row.atom_len) return false;
  out = DeleteSpanWithId{{t.peers[d.peer_idx], d.counter}, span};
  return true;
}

// As `read_sequence_delete`, for the general path.
Result<DeleteSpanWithId> sequence_delete(const OpRow& row, DeleteStartRowReader& deletes, const BodyTables& t) {
  ColumnarError delete_error;
  DeleteSpanWithId del;
  if (!read_sequence_delete(row, deletes, t, delete_error, del)) return fail(corruption_error());
  return del;
}

// The content of one op from its row and value, or corruption when they do not fit together.
// `list_values` is made by the first list insertion of the block.
Result<OpContent> decode_content(ContainerKind kind, const OpRow& row, EncodedValue value, ID op_id,
                                 DeleteStartRowReader& deletes, const BodyTables& t,
                                 std::shared_ptr<std::vector<VornValue>>& list_values, AppendOnlyBytes& text,
                                 std::span<const std::uint8_t> raw_value) {
  const std::int32_t prop = row.property;
  const bool sequence = kind == ContainerKind::List || kind == ContainerKind::MovableList;
  if (kind == ContainerKind::Unknown) {
    // An operation of a kind this engine does not know occupies one counter; a longer row would
    // leave counters that no operation holds, and the history could not be written back.
    if (row.atom_len != 1) return fail(corruption_error());
    FutureOp f;
    f.prop = prop;
    f.value.push_back(row.value_kind);
    f.value.insert(f.value.end(), raw_value.begin(), raw_value.end());
    return OpContent(std::move(f));
  }
  if (const auto* s = std::get_if<StrValue>(&value); s && kind == ContainerKind::Text) {
    if (!text_fits_row(text_bytes(s->text), row)) return fail(corruption_error());
    return text_insert(text_bytes(s->text), row, text);
  }
  if (auto* m = std::get_if<MarkStart>(&value); m && kind == ContainerKind::Text) {
    if (prop < 0 || row.atom_len != 1) return fail(corruption_error());
    const std::uint64_t end = std::uint64_t(std::uint32_t(prop)) + m->len;
    if (end > UINT32_MAX) return fail(corruption_error());
    return OpContent(ListOpContent(StyleStart{static_cast<std::uint32_t>(prop), static_cast<std::uint32_t>(end),
                                              std::move(m->key), std::move(m->value), TextStyleInfo{m->info}}));
  }
  if (const auto* u = std::get_if<UnitKind>(&value)) {
    if (u->kind == ValueKind::Null && kind == ContainerKind::Text) {
      if (row.atom_len != 1) return fail(corruption_error());
      return OpContent(ListOpContent(StyleEnd{}));
    }
    if (u->kind == ValueKind::DeleteSeq && (sequence || kind == ContainerKind::Text)) {
      auto del = sequence_delete(row, deletes, t);
      if (!del) return fail(del.error());
      return OpContent(ListOpContent(*del));
    }
    if (u->kind == ValueKind::DeleteOnce && kind == ContainerKind::Map) {
      if (prop < 0 || static_cast<std::size_t>(prop) >= t.keys.size() || row.atom_len != 1) return fail(corruption_error());
      return OpContent(MapSet{t.keys[static_cast<std::size_t>(prop)], std::nullopt});
    }
    return fail(corruption_error());
  }
  if (auto* v = std::get_if<VornValue>(&value)) {
    if (kind == ContainerKind::Map) {
      if (prop < 0 || static_cast<std::size_t>(prop) >= t.keys.size() || row.atom_len != 1) return fail(corruption_error());
      return OpContent(MapSet{t.keys[static_cast<std::size_t>(prop)], std::move(*v)});
    }
    if (!sequence || !v->is(VornValue::Kind::List) || prop < 0) return fail(corruption_error());
    const auto& items = v->as_list();
    if (items.size() != row.atom_len) return fail(corruption_error());
    if (!list_values) list_values = std::make_shared<std::vector<VornValue>>();
    if (list_values->size() + items.size() > UINT32_MAX) return fail(corruption_error());
    const auto start = static_cast<std::uint32_t>(list_values->size());
    list_values->insert(list_values->end(), items.begin(), items.end());
    return OpContent(ListOpContent(
        ListInsert{ListValueRun::range(list_values, start, static_cast<std::uint32_t>(list_values->size())),
                   static_cast<std::uint64_t>(prop)}));
  }
  if (const auto* mv = std::get_if<ListMove>(&value); mv && kind == ContainerKind::MovableList) {
    auto peer = peer_at(t, mv->from_idx);
    if (!peer) return fail(peer.error());
    if (prop < 0 || mv->from > UINT32_MAX || mv->lamport > UINT32_MAX || row.atom_len != 1) return fail(corruption_error());
    return OpContent(ListOpContent(ListMoveOp{static_cast<std::uint32_t>(mv->from),
                                              {*peer, static_cast<Lamport>(mv->lamport)},
                                              static_cast<std::uint32_t>(prop)}));
  }
  if (auto* set = std::get_if<ListSet>(&value); set && kind == ContainerKind::MovableList) {
    auto peer = peer_at(t, set->peer_idx);
    if (!peer) return fail(peer.error());
    if (row.atom_len != 1) return fail(corruption_error());
    return OpContent(ListOpContent(ListSetOp{{*peer, set->lamport}, std::move(set->value)}));
  }
  if (const auto* m = std::get_if<RawTreeMove>(&value); m && kind == ContainerKind::Tree) {
    if (row.atom_len != 1) return fail(corruption_error());
    auto target = peer_at(t, m->subject_peer_idx);
    if (!target) return fail(target.error());
    auto op = std::make_shared<TreeOp>();
    op->target = {*target, m->subject_cnt};
    if (!m->is_parent_null) {
      auto parent = peer_at(t, m->parent_peer_idx);
      if (!parent) return fail(parent.error());
      op->parent = TreeID{*parent, m->parent_cnt};
    }
    if (op->parent && op->parent->peer == kDeletedRootPeer && op->parent->counter == kDeletedRootCounter) {
      op->kind = TreeOp::Kind::Delete;
      op->parent.reset();
      return OpContent(std::shared_ptr<const TreeOp>(std::move(op)));
    }
    if (m->position_idx >= t.positions.size()) return fail(corruption_error());
    op->position = t.positions[m->position_idx];
    op->kind = (op->target.peer == op_id.peer && op->target.counter == op_id.counter) ? TreeOp::Kind::Create
                                                                                      : TreeOp::Kind::Move;
    return OpContent(std::shared_ptr<const TreeOp>(std::move(op)));
  }
  if (kind == ContainerKind::Counter && row.atom_len == 1) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      FutureOp f;
      f.counter = static_cast<double>(*i);
      return OpContent(std::move(f));
    }
    if (const auto* d = std::get_if<double>(&value)) {
      FutureOp f;
      f.counter = *d;
      return OpContent(std::move(f));
    }
  }
  return fail(corruption_error());
}

}  // namespace

Result<std::vector<Change>> decode_block(std::span<const std::uint8_t> bytes, const SharedArena& arena,
                                         CreatedChildren children) {
  auto block = read_encoded_block(bytes);
  if (!block) return fail(block.error());
  auto header = decode_block_header(*block);
  if (!header) return fail(header.error());
  return decode_block_with_header(*block, std::move(*header), arena, children);
}

Result<std::vector<Change>> decode_block_with_header(const EncodedBlock& block, ChangeBlockHeader header,
                                                     const SharedArena& arena, CreatedChildren children) {
  std::vector<Change> changes;
  if (auto appended = append_block_with_header(block, std::move(header), arena, children, changes); !appended) {
    return fail(appended.error());
  }
  return changes;
}

namespace {

// Whether the kept container read from `c` is the one record `r` names with the block's tables:
// the same record, naming the same peer or the same root name.
bool names_kept_container(const BlockDecodeRoom::ContainerSource& c, const EncodedContainer& r, const BodyTables& t) {
  if (!(c.record == r)) return false;
  if (r.root) {
    const auto index = static_cast<std::uint32_t>(r.counter_or_name_index);
    return index < t.keys.size() && t.keys[index].as_str() == c.name.as_str();
  }
  return r.peer_index < t.peers.size() && t.peers[r.peer_index] == c.peer;
}

// The block's containers from its records into `room.containers`, each registered in `arena`
// unless the kept container at its place is the one it names. A container left by a refusal is
// whole: the one it was before, or the one its record names.
Status keep_containers(BlockDecodeRoom& room, const SharedArena& arena, const BodyTables& t) {
  std::vector<BlockDecodeRoom::Container>& containers = room.containers;
  std::vector<BlockDecodeRoom::ContainerSource>& sources = room.container_sources;
  if (!room.containers_arena || !room.containers_arena->same_arena(arena)) {
    containers.clear();
    sources.clear();
    room.containers_arena = arena;
  }
  const std::vector<EncodedContainer>& records = room.container_records;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const EncodedContainer& r = records[i];
    if (i < containers.size() && names_kept_container(sources[i], r, t)) continue;
    auto id = decode_container_id(r, t.peers, t.keys);
    if (!id) return fail(id.error());
    auto idx = arena.register_container(*id);
    if (!idx) return fail(idx.error());
    BlockDecodeRoom::ContainerSource source{r, id->is_root ? PeerID{0} : id->peer,
                                            id->is_root ? std::move(id->name) : InternalString()};
    if (i < containers.size()) {
      containers[i] = {*idx, kind_of(*idx)};
      sources[i] = std::move(source);
    } else {
      containers.push_back({*idx, kind_of(*idx)});
      sources.push_back(std::move(source));
    }
  }
  containers.resize(records.size());
  sources.resize(records.size());
  return {};
}

// The work of `append_block_in_room`, which takes back what a failure leaves in `changes`.
Status append_block_changes(const EncodedBlock& block, BlockDecodeRoom& room, const SharedArena& arena,
                            CreatedChildren children, std::vector<Change>& changes) {
  ChangeBlockHeader& header = room.header;
  if (auto meta = read_change_meta_into(block.change_meta, header.change_count, room.meta); !meta) {
    return fail(meta.error());
  }
  const ChangeMetaColumns& meta = room.meta;
  BodyTables t;
  t.peers = header.peers;
  if (auto keys = decode_keys_into(block.keys, room.keys); !keys) return fail(keys.error());
  t.keys = room.keys;
  // Most blocks hold no tree position and leave the section empty: nothing to read then.
  if (!block.positions.empty()) {
    auto position_rows = decode_position_arena(block.positions);
    if (!position_rows) return fail(position_rows.error());
    auto positions = expand_position_arena(*position_rows);
    if (!positions) return fail(positions.error());
    t.positions = std::move(*positions);
  }
  if (auto records = read_container_table_into(block.cids, room.container_records); !records) {
    return fail(records.error());
  }
  if (auto kept = keep_containers(room, arena, t); !kept) return kept;
  const std::vector<BlockDecodeRoom::Container>& containers = room.containers;
  auto rows = OpRowReader::open(block.ops);
  if (!rows) return fail(corruption_error());
  auto deletes = DeleteStartRowReader::open(block.delete_id_starts);
  if (!deletes) return fail(corruption_error());

  // Made by the block's first list insertion, if it has one.
  std::shared_ptr<std::vector<VornValue>> list_values;
  // The text of the block cannot be longer than its values section.
  AppendOnlyBytes text = AppendOnlyBytes::with_capacity(block.values.size());
  ByteCursor values(block.values);
  const PeerID peer = header.peer;

  // Room for the block's changes, so that a reference to the change being filled stays valid;
  // a list that gathers many blocks still grows by doubling.
  const std::size_t first_change = changes.size();
  if (changes.capacity() - first_change < header.change_count) {
    changes.reserve(std::max<std::size_t>(first_change + header.change_count, 2 * changes.capacity()));
  }
  std::size_t message_at = 0;
  std::vector<OpRow>& change_rows = room.change_rows;
  // A column's error ends the decoding as corruption, whatever it says: one scratch serves every read.
  ColumnarError column_error;
  DeleteSpanWithId del;
  // Each change is filled whole, its operations included, while its record is at hand.
  for (std::uint32_t i = 0; i < header.change_count; ++i) {
    Change& c = changes.emplace_back();
    c.id = {peer, header.counters[i]};
    c.lamport = header.lamports[i];
    c.deps = std::move(header.deps[i]);
    c.timestamp = meta.timestamps[i];
    if (const std::string_view msg = meta.message(i, message_at); !msg.empty()) {
      c.commit_msg = std::make_shared<const std::string>(msg);
    }
    // The change's rows first, so that its operations are placed once in a list of their size.
    // The header has checked that the change's length is not negative.
    const auto len = static_cast<std::uint32_t>(header.counters[i + 1] - c.id.counter);
    if (!rows->read_rows_filling(len, containers.size(), change_rows, column_error)) return fail(corruption_error());
    // A change of one operation keeps it in place, with nothing to reserve.
    if (change_rows.size() > 1) c.ops.reserve(change_rows.size());
    Counter counter = c.id.counter;
    for (const OpRow& r : change_rows) {
      const ContainerIdx container = containers[r.container_index].idx;
      const ContainerKind kind = containers[r.container_index].kind;
      const ValueType type = value_type_from_byte(r.value_kind);
      // Typed text, the bulk of most blocks, is read straight from the values stream.
      if (type.kind == ValueKind::Str && kind == ContainerKind::Text) {
        const Leb128Read len = read_uleb(values);
        if (!len.ok() || len.value > values.remaining()) return fail(corruption_error());
        const std::span<const std::uint8_t> bytes(values.p, static_cast<std::size_t>(len.value));
        values.p += len.value;
        if (!checked_text_fits_row(bytes, r)) return fail(corruption_error());
        c.ops.emplace_back(counter, container, MadeContent{[&] { return text_insert(bytes, r, text); }});
        counter += static_cast<Counter>(r.atom_len);
        continue;
      }
      // So are deletions in texts and lists, which read nothing from the values stream.
      if (type.kind == ValueKind::DeleteSeq &&
          (kind == ContainerKind::Text || kind == ContainerKind::List || kind == ContainerKind::MovableList)) {
        if (!read_sequence_delete(r, *deletes, t, column_error, del)) return fail(corruption_error());
        c.ops.emplace_back(counter, container, MadeContent{[&] {
                             return OpContent(std::in_place_type<ListOpContent>, std::in_place_type<DeleteSpanWithId>, del);
                           }});
        counter += static_cast<Counter>(r.atom_len);
        continue;
      }
      const std::uint8_t* value_start = values.p;
      auto value = read_op_value(type, values, t.keys, peer, counter);
      if (!value) return fail(value.error());
      const std::span<const std::uint8_t> raw(value_start, static_cast<std::size_t>(values.p - value_start));
      auto content = decode_content(kind, r, std::move(*value), {peer, counter}, *deletes, t, list_values, text, raw);
      if (!content) return fail(content.error());
      c.ops.emplace_back(counter, container, std::move(*content));
      counter += static_cast<Counter>(r.atom_len);
    }
  }
  // Rows, deletions or values left over belong to no change. Columns read to their last byte, as
  // a writer leaves them, hold none; others are read on to tell.
  OpRow extra;
  if (!rows->drained() && rows->next_row(extra, column_error) != ColStep::End) return fail(corruption_error());
  DeleteStartRow extra_delete;
  if (!deletes->drained() && deletes->next_row(extra_delete, column_error) != ColStep::End) {
    return fail(corruption_error());
  }
  if (!values.empty()) return fail(corruption_error());
  // Every list insertion of the block reads its values from this one shared run; it keeps no
  // room beyond them, since a loaded history holds many blocks for a long time.
  if (list_values) list_values->shrink_to_fit();
  if (children == CreatedChildren::Leave) return {};
  for (auto c = changes.begin() + static_cast<std::ptrdiff_t>(first_change); c != changes.end(); ++c) {
    for (const ChangeOp& op : c->ops) {
      if (auto linked = register_created_children(arena, op); !linked) return fail(linked.error());
    }
  }
  return {};
}

}  // namespace

Status append_block_in_room(const EncodedBlock& block, BlockDecodeRoom& room, const SharedArena& arena,
                            CreatedChildren children, std::vector<Change>& out) {
  const std::size_t held = out.size();
  auto appended = append_block_changes(block, room, arena, children, out);
  if (!appended) out.erase(out.begin() + static_cast<std::ptrdiff_t>(held), out.end());
  return appended;
}

Status append_block_with_header(const EncodedBlock& block, ChangeBlockHeader header, const SharedArena& arena,
                                CreatedChildren children, std::vector<Change>& out) {
  BlockDecodeRoom room;
  room.header = std::move(header);
  return append_block_in_room(block, room, arena, children, out);
}

}  // namespace vorn
