// Small computations that other parts of the engine lean on: stored vectors as numbers, ranked
// results, the lines that describe a data-folder move, and the context bytes of an item in the
// end-to-end seals. All are pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core {

// A vector blob as consecutive little-endian 32-bit floats; a remainder of fewer than 4 bytes
// is ignored.
std::vector<float> blob_to_floats(std::span<const uint8_t> blob);

// The i-th result is a copy of candidates[order[positions[i]]]. Positions come from the same
// ranking as `order`, so they are in range.
template <class T>
std::vector<T> gather_ranked(std::span<const T> candidates, std::span<const size_t> order,
                             std::span<const size_t> positions) {
  std::vector<T> out;
  out.reserve(positions.size());
  for (size_t p : positions) out.push_back(candidates[order[p]]);
  return out;
}

// One line of a data-folder move: "the backups (3 files, 1.5 MB)", "the photo store (…)", or
// "2 other files (…)".
std::string relocation_item_text(std::string_view name, uint64_t files, uint64_t bytes);

// The context of an item in an end-to-end seal's associated data: the id's byte length as a
// 4-byte big-endian number, then its bytes.
std::vector<uint8_t> e2e_item_context(std::string_view id);

}  // namespace tw::core
