// Reads arbitrary bytes as sync.json, which the desktop app also writes: never a crash, and a
// record that was read comes back unchanged through our own file form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync-client/local_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sync_client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto local = parse_local(text);
  if (!local) return 0;
  if (parse_local(local_text(*local)) != local) std::abort();
  return 0;
}
