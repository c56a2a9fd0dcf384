// Pulled line bodies that this app cannot read: telling a newer app's body from a damaged one
// never crashes, and only a JSON object is ever taken for a newer app's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/tree.h"
#include "core/tarnwick-core/sync/apply/newer_format.h"
#include "core/tarnwick-core/sync/sync_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto body = tw::core::sync::parse_body_json(text);
  const tw::json::JsonError error = body ? tw::json::JsonError{"unknown field `x`"} : body.error();
  if (tw::core::sync::body_is_newer_format(text, error)) {
    auto tree = tw::json::Tree::parse(text);
    if (!tree || tree->node(tree->root()).kind != tw::json::NodeKind::Object) std::abort();
  }
  return 0;
}
