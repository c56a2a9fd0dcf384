/*
 * Turns the outcome of an applied write into the opening keys of its answer, with the group
 * repeated inside a ready-made undo sentence.
 */
#include "core/tools/fmt/write_answer.h"

#include <fmt/format.h>

#include "core/tools/read/answer_rows.h"

namespace tw::tools {

json::Value write_answer_header(const core::ApplyOutcome& outcome) {
  json::Value out = json::Object{
      {"ok", true},
      {"group", outcome.group},
      {"undo", fmt::format("Call undo with group {} to take this change back.", outcome.group)},
  };
  // Without problems the key is left out rather than set to an empty array.
  if (outcome.problems.empty()) return out;
  json::Array problems;
  problems.reserve(outcome.problems.size());
  for (const core::WriteProblem& p : outcome.problems) problems.push_back(problem_json(p));
  out.set("problems", std::move(problems));
  return out;
}

}  // namespace tw::tools
