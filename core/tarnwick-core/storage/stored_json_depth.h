// The nesting rule for JSON the engine stores: every text it keeps must read back through its
// own reader, whose nesting limit (json::kMaxDepth) a caller's value can reach. A value deep
// enough to pass where it was given can still stand too deep in the texts that wrap it (a log
// line's op and inverses, the group seal's record), so each such text is checked as it is
// written, before it can be committed: whichever caller built the value, nothing stored is ever
// unreadable.
#pragma once

#include <string_view>

#include "core/schema/error.h"

namespace tw::core {

// The nesting of JSON text the engine wrote itself (so well formed): its deepest array or
// object, counting from 1 as the reader does; 0 for a scalar.
int written_json_depth(std::string_view text);

// Passes a text the reader takes; refuses a deeper one with invalid, saying the value nests too
// deep.
Result<void> check_stored_json_depth(std::string_view text);

}  // namespace tw::core
