// Reads arbitrary bytes as the stored state of a list, a movable list, a map and a tree (the
// first byte picks the kind). Every input ends in a state or a decode error, and a state that
// was read writes bytes that read back to an equal state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crdt/encoding/compact_value.h"
#include "crdt/state/list_state.h"
#include "crdt/state/map_state.h"
#include "crdt/state/movable_list_state.h"
#include "crdt/state/tree_state.h"

namespace {

using namespace vorn;

// The value comes first in the stored bytes, as the container store reads it.
template <class State>
void check_list_like(std::span<const std::uint8_t> bytes, bool map) {
  auto value = decode_list_value(bytes, map);
  if (!value) return;
  const ContainerIdx idx{7};
  auto state = State::decode_snapshot(idx, value->first, value->second);
  if (!state) return;
  std::vector<std::uint8_t> out;
  state->encode_snapshot(out);
  auto again = decode_list_value(out, map);
  if (!again) std::abort();
  auto back = State::decode_snapshot(idx, again->first, again->second);
  if (!back || !(*back == *state)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: check_list_like<ListState>(bytes, false); break;
    case 1: check_list_like<MovableListState>(bytes, false); break;
    case 2: check_list_like<MapState>(bytes, true); break;
    default:
      if (auto tree = TreeState::decode_snapshot(ContainerIdx{3u << 27}, 1, bytes)) {
        std::vector<std::uint8_t> out;
        tree->encode_snapshot(out);
        auto back = TreeState::decode_snapshot(ContainerIdx{3u << 27}, 1, out);
        if (!back || !(*back == *tree)) std::abort();
      }
  }
  return 0;
}
