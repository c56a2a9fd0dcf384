/*
 * Measures how deep a JSON text nests in one pass over its bytes, without parsing it, and refuses
 * text deeper than json::kMaxDepth. The scan does not check that brackets pair up, so it expects
 * well-formed JSON.
 */
#include "core/tarnwick-core/storage/stored_json_depth.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/tree.h"

namespace tw::core {

int written_json_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // Brackets inside a text do not nest: skip to its closing quote.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          // The escaped character is jumped over, so \" does not end the text early.
          if (text[i] == '\\') ++i;
        }
        break;
      case '{':
      case '[':
        // For {"a":["]"]} the depth goes 1, 2 and the quoted bracket is skipped, so the result is
        // 2.
        deepest = std::max(deepest, ++depth);
        break;
      case '}':
      case ']':
        --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<void> check_stored_json_depth(std::string_view text) {
  const int depth = written_json_depth(text);
  if (depth <= json::kMaxDepth) return {};
  return fail(EngineError::make(
      ErrorCode::Invalid,
      fmt::format("A value nests too deep to be kept: the change would be stored {} levels deep, and the data can "
                  "hold at most {}.",
                  depth, json::kMaxDepth),
      "Give the value fewer levels of arrays and objects."));
}

}  // namespace tw::core
