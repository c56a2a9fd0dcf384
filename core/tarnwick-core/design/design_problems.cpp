/*
 * Builds the problem records, paths and line numbers that the design checks share; nothing here
 * keeps state, so a list's order is simply the order of the calls.
 */
#include "core/tarnwick-core/design/design_problems.h"

#include <algorithm>
#include <utility>

namespace tw::core::design {

void add_design_problem(DesignProblems& problems, std::string path, std::string message) {
  problems.push_back(DesignProblem{std::nullopt, std::move(path), std::move(message)});
}

void add_design_problem(DesignProblems& problems, std::string path, uint32_t line, std::string message) {
  problems.push_back(DesignProblem{line, std::move(path), std::move(message)});
}

std::string member_path(std::string_view parent, std::string_view key) {
  std::string out;
  if (parent.empty()) {
    out.assign(key);
    return out;
  }
  // The exact final length, so the appends below never reallocate.
  out.reserve(parent.size() + 1 + key.size());
  out.append(parent);
  out.push_back('.');
  out.append(key);
  return out;
}

std::string index_path(std::string_view parent, size_t index) {
  std::string out;
  // Eight covers the brackets and six digits; a longer index just makes the string grow.
  out.reserve(parent.size() + 8);
  out.append(parent);
  out.push_back('[');
  out.append(std::to_string(index));
  out.push_back(']');
  return out;
}

uint32_t line_of_position(std::string_view text, size_t pos) {
  // Clamping keeps the end iterator inside the text, so a position past the end counts every line
  // feed.
  const size_t end = std::min(pos, text.size());
  return 1 + static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

}  // namespace tw::core::design
