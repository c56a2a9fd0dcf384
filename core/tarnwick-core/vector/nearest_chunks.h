// The stored chunk vectors nearest to a query vector, as one excerpt per entry and property.
//
// The vectors are written by an indexer outside this program: `vec_item` rows name a chunk of a
// full-text row (its rowid, and the chunk's byte offset and length in the row's body) and the
// (model, hash) of its vector in `vec_store`, a BLOB of little-endian 32-bit floats. Chunks of
// plain entries live in `vec`, chunks of locked entries in `locked`. The caller's privacy and the
// request's filters are applied in the statement itself; both functions run inside the caller's
// read transaction and take no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct MeaningHit {
  std::string entry_id;
  std::string excerpt;
  std::optional<std::string> property_id;  // none for the entry's title-and-values row
  bool operator==(const MeaningHit&) const = default;
};

// Chunks farther than this (cosine distance) are never used.
inline constexpr double kMeaningCutOff = 0.9;

struct NearestChunks {
  bool for_ai = false;  // the caller acts for an AI
  std::string_view model{};
  std::span<const float> query{};
  std::optional<int64_t> from{};
  std::optional<int64_t> to{};
  bool include_trashed = false;
  std::optional<std::string_view> collections{};  // a JSON array of collection ids; none: every one
  std::optional<std::string_view> leave_out{};  // an entry never to answer
  uint64_t wanted = 60;                       // at most this many hits
};

// The hits, nearest first. Stored vectors of another length than the query's are left out.
Result<std::vector<MeaningHit>> vector_nearest(Connection& conn, const NearestChunks& ask);

// The entry's own vector for the model: its first chunk's (lowest search rowid, then chunk).
// None without one, and for an AI caller none while the entry waits in the queue.
Result<std::optional<std::vector<float>>> entry_vector(Connection& conn, bool for_ai, std::string_view model,
                                                       std::string_view entry_id);

// Vectors as stored and bound: consecutive little-endian 32-bit floats. A BLOB whose length is
// not a multiple of 4 is read up to its last whole float.
std::vector<uint8_t> vector_blob(std::span<const float> vector);
std::vector<float> vector_from_blob(std::span<const uint8_t> blob);

// The excerpt of a chunk: the body's bytes [start, start + len) moved down to character
// boundaries, trimmed, cut at 200 characters with "…", "…" in front when the chunk starts after
// the body's beginning, and white-space runs as one space.
std::string chunk_excerpt(std::string_view body, int64_t start, int64_t len);

}  // namespace tw::core
