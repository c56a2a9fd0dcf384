/*
 * Builds the text keys for remembered answers: a head that the number queries share, then a JSON
 * array of the entries query's parts. Limit and cursor stay out of it, because one remembered id
 * list serves different pages.
 */
#include "core/tarnwick-core/query/query_cache_key.h"

#include <fmt/format.h>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {

std::string cache_key_head(const Actor& caller, int64_t now_ms) {
  return fmt::format("{}|{}|{}|", actor_kind_name(caller.kind), caller.not_unlocked ? "true" : "false",
                     now_ms / 60000);
}

std::optional<std::string> query_cache_key(const Actor& caller, int64_t now_ms, std::string_view collection_id,
                                           const std::optional<Filter>& filter, std::span<const Sort> sorts,
                                           bool include_trashed) {
  if (acts_for_ai(caller)) return std::nullopt;
  std::string k = cache_key_head(caller, now_ms);
  k += '[';
  // Written as an escaped JSON string, so a quote or comma inside the id cannot pass for the end
  // of this part.
  json::write_string(k, collection_id);
  k += ',';
  if (filter) {
    json::write_json(k, *filter);
  } else {
    k += "null";
  }
  k += ',';
  k += '[';
  for (size_t i = 0; i < sorts.size(); ++i) {
    if (i > 0) k += ',';
    json::write_json(k, sorts[i]);
  }
  k += ']';
  k += include_trashed ? ",true]" : ",false]";
  return k;
}

}  // namespace tw::core
