// The one-line debug text of a query answer: its kind as a record ("Trend { points: [...], ... }")
// with every row, record, command and settings document inside it rendered in full. A tool that
// gets an answer of another kind than it asked for puts this text into its internal error, so
// that the report shows exactly what the engine handed over.
#pragma once

#include <string>

#include "core/json/debug_text.h"
#include "core/tarnwick-core/query/query_answer.h"

namespace tw::core {

std::string query_answer_debug_text(const QueryAnswer& answer);
// The same into a sink, which may limit its length; gives false when the sink failed.
bool query_answer_debug_text(json::DebugSink& sink, const QueryAnswer& answer);

}  // namespace tw::core
