// The internal error of an engine answer of another kind than the query asked for.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <variant>

#include "core/tarnwick-core/query/query_answer.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// The kind of an answer: "Collections", "Entries", ... "Storage".
inline std::string_view answer_kind_name(const core::QueryAnswer& answer) {
  static constexpr std::string_view kNames[] = {"Collections", "Entries", "Entry",    "Context", "Tree",
                                                "Backlinks",   "Aggregate", "Totals", "Compare", "Trend",
                                                "Log",         "Trash",   "Settings", "AiSetup", "Storage"};
  static_assert(std::size(kNames) == std::variant_size_v<core::QueryAnswer>);
  return kNames[answer.index()];
}

inline EngineError wrong_answer_error(std::string_view query, const core::QueryAnswer& answer) {
  return tool_error(ErrorCode::Internal, fmt::format("The {} query answered {}", query, answer_kind_name(answer)),
                    "This is a bug in the engine. Try again; if it repeats, report it with this message.");
}

}  // namespace tw::tools
