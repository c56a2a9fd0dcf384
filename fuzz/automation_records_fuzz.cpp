// Reads arbitrary bytes as the stored records of automations: a run state (with its runs), one
// run, one agent job and the queue of agent jobs. Whatever reads must write back to a text that
// reads and writes the very same text again; a run must also come back equal through its value
// form, and a job through its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/write.h"
#include "core/tarnwick-core/automations/run_records.h"
#include "round_trip.h"

namespace automations = tw::core::automations;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, automations::read_automation_state, automations::write_automation_state);
  round_trip(text, automations::read_automation_run, automations::write_automation_run);
  round_trip(text, automations::read_agent_job, automations::write_agent_job);
  round_trip(text, automations::read_agent_jobs, automations::write_agent_jobs);
  if (auto run = automations::read_automation_run(text)) {
    const tw::json::Value value = automations::automation_run_value(*run);
    auto from_value = automations::automation_run_from_value(value);
    auto from_printed = automations::read_automation_run(tw::json::to_text(value));
    if (!from_value || *from_value != *run || !from_printed || *from_printed != *run) std::abort();
  }
  if (auto job = automations::read_agent_job(text)) {
    auto again = automations::read_agent_job(automations::write_agent_job(*job));
    if (!again || *again != *job) std::abort();
  }
  return 0;
}
