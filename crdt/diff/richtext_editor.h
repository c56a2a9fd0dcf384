// A `UnicodeTextEditor` over a bare rich-text state: what a replacement edits when no document
// stands around the text. Typed text takes the next ids of one peer, one counter and lamport per
// scalar value.
#pragma once

#include <cstdint>
#include <string_view>

#include "crdt/arena/str_arena.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/diff/text_replace.h"

namespace vorn {

class RichtextEditor final : public UnicodeTextEditor {
 public:
  RichtextEditor(RichtextState& state, StrArena& arena, PeerID peer) : state_(state), arena_(arena), peer_(peer) {}
  Status insert(std::uint64_t pos, std::string_view text) override;
  Status remove(std::uint64_t pos, std::uint64_t len) override;

 private:
  RichtextState& state_;
  StrArena& arena_;
  PeerID peer_;
  Counter next_ = 0;
};

}  // namespace vorn
