// The file of meaning vectors, vectors.sqlite, attached to every engine connection as `vec`,
// and the queue of entries that wait for new vectors. Vectors of locked entries live in tables
// of the same shape inside locked.sqlite, so they are as private as the text they come from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Makes the vector functions part of every SQLite connection opened afterwards in this
// process. Loads vec0.so from beside the executable; runs once, later calls give the result
// of the first.
Result<void> register_vector_extension();

// Attaches the folder's vectors.sqlite as `vec` (once per connection) and creates the queue
// and the vector tables where missing.
Result<void> attach_vectors(Connection& conn, const std::filesystem::path& folder);

// Puts an entry (again) in the queue for meaning vectors.
Result<void> queue_for_embedding(Connection& conn, std::string_view entry_id);

// The number of stored vector chunks of `model`, over `vec` and, when attached, `locked`.
Result<int64_t> count_vector_items(Connection& conn, std::string_view model);

// The account's embedding model: the `meta` key "embed_model", none when it is not set.
Result<std::optional<std::string>> read_embed_model(Connection& conn);

// Deletes stored vectors that no chunk of their own schema uses; gives how many went.
Result<int64_t> delete_unused_vectors(Connection& conn);

}  // namespace tw::core
