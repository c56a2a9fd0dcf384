// Line bodies as pulled or opened from a seal, and the stored heal need: reading never crashes,
// the byte reader and the text reader agree, and what is read writes back the same way it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/tarnwick-core/sync/sync_records.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto write_body = [](const Body& body) { return write_body_json(body); };
  round_trip(text, parse_body_json, write_body);
  auto from_text = parse_body_json(text);
  auto from_bytes = parse_body_json_bytes(std::span<const uint8_t>(data, size));
  if (from_text.has_value() != from_bytes.has_value()) std::abort();
  if (from_text && write_body(*from_text) != write_body(*from_bytes)) std::abort();
  round_trip(text, parse_heal_need_json, [](const HealNeed& need) { return write_heal_need_json(need); });
  return 0;
}
