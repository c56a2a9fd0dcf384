// The waiting lines of one pull as parsed once: the intake keeps the lines it stores, and the
// mass-delete check and the apply, which both walk the inbox, reuse the line and body parse of a
// row whose stored text is the text kept, instead of reading JSON again. A row whose text differs
// (or that was never kept) is parsed as it reads. Parsing is deterministic, so a reused parse is
// what a new one would give. It lives in the pull's context for one transaction and holds at most
// kParsedLinesKept lines, so a large backlog in the inbox is parsed as before, not kept in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/error.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

inline constexpr size_t kParsedLinesKept = 4096;

// One stored line with its parse: `line` is the Line read from `text` (its error when the text
// does not read); `body` the parse of its body, made on the first ask, and `ext` the body's
// extension members, read in that same pass (read_pulled_body).
struct ParsedLine {
  std::string text;
  json::JsonResult<Line> line;
  std::optional<json::JsonResult<Body>> body;
  PulledLineExt ext;
};

class ParsedLines {
 public:
  // Keeps `line`, stored as `text` at (device, n), while there is room.
  void keep(std::string_view device, uint64_t n, std::string text, Line line);
  // The parse of the row (device, n) that holds `text`: the kept one when its text is the same,
  // else a fresh parse (kept while there is room).
  std::shared_ptr<ParsedLine> parsed(std::string_view device, uint64_t n, std::string text);
  // The parse of the line's body, made once per kept line, with its extension members in
  // `parsed.ext`. Null when the line does not read.
  static const json::JsonResult<Body>* body_of(ParsedLine& parsed);

 private:
  std::map<std::pair<std::string, uint64_t>, std::shared_ptr<ParsedLine>> lines_;
};

}  // namespace tw::core::sync
