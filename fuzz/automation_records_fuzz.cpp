// Reads arbitrary bytes as the stored records of automations: a run state (with its runs), one
// run, and the queue of agent jobs. Whatever reads must write back to a text that reads and
// writes the very same text again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/automations/run_records.h"
#include "round_trip.h"

namespace automations = tw::core::automations;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, automations::read_automation_state, automations::write_automation_state);
  round_trip(text, automations::read_automation_run, automations::write_automation_run);
  round_trip(text, automations::read_agent_jobs, automations::write_agent_jobs);
  return 0;
}
