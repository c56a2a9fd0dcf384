// The box's answers to a push, and push batches as the box would read them back: reading never
// crashes, and what is read writes back the same way it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/sync/push.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, parse_push_response_json,
             [](const PushResponse& answer) { return write_push_response_json(answer); });
  round_trip(text, parse_push_batch_json, [](const PushBatch& batch) { return write_push_batch_json(batch); });
  return 0;
}
