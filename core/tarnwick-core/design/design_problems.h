// The problem record every design check appends to, and the way a problem's place is written.
//
// One check of a design (or of the design options) owns one list of DesignProblem for its whole
// length; every finer check appends to it and goes on, so the list holds every problem in the
// order found and the same design always gives the same list. Only the entry point turns the
// list into an error. Paths are made by the caller of each finer check: it hands down the path
// of the value it passes, and the finer check adds ".key" or "[index]" as it walks.
//
// Path form: a top-level key is the key itself ("kind"); a key under an object is the parent's
// path, a dot and the key ("place.id", "when.phone.tokens.a.b"); a list item is the list's path and
// the 0-based index in brackets ("rules[2].if"). Name tags hold dots themselves, so the part
// "feed.card" under "parts" is at "parts.feed.card". "css" and "html" name the two texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core::design {

struct DesignProblem {
  // 1-based line in the CSS text or in a skin's html text; absent for problems of JSON values.
  std::optional<uint32_t> line;
  // "css", "html", a JSON path into the setting's value, or empty for the whole value.
  std::string path;
  // The sentence shown to the person, ending with ".".
  std::string message;

  bool operator==(const DesignProblem&) const = default;
};

using DesignProblems = std::vector<DesignProblem>;

// Appends a problem without a line.
void add_design_problem(DesignProblems& problems, std::string path, std::string message);
// Appends a problem with a line.
void add_design_problem(DesignProblems& problems, std::string path, uint32_t line, std::string message);

// "parent.key", or the key alone when the parent is empty (a member of the top-level object).
std::string member_path(std::string_view parent, std::string_view key);
// "parent[index]".
std::string index_path(std::string_view parent, size_t index);

// The 1-based line of byte `pos` of `text`: 1 plus the line feeds before min(pos, size).
uint32_t line_of_position(std::string_view text, size_t pos);

}  // namespace tw::core::design
