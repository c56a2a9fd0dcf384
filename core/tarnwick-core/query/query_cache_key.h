// The text under which the read side keeps the answer of an entries query for one caller. The
// key holds the caller's kind and locked-out mark and the clock minute, so an answer is reused
// only by the same kind of caller in the same state within the same minute (answers that depend
// on the time of day change at most once a minute). Answers for AI programs are never kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/settings/view_filter.h"

namespace tw::core {

// "{kind}|{locked out}|{minute}|": the part of every cached query's key that names the caller
// and the minute; the query's own JSON follows it.
std::string cache_key_head(const Actor& caller, int64_t now_ms);

// The key of an entries query, or none for callers of kind ai, twk and mcp (or when the query's
// parts cannot be written).
std::optional<std::string> query_cache_key(const Actor& caller, int64_t now_ms, std::string_view collection_id,
                                           const std::optional<Filter>& filter, std::span<const Sort> sorts,
                                           bool include_trashed);

}  // namespace tw::core
