// Outside AIs and the person's list of them. A caller that presents a pairing key becomes the
// paired AI the key belongs to, or is refused; a caller without a key is never paired. Each AI's
// first use, and then at most one use an hour, is recorded in its Connected AIs record
// ("Privacy/connected/<slug>"), which an AI may only write as the engine itself would.
//
// The pairing key is a secret: it is compared by its SHA-256 only, in constant time, and never
// copied into an error, a record or a question for the person.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// A use of the same AI within this span of the last recorded one is not recorded again.
inline constexpr int64_t kConnectedUseSpanMs = 3'599'999;

// The refusal of a pairing key of the wrong form or one no paired AI holds.
EngineError bad_pairing_key_refusal();

// Whether the caller needs the pairing lookup at all: it carries a key or a paired record.
bool needs_pairing_lookup(const Actor& caller);

// The caller to use for an operation, read inside an open transaction: for kinds twk and mcp
// with a key, the caller paired with the record whose hash matches (the first in key order);
// otherwise a copy without any paired record.
Result<Actor> resolve_ai_pairing(Connection& conn, const Actor& caller);

// "Privacy/connected/" and the slug of the AI key.
std::string connected_record_key(std::string_view ai_key);
// Whether `key` is the caller's own Connected AIs record key.
bool is_own_connected_record_key(const Actor& caller, std::string_view key);

// The write of the caller's Connected AIs record when one is due at `now_ms` (none for a caller
// that is no AI, or whose stored record was used within the span).
Result<std::optional<Command>> connected_record_command(Connection& conn, const Actor& caller, int64_t now_ms);

// The guard of an AI's write of a Connected AIs record: only its own, never a removal, and only
// in the shape the engine writes. Callers that act for no AI pass.
Result<void> check_connected_record_write(const Actor& caller, std::string_view key, const json::Value* value);

// The last recorded use of each AI key, for the life of one engine.
class NotedUses {
 public:
  // Whether a record write is due for `ai_key` at `now_ms`; when it is, the use is noted first,
  // so a failing write is not tried again within the span.
  bool take_due(const std::string& ai_key, int64_t now_ms);

 private:
  std::mutex mu_;
  std::map<std::string, int64_t, std::less<>> last_;
};

}  // namespace tw::core
