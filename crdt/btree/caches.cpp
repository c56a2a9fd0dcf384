#include "crdt/btree/caches.h"

#include <fmt/format.h>

namespace vorn {

// The printed form keeps the two counts every reader of these diagnostics knows; the head count
// follows from the spans' head statuses.
std::string debug_text(const CrdtRopeCache& c) { return fmt::format("Cache {{ len: {}, changed_num: {} }}", c.a, c.b); }

std::string debug_text(const PosCache& c) {
  return fmt::format("PosCache {{ unicode_len: {}, bytes: {}, utf16_len: {}, entity_len: {} }}", c.unicode_len,
                     c.bytes, c.utf16_len, c.entity_len);
}

std::string debug_text(const NodePosition& p) {
  std::string bytes;
  if (p.position) {
    for (std::uint8_t b : *p.position) bytes += (bytes.empty() ? "" : ", ") + std::to_string(b);
  }
  return fmt::format("NodePosition {{ position: FractionalIndex([{}]), idlp: {} }}", bytes, to_string(p.idlp));
}

std::string debug_text(const TreeChildCache& c) {
  std::string range = "None";
  if (c.range) {
    auto one = [](const SharedPosition& p) { return p ? debug_text(*p) : std::string("None"); };
    range = "Some(" + one(c.range->first) + ".." + one(c.range->second) + ")";
  }
  return fmt::format("Cache {{ range: {}, len: {} }}", range, c.len);
}

}  // namespace vorn
