// Reads arbitrary bytes as the body of a purge call. Whatever reads must write back to a text that
// reads to the same request, and that text must stay as it is when read and written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/tarnwick-core/sync/purge_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = tw::core::sync::read_purge_request(text);
  if (!request) return 0;
  const std::string written = tw::core::sync::write_purge_request(*request);
  auto again = tw::core::sync::read_purge_request(written);
  if (!again || !(*again == *request)) std::abort();
  if (tw::core::sync::write_purge_request(*again) != written) std::abort();
  return 0;
}
