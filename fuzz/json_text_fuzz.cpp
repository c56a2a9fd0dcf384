// JSON text through the one reader: it never crashes, and what it accepts, written compactly,
// reads again to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/tree.h"
#include "core/json/write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = tw::json::Tree::parse(text);
  if (!tree) return 0;
  const tw::json::Value value = tree->to_value(tree->root());
  const std::string again = tw::json::to_text(value);
  auto reread = tw::json::Tree::parse(again);
  if (!reread || !(reread->to_value(reread->root()) == value)) std::abort();
  return 0;
}
