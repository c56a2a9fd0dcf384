// Builders shared by the container store tests: a store over a fresh arena, and containers of
// every kind filled with a little content through the edit path.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/arena/str_arena.h"
#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/op/change_op.h"
#include "crdt/state/container_store/container_store.h"

namespace vorn::store_testing {

// The cell is shared, so whoever holds it sees the same peer value. The default of 7 matches the
// peer in the container ids that the tests spell out by hand.
inline SharedPeer peer_cell(PeerID peer = 7) { return std::make_shared<std::atomic<PeerID>>(peer); }

struct StoreWorld {
  SharedArena arena;
  Configure config = Configure::new_default();
  SharedPeer peer = peer_cell();
  // Built from the three members above, so it has to stay declared after them: members are
  // initialised in declaration order.
  ContainerStore store{arena, config, peer};
  // Text states point into this arena's bytes.
  std::shared_ptr<StrArena> text = std::make_shared<StrArena>();
  // Source of both counter and lamport for the next edit. A test may move it forward to line edit
  // ids up with ids it has chosen itself.
  Counter next = 0;

  IdFull next_id() {
    const Counter c = next++;
    return IdFull{peer->load(), static_cast<Lamport>(c), c};
  }

  // A root container, registered and given its (empty or stored) wrapper.
  ContainerIdx root(const char* name, ContainerKind kind) { return root(name, ContainerType{kind}); }
  ContainerIdx root(const char* name, ContainerType type) {
    auto idx = store.get_or_create_wrapper(ContainerID::root(name, type));
    EXPECT_TRUE(idx.has_value());
    return *idx;
  }
  // A child container whose parent link the arena learns, as the document records it.
  ContainerIdx child(ContainerIdx parent, ContainerID id) {
    // Only the arena and the store learn of the child here. The parent's own value does not
    // mention it until the caller also writes a container value into the parent.
    auto idx = arena.register_container(id);
    EXPECT_TRUE(idx.has_value());
    arena.link_parent(*idx, parent);
    EXPECT_TRUE(store.get_or_create_wrapper(id).has_value());
    return *idx;
  }
  // Fetches through get_decoded_state(), so the container counts as changed and the next export
  // writes it. The branches follow how the variant holds each state: text by shared_ptr, counter
  // in place, the rest by unique_ptr. An `S` of the wrong kind makes std::get throw.
  template <class S>
  S& state(ContainerIdx idx) {
    auto st = store.get_decoded_state(idx);
    EXPECT_TRUE(st.has_value()) << st.error().to_string();
    if constexpr (std::is_same_v<S, RichtextState>) return *std::get<std::shared_ptr<RichtextState>>(**st);
    else if constexpr (std::is_same_v<S, CounterState>) return std::get<CounterState>(**st);
    else return *std::get<std::unique_ptr<S>>(**st);
  }

  void map_set(ContainerIdx idx, const std::string& key, std::optional<VornValue> v) {
    state<MapState>(idx).apply_local_op(MapSet{key, std::move(v)}, next_id());
  }
  void list_push(ContainerIdx idx, VornValue v) {
    auto& s = state<ListState>(idx);
    s.insert(s.len(), std::move(v), next_id());
  }
  void movable_push(ContainerIdx idx, VornValue v) {
    auto& s = state<MovableListState>(idx);
    const auto len = s.user_len();
    s.apply_local_op(ListInsert{ListValueRun::range(std::make_shared<std::vector<VornValue>>(
                                                        std::vector<VornValue>{std::move(v)}),
                                                    0, 1),
                                len},
                     next_id());
  }
  // Each Unicode scalar uses up one counter. Typing "hi" with `next` at 4 takes id 4 and leaves
  // `next` at 6; an empty string leaves it where it was.
  void type(ContainerIdx idx, std::string_view s) {
    auto& t = state<RichtextState>(idx);
    const auto len = t.len(PosType::Unicode);
    const IdFull id = next_id();
    next += static_cast<Counter>(count_unicode_len(s)) - 1;
    ASSERT_TRUE(t.insert_text(len, PosType::Unicode, s, *text, id).has_value());
  }
  // The edit's id comes from next_id() and is not tied to `node`; a caller who wants the two to
  // agree must set `next` first.
  void tree_node(ContainerIdx idx, TreeID node, std::optional<TreeID> parent = std::nullopt) {
    auto r = state<TreeState>(idx).apply_local_op(TreeOp{TreeOp::Kind::Create, node, parent, {0x80}}, next_id());
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }

  Bytes export_state() {
    auto b = store.export_state();
    EXPECT_TRUE(b.has_value()) << b.error().to_string();
    return b ? *b : Bytes();
  }
};

// A fresh store over a fresh arena that shares nothing with `from`.
struct Reader {
  // Indices belong to one arena, so an index from a StoreWorld means nothing here; translate
  // through the ContainerID.
  SharedArena arena;
  Configure config = Configure::new_default();
  ContainerStore store{arena, config, peer_cell(9)};

  // Registers the id in the arena only. No wrapper is made, so tests can call this freely while
  // counting loaded containers.
  ContainerIdx idx(const ContainerID& id) {
    auto r = arena.register_container(id);
    EXPECT_TRUE(r.has_value());
    return *r;
  }
};

// Takes ints so that literals need no casts; a value above 255 keeps only its low byte.
inline std::vector<std::uint8_t> bytes_of(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

}  // namespace vorn::store_testing
