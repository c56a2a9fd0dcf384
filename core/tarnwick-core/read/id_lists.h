// Sets of ids handed to SQL as bound parameters: "?" lists, cut into chunks of a few fixed sizes
// so that each statement is prepared once per size and its text never holds an id. And the
// schemas a statement that names one file's table directly reads: main, and locked when the
// locked file is attached (their rows together are what the joined views give).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The chunk sizes of an id list, smallest first; a chunk is padded up to one of them by
// repeating its last id, which an IN list reads as the one id it is.
inline constexpr std::array<size_t, 4> kIdChunkSizes = {1, 8, 64, 512};

// "?1, ?2, …, ?n" for the parameters `first` to `first + n - 1`.
std::string placeholders(size_t n, int first = 1);

// One chunk of a list: its padded size and the parameters to bind, ids first, then `extra`.
struct IdChunk {
  size_t size = 0;
  std::vector<Param> params;
};

// Calls `each(chunk)` for the consecutive chunks of `ids`, in order; an empty list gives none.
// The first failure ends the walk and is returned.
template <class F>
Result<void> for_each_id_chunk(std::span<const std::string_view> ids, std::span<const Param> extra, F&& each) {
  constexpr size_t kLargest = kIdChunkSizes.back();
  for (size_t at = 0; at < ids.size(); at += kLargest) {
    const size_t n = std::min(kLargest, ids.size() - at);
    IdChunk chunk;
    for (const size_t size : kIdChunkSizes) {
      if (size >= n) {
        chunk.size = size;
        break;
      }
    }
    chunk.params.reserve(chunk.size + extra.size());
    for (size_t i = 0; i < chunk.size; ++i) chunk.params.emplace_back(ids[at + std::min(i, n - 1)]);
    for (const Param& p : extra) chunk.params.push_back(p);
    if (Result<void> r = each(chunk); !r) return r;
  }
  return {};
}

// The views of ids that a chunk walk takes.
std::vector<std::string_view> id_views(std::span<const std::string> ids);

// "main", then "locked" when it is attached to `conn`.
std::vector<std::string_view> entry_schemas(const Connection& conn);

}  // namespace tw::core
