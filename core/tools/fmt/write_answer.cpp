#include "core/tools/fmt/write_answer.h"

#include <fmt/format.h>

namespace tw::tools {

json::Value write_answer_header(const core::ApplyOutcome& outcome) {
  json::Value out = json::Object{
      {"ok", true},
      {"group", outcome.group},
      {"undo", fmt::format("Call undo with group {} to take this change back.", outcome.group)},
  };
  if (outcome.problems.empty()) return out;
  json::Array problems;
  for (const core::WriteProblem& p : outcome.problems) {
    problems.push_back(json::Object{
        {"code", p.code},
        {"message", p.message},
        {"fix", p.fix.empty() ? json::Value() : json::Value(p.fix)},
        {"entry_id", p.entry_id ? json::Value(*p.entry_id) : json::Value()},
    });
  }
  out.set("problems", std::move(problems));
  return out;
}

}  // namespace tw::tools
