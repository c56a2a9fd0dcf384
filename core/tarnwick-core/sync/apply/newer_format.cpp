#include "core/tarnwick-core/sync/apply/newer_format.h"

#include <cstdint>

#include "core/json/tree.h"

namespace tw::core::sync {

bool body_is_newer_format(std::string_view body_text, const json::JsonError& read_error) {
  auto tree = json::Tree::parse(body_text);
  if (!tree) return false;
  const json::Node& root = tree->node(tree->root());
  if (root.kind != json::NodeKind::Object) return false;
  // A key met twice counts by its last value, as the parsed document would hold it.
  const json::Node* version = nullptr;
  for (uint32_t k = 0; k < root.size; ++k) {
    const json::Member& m = tree->member(root, k);
    if (tree->key(m) == "v") version = &tree->node(m.value);
  }
  if (version && version->kind == json::NodeKind::UInt && version->u >= 2) return true;
  // The text parsed as JSON, so the reader's complaint is about content, never syntax.
  const std::string& why = read_error.message;
  return why.find("unknown field") != std::string::npos || why.find("unknown variant") != std::string::npos;
}

}  // namespace tw::core::sync
