/*
 * Keeps the run state of an automation in its `meta` row and holds the rules that change it in
 * memory. Callers load the state, apply update_fail_streak and prune_automation_state, and save it
 * whole, all within one write transaction. reset_fail_streak does that round by itself. A value
 * that does not read loads as empty, whereas storage errors are passed on.
 */
#include "core/tarnwick-core/automations/run_state.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/core-pure/formula/civil_time.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/main_database.h"

namespace tw::core::automations {

std::string automation_state_key(std::string_view automation_id) {
  std::string key = "automation:";
  key += automation_id;
  return key;
}

Result<State> load_automation_state(Connection& conn, std::string_view automation_id) {
  auto stored = meta_get(conn, automation_state_key(automation_id));
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return State{};
  // A damaged state counts as empty; the next write replaces it.
  auto state = read_automation_state(**stored);
  if (!state) return State{};
  return std::move(*state);
}

Result<State> load_automation_state(Connection& conn, const Automation& automation) {
  return load_automation_state(conn, automation.id);
}

Result<void> save_automation_state(Connection& conn, std::string_view automation_id, const State& state) {
  return meta_set(conn, automation_state_key(automation_id), write_automation_state(state));
}

Result<void> save_automation_state(Connection& conn, const Automation& automation, const State& state) {
  return save_automation_state(conn, automation.id, state);
}

// A status not named here, such as "queued" or "skipped", leaves the streak alone, as does a
// failed manual run.
void update_fail_streak(State& state, bool manual, std::string_view status) {
  if (status == kStatusCreated || status == kStatusSkippedExists || status == kStatusNothingToReport ||
      status == kStatusDelivered) {
    state.fail_streak = 0;
  } else if (status == kStatusFailed && !manual) {
    // A streak at its ceiling stays there rather than wrapping round to 0.
    if (state.fail_streak < UINT32_MAX) ++state.fail_streak;
  }
}

namespace {

// A slot key of milliseconds: an optional sign, then digits only, fitting 64 bits.
std::optional<int64_t> millisecond_slot_key(std::string_view key) {
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign, like an empty key, has no digits and is no number.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so that the most negative number still fits.
  std::string text = negative ? "-" : "";
  text += digits;
  int64_t value = 0;
  // from_chars takes a leading minus but no plus, which is why the plus was dropped above. A
  // number past 64 bits sets `ec`.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool keeps_slot_key(std::string_view key, std::string_view cutoff_day, int64_t cutoff_ms) {
  // Dates written as year, month, day sort as text, so "2024-02-29" falls before "2024-03-01". A
  // ten-digit number has no dash at index 4 and goes on to the numeric check.
  if (key.size() == 10 && key[4] == '-') return key >= cutoff_day;
  const std::optional<int64_t> ms = millisecond_slot_key(key);
  return ms && *ms >= cutoff_ms;
}

}  // namespace

void prune_automation_state(State& state, int64_t now_ms) {
  if (state.runs.size() > kMaxKeptRuns) {
    // Cuts from the front, so runs must be kept oldest first. The cap comes before the age rule
    // and drops queued runs too.
    state.runs.erase(state.runs.begin(), state.runs.end() - static_cast<std::ptrdiff_t>(kMaxKeptRuns));
  }
  // Saturating, so that times near the ends of the range never wrap.
  const int64_t run_cutoff = now_ms < INT64_MIN + kRunKeepMs ? INT64_MIN : now_ms - kRunKeepMs;
  // A run exactly at the cutoff stays.
  std::erase_if(state.runs, [&](const AutomationRun& run) {
    return run.status != kStatusQueued && run.ran_at < run_cutoff;
  });
  const int64_t slot_cutoff = now_ms < INT64_MIN + kSlotKeepMs ? INT64_MIN : now_ms - kSlotKeepMs;
  // Date keys are held against the whole UTC day of the cutoff, millisecond keys against its exact
  // instant.
  const std::string cutoff_day = pure::date_text(pure::utc_civil_date(slot_cutoff));
  std::erase_if(state.done, [&](const std::string& key) { return !keeps_slot_key(key, cutoff_day, slot_cutoff); });
}

Result<void> reset_fail_streak(Engine& engine, const Automation& automation, uint32_t threshold) {
  auto write = engine.begin_write();
  if (!write) return fail(std::move(write.error()));
  auto state = load_automation_state(write->conn(), automation);
  if (!state) return fail(std::move(state.error()));
  // Checked on the state read inside this write, so a streak that has meanwhile been reset is left
  // alone.
  if (state->fail_streak >= threshold) {
    state->fail_streak = 0;
    if (auto r = save_automation_state(write->conn(), automation, *state); !r) return r;
  }
  // Dropping the transaction without a commit rolls it back.
  return write->commit();
}

}  // namespace tw::core::automations
