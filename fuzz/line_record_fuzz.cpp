// Sync lines as other devices send them: reading never crashes, what is read writes back the same
// way it reads, and no field joined into the line hash holds the joiner. The body a line carries
// is read as a body too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tarnwick-core/sync/sync_records.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, parse_line_json, [](const Line& line) { return write_line_json(line); });
  auto line = parse_line_json(text);
  if (!line) return 0;
  if (line->device.find('|') != std::string::npos || line->prev.find('|') != std::string::npos) std::abort();
  round_trip(line->body, parse_body_json, [](const Body& body) { return write_body_json(body); });
  return 0;
}
