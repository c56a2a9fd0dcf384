// Reads arbitrary bytes as base64 the way pulled lines, key records and pasted keys are read:
// never a crash or a read or write out of bounds, never more bytes than the text can hold, and
// what is read comes back unchanged through our own writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tarnwick-core/e2e/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = base64_decode_lenient(text);
  if (!bytes) return 0;
  if (bytes->size() > size / 4 * 3 + 2) std::abort();
  if (base64_decode_lenient(base64_encode(*bytes)) != *bytes) std::abort();
  return 0;
}
