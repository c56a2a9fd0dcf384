// Small histories for the op-log tests: typed text changes and readers of exported block streams.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "crdt/change/block_body.h"
#include "crdt/common/leb128.h"
#include "crdt/oplog/op_log.h"

namespace vorn::test_history {

inline ContainerIdx text_in(const SharedArena& arena) {
  return *arena.register_container(ContainerID::root("text", {ContainerKind::Text}));
}

// One ASCII text insert of `text` at position 0 of the root text "text".
inline Change typed(const SharedArena& arena, ID id, Lamport lamport, Frontiers deps, std::string_view text,
                    std::int64_t timestamp = 0) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  c.timestamp = timestamp;
  const StrAlloc a = *arena.append_text(text);
  c.ops.push_back(
      {id.counter, text_in(arena), ListOpContent{ListInsertText{a.slice, static_cast<std::uint32_t>(text.size()), 0}}});
  return c;
}

// Continues `peer`'s history in `log` with `text`, depending on the log's heads.
inline void type_into(OpLog& log, PeerID peer, std::string_view text, std::int64_t timestamp = 0) {
  const ID id = log.next_id(peer);
  Lamport lamport = 0;
  for (const auto& [p, end] : log.dag().vv().entries()) {
    if (auto l = log.lamport_of_id(ID{p, end - 1})) lamport = std::max(lamport, *l + 1);
  }
  log.insert_new_change(typed(log.arena(), id, lamport, log.dag().frontiers(), text, timestamp), false);
}

// The changes of each block of a length-led block stream, decoded into `arena`.
inline std::vector<std::vector<Change>> read_block_stream(std::span<const std::uint8_t> stream, const SharedArena& arena) {
  std::vector<std::vector<Change>> blocks;
  ByteCursor cursor(stream);
  while (!cursor.empty()) {
    const Leb128Read len = read_uleb(cursor);
    EXPECT_TRUE(len.ok() && len.value <= cursor.remaining());
    if (!len.ok() || len.value > cursor.remaining()) break;
    auto changes = decode_block(cursor.rest().first(len.value), arena);
    EXPECT_TRUE(changes.has_value()) << changes.error().debug_text();
    if (changes) blocks.push_back(std::move(*changes));
    cursor.p += len.value;
  }
  return blocks;
}

}  // namespace vorn::test_history
