#include "core/tarnwick-core/sync/apply/pull_apply.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/apply/device_take_in.h"
#include "core/tarnwick-core/sync/apply/fixes.h"
#include "core/tarnwick-core/sync/apply/gate.h"
#include "core/tarnwick-core/sync/apply/inbox_apply.h"
#include "core/tarnwick-core/sync/apply/intake.h"
#include "core/tarnwick-core/sync/apply/key_lines.h"
#include "core/tarnwick-core/sync/apply/opened_parts.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/waiting.h"
#include "core/tarnwick-core/sync/apply/whole_entries.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/opening.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/sync_frames.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/sync/take_up.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kPullOrigin = "sync";
constexpr std::string_view kProblemSubjectDeviceList = "device-list";
constexpr std::string_view kProblemSubjectKeys = "keys";
constexpr std::string_view kProblemSubjectSnapshot = "snapshot";

// Key records carried by the pulled lines go in first, in a write of their own, so that sealed
// lines of the same pull can be opened by the main group and the keys stay even if it fails.
Result<void> take_in_early_key_records(Engine& engine, const std::vector<Line>& lines) {
  if (lines.empty()) return {};
  E2eState& e2e = engine.shared()->e2e;
  const std::string& device = engine.device_id();
  return engine.write_txn([&](Connection& conn) -> Result<void> {
    auto base = sync_state_get(conn, SyncStateKey::kBase);
    if (!base) return fail(std::move(base.error()));
    if (!*base) return {};
    auto tables = sync_tables_exist(conn);
    if (!tables) return fail(std::move(tables.error()));
    if (!*tables) return {};
    return take_in_pulled_key_records(conn, **base, device, e2e, lines);
  });
}

// The key state that opens sealed lines, or null when this device holds no key ring now: the
// line steps then keep sealed lines waiting instead of trying to open them.
Result<LineKeys*> keys_at_hand(EngineLineKeys& keys) {
  auto ring = keys.opening_ring();
  if (!ring) return fail(std::move(ring.error()));
  return *ring ? static_cast<LineKeys*>(&keys) : nullptr;
}

// "pulled" moves forward only.
Result<void> move_pull_cursor(Connection& conn, uint64_t upto) {
  auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
  if (!pulled) return fail(std::move(pulled.error()));
  if (*pulled >= upto) return {};
  return sync_state_set(conn, SyncStateKey::kPulled, std::to_string(upto));
}

struct PullRun {
  Engine& engine;
  const PullApplyArgs& args;
  int64_t now_ms = 0;
  PullSummary summary;
};

Result<void> run_pull_body(PullRun& run, OpenWrite& write) {
  write.accepts_no_lines = true;
  Connection& conn = write.conn();
  E2eState& e2e = run.engine.shared()->e2e;
  const std::string& device = run.engine.device_id();

  auto base = open_sync_transaction(conn, SyncOpening::WithTables);
  if (!base) return fail(std::move(base.error()));
  // This device's own changes become lines before other devices' lines are applied over them.
  if (auto r = absorb_log_line(conn, device, *base, write.writer.crdt_peer, e2e, true, run.now_ms); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = strip_purged_from_history(conn, run.now_ms); !r) return r;

  PullApplyContext context;
  context.writer = &write.writer;
  context.report = &run.summary;
  context.device_id = device;
  context.base = *base;
  context.crdt_peer = write.writer.crdt_peer;

  // The entries the person kept back from a mass delete; the follow-up fixes write them back
  // once the held lines have dropped them.
  std::vector<WholeEntry> kept;
  if (run.args.answer) {
    EngineLineKeys answer_keys(e2e, conn);
    auto keys = keys_at_hand(answer_keys);
    if (!keys) return fail(std::move(keys.error()));
    if (auto r = answer_sync_pause(context, *keys, kept, run.args.answer->device, run.args.answer->keep, true); !r) {
      return r;
    }
  }

  auto refused = take_in_device_list(conn, *base, device, run.args.devices);
  if (!refused) return fail(std::move(refused.error()));
  for (auto& entry : *refused) {
    run.summary.problems.push_back({std::string(kProblemSubjectDeviceList), std::move(entry.fault), entry.position});
  }

  auto unknown_device = take_in_pulled_lines(context, e2e, run.args.lines);
  if (!unknown_device) return fail(std::move(unknown_device.error()));

  auto key_notes = process_incoming_key_records(conn, e2e, device);
  if (!key_notes) return fail(std::move(key_notes.error()));
  for (auto& note : *key_notes) run.summary.problems.push_back({std::string(kProblemSubjectKeys), std::move(note), 0});

  EngineLineKeys engine_keys(e2e, conn);
  std::vector<std::string> part_notes;
  auto parts = open_held_parts(engine_keys, conn, part_notes);
  if (!parts) return fail(std::move(parts.error()));
  for (auto& note : part_notes) {
    run.summary.problems.push_back({std::string(kProblemSubjectSnapshot), std::move(note), 0});
  }
  auto unapplied = apply_opened_parts(context, *parts);
  if (!unapplied) return fail(std::move(unapplied.error()));
  for (auto& part : *unapplied) {
    run.summary.problems.push_back({std::string(kProblemSubjectSnapshot), std::move(part.text), 0});
  }

  // The key records and parts above may have brought the ring, so it is asked only now.
  auto keys = keys_at_hand(engine_keys);
  if (!keys) return fail(std::move(keys.error()));
  if (auto r = check_waiting_lines_for_mass_delete(context, *keys); !r) return r;
  const InboxApplyServices line_services{*keys, run.now_ms};
  if (auto r = apply_remote_lines(context, line_services); !r) return r;
  if (auto r = note_waiting_lines(context, line_services); !r) return r;
  // The person hears of refused lines after the pull, and the status keeps saying it while they wait.
  std::vector<PullProblem> line_problems;
  for (const PullProblem& problem : run.summary.problems) {
    if (problem.device != kProblemSubjectDeviceList) line_problems.push_back(problem);
  }
  if (auto r = record_refused_lines(conn, device, line_problems); !r) return r;

  // Lines of a device the list does not know yet come again with a later pull only if the
  // cursor stays where it was.
  if (run.args.move_cursor && !*unknown_device) {
    if (auto r = move_pull_cursor(conn, run.args.upto); !r) return r;
  }
  if (auto r = merge_followups(context, kept); !r) return r;
  if (const auto& hook = run.engine.shared()->test_hooks.before_pull_commit) hook();
  return {};
}

}  // namespace

PullApplyServices default_pull_apply_services() {
  PullApplyServices services;
  return services;
}

Result<PullSummary> sync_pull_apply_with(Engine& engine, const PullApplyArgs& args, const PullApplyServices& services) {
  if (auto r = take_in_early_key_records(engine, args.lines); !r) return fail(std::move(r.error()));
  PullRun run{engine, args, platform::clock_or_system(services.clock).now_ms(), {}};
  auto group = engine.write_group(Actor::user(engine.device_id()), std::string(kPullOrigin),
                                  [&](OpenWrite& write) { return run_pull_body(run, write); });
  if (!group) return fail(std::move(group.error()));
  return std::move(run.summary);
}

Result<PullSummary> sync_pull_apply(Engine& engine, const PullApplyArgs& args) {
  static const PullApplyServices services = default_pull_apply_services();
  return sync_pull_apply_with(engine, args, services);
}

}  // namespace tw::core::sync

namespace tw::core {

Result<sync::PullSummary> Engine::sync_pull_apply(const sync::PullApplyArgs& args) {
  return sync::sync_pull_apply(*this, args);
}

}  // namespace tw::core
