// Formula texts, as a person or an AI types them into a property: parsing never crashes, and
// either gives an expression or a parse error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/core-pure/formula/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tw::pure::parse_formula(text);
  (void)parsed;
  return 0;
}
