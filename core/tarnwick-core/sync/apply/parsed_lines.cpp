/*
 * Stores line parses by device and number, and reuses one only while the row's text is identical.
 * Shared ownership keeps a parse alive for its holder after its slot is replaced.
 */
#include "core/tarnwick-core/sync/apply/parsed_lines.h"

namespace tw::core::sync {

void ParsedLines::keep(std::string_view device, uint64_t n, std::string text, Line line) {
  if (lines_.size() >= kParsedLinesKept) return;
  auto kept = std::make_shared<ParsedLine>(ParsedLine{std::move(text), std::move(line), std::nullopt, {}});
  lines_.insert_or_assign(std::pair{std::string(device), n}, std::move(kept));
}

std::shared_ptr<ParsedLine> ParsedLines::parsed(std::string_view device, uint64_t n, std::string text) {
  std::pair key{std::string(device), n};
  if (auto hit = lines_.find(key); hit != lines_.end() && hit->second->text == text) return hit->second;
  // Parsing must come before `text` is moved into the record.
  auto line = parse_line_json(text);
  auto made = std::make_shared<ParsedLine>(ParsedLine{std::move(text), std::move(line), std::nullopt, {}});
  // At the cap a new key is returned unkept, but a known key is still replaced, as that adds no
  // entry.
  if (lines_.size() < kParsedLinesKept || lines_.contains(key)) lines_.insert_or_assign(std::move(key), made);
  return made;
}

const json::JsonResult<Body>* ParsedLines::body_of(ParsedLine& parsed) {
  if (!parsed.line) return nullptr;
  if (!parsed.body) {
    PulledBody once = read_pulled_body(parsed.line->body);
    parsed.body = std::move(once.body);
    parsed.ext = std::move(once.ext);
  }
  return &*parsed.body;
}

}  // namespace tw::core::sync
