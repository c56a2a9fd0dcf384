// Giving an item that changed place a new creation clock, so that the other devices take the
// next put of it as a new incarnation and replace their copy whole instead of merging it field
// by field, and so that its documents go out in full again.
//
// Runs on the writer connection inside the write of the place change; the caller's write rolls
// back on an error.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

// Restamps the row `key` of `table` with `clock`, the clock of the command that changed the
// place. For the tables with field clocks, "_created" becomes `clock` and every field clock
// not later than it goes (later ones stay); a collection's or an entry's documents lose their
// sent version vector. Other tables get `clock` as their hlc; a chat's messages get it too. A
// missing row is no error.
Result<void> restamp_moved_item(Connection& conn, std::string_view table, std::string_view key,
                                std::string_view clock);

}  // namespace tw::core::sync
