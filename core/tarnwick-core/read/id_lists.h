// Sets of ids handed to SQL as bound parameters: "?" lists, cut into chunks of a few fixed sizes
// so that each statement is prepared once per size and its text never holds an id. And the
// schemas a statement that names one file's table directly reads: main, and locked when the
// locked file is attached (their rows together are what the joined views give).
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// Up to this many ids, `for_each_id_group` hands them over one at a time.
inline constexpr size_t kOneByOneIds = 64;

// As `for_each_id_chunk`, except that a list of at most `kOneByOneIds` ids is walked one id at a
// time, each id once however often the list holds it: chunks of size 1, in the list's order. A
// fresh process reads a page of a few dozen entries once, and the statement of one id is small to
// prepare where a statement of a 64-id list (over both files' tables) costs far more to prepare
// than the steps of the one-id statement for each id. A caller whose statement gives each row
// once per chunk then sees each row once, as an IN list gives it.
template <class F>
Result<void> for_each_id_group(std::span<const std::string_view> ids, std::span<const Param> extra, F&& each) {
  if (ids.size() > kOneByOneIds) return for_each_id_chunk(ids, extra, std::forward<F>(each));
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (std::find(ids.begin(), it, *it) != it) continue;  // given before
    IdChunk chunk;
    chunk.size = 1;
    chunk.params.reserve(1 + extra.size());
    chunk.params.emplace_back(*it);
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
