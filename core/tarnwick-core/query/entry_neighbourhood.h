// The rows the reads about one entry work on, loaded around that entry rather than for the whole
// account: its backlinks and its context. Each load holds, in full, the entry and every entry
// that points at it (a relation value, a mention in a document, a parent field), with what their
// read-outs follow, so that entry_backlinks over these rows finds what it finds over every row of
// the account. What is read grows with the entry's neighbourhood and collection, not with the rest
// of the account; only the documents are passed over whole, as no index holds what they mention.
//
// The caller is inside the query's read transaction on the reader connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The entry and the entries that point at it, with documents. An unknown id loads no entry.
Result<ReadRows> load_backlink_rows(Connection& conn, std::string_view entry_id, const Actor& caller);

// load_backlink_rows, and what the context of the entry reads besides: the entries its documents
// mention, the children of its children when `grandchildren`, and the rows of every entry of its
// collection (its neighbours by date are chosen among them).
Result<ReadRows> load_context_rows(Connection& conn, std::string_view entry_id, bool grandchildren,
                                   const Actor& caller);

// The rows the tree query walks, without values: the root (when given), else the entries of the
// collections (the given one, or every collection shown as a tree) with the rows of their
// parents; and below the starting entries every level of sub-entries down to `depth` levels,
// and one more, whose entries are only counted.
Result<ReadRows> load_tree_rows(Connection& conn, const std::optional<std::string>& root,
                                const std::optional<std::string>& collection, uint32_t depth, const Actor& caller);

}  // namespace tw::core
