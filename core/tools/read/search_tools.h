// The search tool (words and meaning at once, over the collections open to the caller's AI, one
// page at a time) and the related tool (an entry's parent, children, links both ways and the
// entries closest to it in meaning). Both ask the host's meaning search, which answers from
// words alone, with a note, while meaning is not set up.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/value.h"
#include "core/tarnwick-core/vector/meaning_search.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// entry_ref_json of the hit's entry with "snippet" and, when the passage is in a property, "in".
json::Value search_hit_json(const core::SearchHit& hit);
// "words", "hybrid" or "meaning".
std::string_view search_way_word(core::SearchWay way);
// "words only", "words and meaning ({model})" or "meaning ({model})", then ", reranked ({name})".
std::string search_method_text(const core::MeaningSearchAnswer& outcome);
// The similar-entries request of related: at most 20 entries like the given one, one hit each.
core::MeaningSearchRequest similar_entries_request(const std::string& entry_id, uint32_t similar);

ToolAnswer search_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer related_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
