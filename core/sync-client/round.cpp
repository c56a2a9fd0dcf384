#include "core/sync-client/round.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/json/value.h"
#include "core/sync-client/api_records.h"
#include "core/sync-client/box_call.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/endpoints.h"
#include "core/sync-client/snapshot_download.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
#include "core/tarnwick-core/sync/status.h"

namespace tw::sync_client {
namespace {

namespace csync = core::sync;

// The box's refusals of a pull that the engine has already turned into local state (a halt or a
// heal need): not errors of the pull; the round reads their effect from the status.
bool pull_refusal_taken_in(std::string_view code) {
  return code == kCodeNoCommonBase || code == kCodeDeviceListFork || code == kCodeSnapshotRequired;
}

// The answer as the box's PullResponse; one that does not read is a refusal with the answer's
// error code, so the engine still hears what the box said.
csync::PullResponse read_pull_answer(const Answer& answer) {
  if (auto read = sync_client::read_pull_response(answer.body)) return std::move(*read);
  csync::PullResponse refusal;
  refusal.error = answer_error_code(answer.body);
  return refusal;
}

csync::PushResponse read_push_answer(const Answer& answer) {
  if (auto read = sync_client::read_push_response(answer.body)) return std::move(*read);
  csync::PushResponse refusal;
  refusal.error = answer_error_code(answer.body);
  return refusal;
}

CloudError engine_failure(EngineError error) { return CloudError::engine_failed(std::move(error)); }

// Step 11 of the round: a fresh snapshot when nothing waits to be sent or applied and it is
// small enough; the box's answer counts as done whatever it holds.
CloudResult<void> upload_snapshot(CloudApi& api, const csync::DeviceSigner& signer, core::Engine& engine) {
  auto status = engine.read_sync_status();
  if (!status) return cloud_fail(engine_failure(std::move(status.error())));
  if (status->waiting != 0 || status->inbox != 0) return {};
  auto snapshot = engine.sync_make_snapshot(signer);
  if (!snapshot) return cloud_fail(engine_failure(std::move(snapshot.error())));
  if (snapshot->snapshot.size() > kSnapshotUploadLimit) return {};
  auto sent = box_call(api, kSnapshotPath, sync_client::snapshot_upload_to_value(*snapshot));
  if (!sent) return cloud_fail(std::move(sent.error()));
  return {};
}

// Step 12: the purge notice, recorded as told only when the box answered 200.
CloudResult<void> tell_purge(CloudApi& api, const csync::DeviceSigner& signer, core::Engine& engine) {
  auto notice = engine.purge_request(signer);
  if (!notice) return cloud_fail(engine_failure(std::move(notice.error())));
  if (!notice->has_value()) return {};
  const uint64_t upto = (*notice)->upto;
  auto sent = box_call(api, kPurgePath, sync_client::purge_request_to_value(**notice));
  if (!sent) return cloud_fail(std::move(sent.error()));
  if (sent->status != 200) return {};
  if (auto told = engine.purge_told(upto); !told) return cloud_fail(engine_failure(std::move(told.error())));
  return {};
}

// The push, telling the round whether it ended because the box's answer stopped sync: then
// the engine refuses every further step of the round, and the halt is the status's to show.
CloudResult<bool> push_until_halted(CloudApi& api, core::Engine& engine, const core::sync::DeviceSigner& signer,
                                    uint64_t& pushed) {
  for (uint32_t batch_index = 0; batch_index < kPushBatchLimit; ++batch_index) {
    auto batch = core::sync::sync_push_prepare(engine, signer, kPushBatchLines);
    if (!batch) return cloud_fail(engine_failure(std::move(batch.error())));
    if (batch->lines.empty()) return false;
    const size_t kept = push_batch_cut(batch->lines);
    batch->lines.resize(kept);
    auto answer = box_call(api, kPushPath, sync_client::push_request_to_value(*batch));
    if (!answer) return cloud_fail(std::move(answer.error()));
    csync::PushResponse response = read_push_answer(*answer);
    auto status = core::sync::sync_push_answer(engine, response);
    if (!status) return cloud_fail(engine_failure(std::move(status.error())));
    if (response.ok) {
      pushed += kept;
      continue;
    }
    if (status->halted) return true;
    std::string code = response.error.value_or("unknown");
    // The engine set its acknowledged mark back to what the box holds; the next batch re-sends.
    if (code == core::sync::kPushErrorGap && batch_index < kGapResendBatches) continue;
    return cloud_fail(cloud_error_from_code(std::move(code)));
  }
  return false;
}

}  // namespace

size_t push_batch_cut(std::span<const core::sync::Line> lines) {
  if (lines.empty()) return 0;
  uint64_t total = lines.front().body.size() + kPushLineOverhead;
  size_t kept = 1;
  while (kept < lines.size()) {
    const uint64_t cost = lines[kept].body.size() + kPushLineOverhead;
    if (total + cost > kPushBatchBytes) break;
    total += cost;
    ++kept;
  }
  return kept;
}

namespace {

// pull_lines, keeping the newest lines per device the box said it holds in `heads`, so that a
// round cut short can tell how much it left for the next one.
CloudResult<bool> pull_lines_seeing_heads(CloudApi& api, core::Engine& engine, uint64_t& pulled,
                                          csync::DeviceNumbers& heads) {
  bool wants_snapshot = false;
  for (uint32_t pages = 0; pages < kPullPageLimit; ++pages) {
    auto request = core::sync::sync_pull_request(engine, kPullPageLines);
    if (!request) return cloud_fail(engine_failure(std::move(request.error())));
    auto answer = box_call(api, kPullPath, sync_client::pull_request_to_value(*request));
    if (!answer) return cloud_fail(std::move(answer.error()));
    csync::PullResponse page = read_pull_answer(*answer);
    if (!page.ok) {
      // The engine records what the box said (a snapshot it requires, a fork, another base)
      // whatever the pull makes of it; its own refusal of the answer changes nothing here.
      (void)core::sync::sync_pull_store(engine, page);
      std::string code = page.error.value_or("");
      if (pull_refusal_taken_in(code)) return false;
      return cloud_fail(cloud_error_from_code(std::move(code)));
    }
    if (page.wantSnapshot) wants_snapshot = true;
    for (const auto& [device, n] : page.heads) heads[device] = std::max(heads[device], n);
    auto stored = core::sync::sync_pull_store(engine, page);
    if (!stored) return cloud_fail(engine_failure(std::move(stored.error())));
    pulled += stored->lines_applied;
    if (page.more) continue;
    // The box has nothing after this page, but lines taken in may have shown gaps in other
    // devices' chains that the next request asks for by name.
    if (stored->lines_applied > 0 && !stored->missing.empty()) continue;
    return wants_snapshot;
  }
  return wants_snapshot;
}

}  // namespace

CloudResult<bool> pull_lines(CloudApi& api, core::Engine& engine, uint64_t& pulled) {
  csync::DeviceNumbers heads;
  return pull_lines_seeing_heads(api, engine, pulled, heads);
}

CloudResult<void> push_lines(CloudApi& api, core::Engine& engine, const core::sync::DeviceSigner& signer,
                             uint64_t& pushed) {
  auto pushing = push_until_halted(api, engine, signer, pushed);
  if (!pushing) return cloud_fail(std::move(pushing.error()));
  return {};
}

CloudResult<bool> catch_up_snapshot(CloudApi& api, core::Engine& engine) {
  auto status = engine.read_sync_status();
  if (!status) return cloud_fail(engine_failure(std::move(status.error())));
  if (!status->base || !status->heal) return false;
  auto copy = download_snapshot(api, *status->base, status->device);
  if (!copy) return cloud_fail(std::move(copy.error()));
  if (!copy->has_value()) return false;
  auto adopted = engine.adopt_snapshot(**copy);
  if (!adopted) return cloud_fail(engine_failure(std::move(adopted.error())));
  return adopted->adopted;
}

namespace {

// The round, counting into `summary` as it goes: a round abandoned at its budget still tells
// what it had done.
CloudResult<RoundSummary> sync_round_counting(CloudApi& api, const core::sync::DeviceSigner& signer,
                                              core::Engine& engine, RoundSummary& summary,
                                              csync::DeviceNumbers& heads) {
  auto status = engine.read_sync_status();
  if (!status) return cloud_fail(engine_failure(std::move(status.error())));
  if (status->enabled && status->heal) {
    auto installed = catch_up_snapshot(api, engine);
    if (!installed) return cloud_fail(std::move(installed.error()));
    if (*installed) {
      status = engine.read_sync_status();
      if (!status) return cloud_fail(engine_failure(std::move(status.error())));
    }
  }
  if (!status->enabled || !status->base || status->halted) {
    summary.skipped = true;
    return summary;
  }

  std::optional<CloudError> first_push_refusal;
  auto first_push = push_until_halted(api, engine, signer, summary.pushed);
  if (!first_push) {
    if (first_push.error().kind != CloudError::Kind::Refused) return cloud_fail(std::move(first_push.error()));
    first_push_refusal = std::move(first_push.error());
  } else if (*first_push) {
    // The box's answer stopped sync here: the engine refuses to take in pulls or make
    // snapshots until the person or a snapshot resolves it, and the status shows why.
    return summary;
  }

  auto wants = pull_lines_seeing_heads(api, engine, summary.pulled, heads);
  if (!wants) return cloud_fail(std::move(wants.error()));
  bool wants_snapshot = *wants;

  status = engine.read_sync_status();
  if (!status) return cloud_fail(engine_failure(std::move(status.error())));
  bool installed = false;
  if (status->heal) {
    auto caught_up = catch_up_snapshot(api, engine);
    if (!caught_up) return cloud_fail(std::move(caught_up.error()));
    installed = *caught_up;
    if (installed) {
      auto again = pull_lines_seeing_heads(api, engine, summary.pulled, heads);
      if (!again) return cloud_fail(std::move(again.error()));
      wants_snapshot = wants_snapshot || *again;
    }
  }

  if (first_push_refusal || installed) {
    status = engine.read_sync_status();
    if (!status) return cloud_fail(engine_failure(std::move(status.error())));
  }
  if (first_push_refusal) {
    if (status->halted) return summary;
    return cloud_fail(std::move(*first_push_refusal));
  }
  // A pull the box refused with a fork of the device list or another base may have stopped
  // sync: the engine then sends and snapshots nothing more, and the status shows why.
  if (status->halted) return summary;

  auto second_push = push_until_halted(api, engine, signer, summary.pushed);
  if (!second_push) return cloud_fail(std::move(second_push.error()));
  if (*second_push) return summary;

  // A failed read of the key status only means it asks for no snapshot.
  auto e2e = engine.read_e2e_status();
  const bool snapshot_due = e2e && e2e->snapshot_due;
  if (snapshot_due || wants_snapshot) {
    if (auto uploaded = upload_snapshot(api, signer, engine); !uploaded) return cloud_fail(std::move(uploaded.error()));
  }
  if (auto told = tell_purge(api, signer, engine); !told) return cloud_fail(std::move(told.error()));
  return summary;
}

// What a round cut short left: this device's lines still to send, and the lines the box said it
// holds of other devices beyond those taken in here.
std::optional<uint64_t> changes_left(core::Engine& engine, const csync::DeviceNumbers& heads) {
  auto status = engine.read_sync_status();
  if (!status) return std::nullopt;
  uint64_t left = status->waiting;
  for (const auto& [device, head] : heads) {
    if (device == status->device) continue;
    uint64_t taken = 0;
    for (const auto& [peer, n] : status->peers) {
      if (peer == device && n > 0) taken = static_cast<uint64_t>(n);
    }
    if (head > taken) left += head - taken;
  }
  return left;
}

}  // namespace

CloudResult<RoundSummary> sync_round(CloudApi& api, const core::sync::DeviceSigner& signer, core::Engine& engine) {
  RoundSummary summary;
  csync::DeviceNumbers heads;
  return sync_round_counting(api, signer, engine, summary, heads);
}

TimedRound timed_sync_round(std::chrono::nanoseconds limit, core::Engine& engine, CloudClient& client,
                            const core::sync::DeviceSigner& signer) {
  const int64_t now = client.clock().now_ms();
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  std::optional<int64_t> deadline;
  // The clock never reads below 0, so only a sum past the largest time cannot be represented.
  if (limit_ms <= std::numeric_limits<int64_t>::max() - now) deadline = now + limit_ms;
  client.set_deadline(deadline);
  RoundSummary progress;
  csync::DeviceNumbers heads;
  const uint64_t answers_before = client.answers_received();
  auto result = sync_round_counting(client, signer, engine, progress, heads);
  client.set_deadline(std::nullopt);
  // The transport refuses to start a request past the budget and shortens the one under way to
  // what is left, so a round stopped by its budget ends in an error at or after the deadline.
  // A request whose time-out was what was left of the budget and that timed out also ran the
  // budget out, even when the clock it was measured on says a moment less.
  const bool budget_spent =
      !result && deadline &&
      (client.clock().now_ms() >= *deadline ||
       (client.last_bound_by_budget() && result.error().kind == CloudError::Kind::Offline && result.error().timed_out));
  if (budget_spent) {
    TimedRound cut;
    cut.done = progress;
    cut.left = changes_left(engine, heads);
    cut.reached = client.answers_received() > answers_before;
    return cut;
  }
  return TimedRound{std::move(result), {}, {}, true};
}

}  // namespace tw::sync_client
