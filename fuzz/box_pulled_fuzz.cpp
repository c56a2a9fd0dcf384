// Reads arbitrary bytes as the stored report of how far each device has pulled the box.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/e2e/past.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto positions = tw::core::box_pulled_from_json(text);
  for (const auto& [device, position] : positions) (void)(device.size() + position);
  return 0;
}
