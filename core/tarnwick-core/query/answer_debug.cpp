/*
 * Renders a query answer through json::debug_text; the string form fills a sink of its own and
 * moves the text out.
 */
#include "core/tarnwick-core/query/answer_debug.h"

#include "core/tarnwick-core/query/answer_json.h"

namespace tw::core {

bool query_answer_debug_text(json::DebugSink& sink, const QueryAnswer& answer) {
  return json::debug_text(sink, answer);
}

std::string query_answer_debug_text(const QueryAnswer& answer) {
  json::DebugSink sink;
  query_answer_debug_text(sink, answer);
  return std::move(sink).take();
}

}  // namespace tw::core
