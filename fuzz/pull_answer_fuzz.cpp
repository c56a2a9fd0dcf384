// The box's answers to a pull, and pull requests as the box would read them back: reading never
// crashes, and what is read writes back the same way it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, parse_pull_response_json,
             [](const PullResponse& answer) { return write_pull_response_json(answer); });
  round_trip(text, parse_pull_request_json, [](const PullRequest& request) { return write_pull_request_json(request); });
  return 0;
}
