/*
 * Orders clocks as bytes and tests their milliseconds against a caller's limit, with no shared
 * state; the op check hands the clocks it finds to the single-clock check.
 */
#include "core/tarnwick-core/sync/apply/clock_limits.h"

#include <variant>

#include "core/schema/hlc.h"

namespace tw::core::sync {

bool clock_later(std::string_view a, std::string_view b) { return a.compare(b) > 0; }

bool clock_ahead(std::string_view clock, int64_t limit_ms) {
  if (clock.empty()) return false;
  auto ms = schema::hlc_ms(clock);
  return ms && *ms > limit_ms;
}

bool op_clock_ahead(const SyncOp& op, int64_t limit_ms) {
  if (const auto* put = std::get_if<SyncPut>(&op)) {
    const json::Value* hlc = put->row.find("hlc");
    // A near, missing or unreadable row clock does not settle the answer, since a field clock may
    // still be far.
    if (hlc && hlc->is_string() && clock_ahead(hlc->as_string(), limit_ms)) return true;
    if (!put->fh) return false;
    for (const auto& [field, clock] : *put->fh) {
      if (clock_ahead(clock, limit_ms)) return true;
    }
    return false;
  }
  if (const auto* doc = std::get_if<SyncDoc>(&op)) {
    return clock_ahead(doc->inc, limit_ms) || clock_ahead(doc->hlc, limit_ms);
  }
  return false;
}

}  // namespace tw::core::sync
