#include "core/sync-client/join.h"

#include <fmt/format.h>

#include <utility>

#include "core/sync-client/api_records.h"
#include "core/sync-client/box_call.h"
#include "core/sync-client/round.h"
#include "core/sync-client/snapshot_download.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/join.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::sync_client {
namespace {

using core::sync::PairHello;

constexpr std::string_view kNotEmptyMessage =
    "The Tarnwick data on this computer is not empty, so it cannot join your account.";
constexpr std::string_view kNotEmptyFix =
    "Run `twk status` to see where it is. Joining needs an empty copy; your data stays where it is.";
constexpr std::string_view kNoDeviceListMessage = "This cloud account has no synced Tarnwick yet.";
// Only the desktop app makes an account's first device, so the fix says where in the app.
constexpr std::string_view kNoDeviceListFix =
    "Open the Tarnwick app on a computer that has your data, turn on Cloud Sync there (Settings → Data sync), then "
    "run `twk login` again.";
constexpr std::string_view kAlreadyListedMessage = "This computer is already in the account.";
constexpr std::string_view kAlreadyListedFix = "Nothing was changed.";
constexpr std::string_view kNobodyApprovedMessage = "Nobody approved this computer in 30 minutes.";
constexpr std::string_view kLoginAgainFix = "Run `twk login` again.";
constexpr std::string_view kRevealMismatchMessage = "The other device's answer did not match.";
constexpr std::string_view kRevealMismatchFix = "Nothing was changed. Run `twk login` again.";
constexpr std::string_view kNoDataMessage = "Your account's data did not come in 10 minutes.";
constexpr std::string_view kNoDataFix = "Open the Tarnwick app on your other device, then run `twk login` again.";
constexpr std::string_view kNewerAppMessage = "Your other device runs a newer Tarnwick.";
constexpr std::string_view kNewerAppFix = "Update twk (`twk update`), then run `twk login` again.";

constexpr std::string_view kThreeMinutesLine =
    "twk: the app did not add this computer in 3 minutes. Asking again: click Approve in the app once more. "
    "Waiting…\n";
constexpr std::string_view kPairingEndedLine =
    "twk: the pairing ended before this computer was added. Asking again: click Approve in the app once more. "
    "Waiting…\n";
constexpr std::string_view kApprovedLine = "twk: approved. Getting your notes and entries (no big files)…\n";
constexpr std::string_view kKeyWaitingLine =
    "twk: your account uses end-to-end encryption. Waiting for your app to give this computer the key…\n";
constexpr std::string_view kKeyNotYetLine =
    "twk: the key did not come yet. Run `twk unlock` (your 12 recovery words or your encryption password), or "
    "approve this computer on another device: Settings → Security → End-to-end encryption.\n";
constexpr std::string_view kKeyCameLine = "twk: this computer has the key. Your end-to-end items open here.\n";

CloudError join_refusal(std::string_view message, std::string_view fix) {
  return CloudError::engine_failed(refused_error(std::string(message), std::string(fix)));
}

// "asking" counts as false only as the JSON value false: absent or of another kind it does not.
bool asking_is_false(const json::Value& body) { return bool_member(body, "asking") == false; }

// The first hello of "/pair/pending"; later elements are never read.
std::optional<PairHello> first_hello(const json::Value& body) {
  const json::Value* hellos = body.find("hellos");
  if (hellos == nullptr || !hellos->is_array() || hellos->as_array().empty()) return std::nullopt;
  auto hello = read_pair_hello(hellos->as_array().front());
  if (!hello) return std::nullopt;
  return std::move(*hello);
}

// Reveals the request's own values to the held hello; a code that comes out is stored with the
// offer and shown.
CloudResult<PairStepOutcome> reveal_to_hello(CloudApi& api, PairingState& state) {
  const PairHello& hello = *state.hello;
  auto answer = box_call(api, "/pair/reveal", pair_reveal_body(hello.device, state.request.reveal));
  if (!answer) return cloud_fail(std::move(answer.error()));
  if (answer->status != 200) {
    std::string code = answer_error_code(answer->body);
    if (code == "noPairRequest") return PairStepOutcome{PairStepOutcome::Kind::Ended, {}};
    return cloud_fail(CloudError::refused(std::move(code)));
  }
  auto code = core::sync::pairing_code(state.request, hello, state.request.reveal);
  if (!code) return cloud_fail(join_refusal(kRevealMismatchMessage, kRevealMismatchFix));
  state.offer = pair_offer_from_hello(hello);
  state.digits = *code;
  return PairStepOutcome{PairStepOutcome::Kind::Shown, *code};
}

// The turn once the digits are out: listed means approved; a request the approving device closed
// without listing this device ended the pairing.
CloudResult<PairStepOutcome> turn_after_reveal(CloudApi& api, std::string_view device, PairingState& state) {
  const std::string base = state.offer->base;
  auto listed = is_device_listed(api, base, device);
  if (!listed) return cloud_fail(std::move(listed.error()));
  if (*listed) return PairStepOutcome{PairStepOutcome::Kind::Approved, {}};
  auto pending = box_call(api, "/pair/pending", pair_pending_body(device));
  if (!pending) return cloud_fail(std::move(pending.error()));
  if (asking_is_false(pending->body)) {
    auto again = is_device_listed(api, base, device);
    if (!again) return cloud_fail(std::move(again.error()));
    return PairStepOutcome{*again ? PairStepOutcome::Kind::Approved : PairStepOutcome::Kind::Ended, {}};
  }
  return PairStepOutcome{PairStepOutcome::Kind::Shown, state.digits.value_or(std::string())};
}

void say(const ProgressSink& progress, std::string_view text) {
  if (progress) progress(text);
}

std::string approval_lines(std::string_view device_name) {
  return fmt::format(
      "twk: now approve this computer in your Tarnwick app (the desktop app, or {} where your data already "
      "is).\n     It shows \"{} wants to join\". Click Approve there. Waiting…\n",
      kWebAppHost, device_name);
}

std::string digits_lines(std::string_view digits, bool asked_again) {
  std::string_view lead = asked_again ? "your app shows six new digits." : "your app shows six digits.";
  return fmt::format(
      "twk: {} They must be:  {} {}\n     If they match, click \"Yes, add it\" there. If not, close it: someone "
      "else is asking.\n",
      lead, digits.substr(0, 3), digits.substr(3));
}

// One data attempt: joined (true), not there yet (false), or its failure.
CloudResult<bool> data_attempt(const JoinInput& input, const PairOffer& offer) {
  auto entries = fetch_device_list(input.api, offer.base);
  if (!entries) return cloud_fail(std::move(entries.error()));
  auto snapshot = download_snapshot(input.api, offer.base, input.engine.device_id());
  if (!snapshot) return cloud_fail(std::move(snapshot.error()));
  if (!*snapshot) return false;
  PairHello hello{offer.base, offer.anchor, offer.head, offer.head_hash, {}, {}, {}};
  auto joined = input.engine.sync_join(input.signer, hello, *entries, **snapshot);
  if (!joined) {
    if (joined.error().code == ErrorCode::VersionMismatch) {
      return cloud_fail(CloudError::engine_failed(
          EngineError::make(ErrorCode::VersionMismatch, std::string(kNewerAppMessage), std::string(kNewerAppFix))));
    }
    return cloud_fail(CloudError::engine_failed(std::move(joined.error())));
  }
  return true;
}

void one_round(const JoinInput& input) {
  if (input.run_round) {
    input.run_round();
    return;
  }
  (void)sync_round(input.api, input.signer, input.engine);
}

// On an end-to-end account without the key here, rounds every 3 s for up to 90 s so the key the
// app hands over can arrive; the join succeeds either way.
void wait_for_key(const JoinInput& input) {
  auto status = input.engine.read_e2e_status();
  if (!status || !status->on || status->unlocked) return;
  say(input.progress, kKeyWaitingLine);
  const int64_t deadline = input.clock.now_ms() + kKeyLimitMs;
  for (;;) {
    if (input.clock.now_ms() >= deadline) {
      say(input.progress, kKeyNotYetLine);
      return;
    }
    one_round(input);
    status = input.engine.read_e2e_status();
    if (!status) return;
    if (!status->on || status->unlocked) {
      say(input.progress, kKeyCameLine);
      return;
    }
    input.clock.sleep_ms(kKeyTurnMs);
  }
}

}  // namespace

PairOffer pair_offer_from_hello(const core::sync::PairHello& hello) {
  return PairOffer{hello.base, hello.anchor, hello.head, hello.head_hash};
}

CloudResult<PairingState> join_precheck(core::Engine& engine, const core::sync::DeviceSigner& signer, CloudApi& api) {
  auto counts = engine.local_data_counts();
  if (!counts) return cloud_fail(CloudError::engine_failed(std::move(counts.error())));
  if (!counts->empty || counts->synced) return cloud_fail(join_refusal(kNotEmptyMessage, kNotEmptyFix));
  auto request = core::sync::start_pairing(engine.device_id(), core::base64_encode(signer.public_key()));
  if (!request) return cloud_fail(CloudError::engine_failed(std::move(request.error())));
  auto answer = box_call(api, "/pair/request", pair_request_body(request->device, request->commit));
  if (!answer) return cloud_fail(std::move(answer.error()));
  if (answer->status == 200) return PairingState{std::move(*request), std::nullopt, std::nullopt, std::nullopt};
  std::string code = answer_error_code(answer->body);
  if (code == "noDeviceList") return cloud_fail(join_refusal(kNoDeviceListMessage, kNoDeviceListFix));
  if (code == "alreadyListed") return cloud_fail(join_refusal(kAlreadyListedMessage, kAlreadyListedFix));
  return cloud_fail(CloudError::refused(std::move(code)));
}

CloudResult<std::vector<core::sync::DeviceEntry>> fetch_device_list(CloudApi& api, std::string_view base) {
  auto answer = box_call(api, "/devices/get", devices_get_body(base));
  if (!answer) return cloud_fail(std::move(answer.error()));
  // The status is not read: an answer without a readable list is an empty list.
  return device_list_answer(answer->body);
}

CloudResult<bool> is_device_listed(CloudApi& api, std::string_view base, std::string_view device) {
  auto entries = fetch_device_list(api, base);
  if (!entries) return cloud_fail(std::move(entries.error()));
  for (const auto& entry : *entries) {
    if (entry.op == core::sync::DeviceOp::Add && entry.device == device) return true;
  }
  return false;
}

CloudResult<PairStepOutcome> pairing_step(CloudApi& api, std::string_view device, PairingState& state) {
  if (state.offer) return turn_after_reveal(api, device, state);
  if (state.hello) return reveal_to_hello(api, state);
  auto pending = box_call(api, "/pair/pending", pair_pending_body(device));
  if (!pending) return cloud_fail(std::move(pending.error()));
  if (auto hello = first_hello(pending->body)) {
    state.hello = std::move(*hello);
    return reveal_to_hello(api, state);
  }
  if (asking_is_false(pending->body)) {
    // The approving device closed the request before any hello: ask once more with the same
    // commit. Only a failed call counts; what the box answers is not read.
    auto again = box_call(api, "/pair/request", pair_request_body(state.request.device, state.request.commit));
    if (!again) return cloud_fail(std::move(again.error()));
  }
  return PairStepOutcome{PairStepOutcome::Kind::Waiting, {}};
}

std::optional<CloudError> registration_failure(const CallResult<RegistrationOutcome>& outcome) {
  if (!outcome) return cloud_error_from_call(outcome.error());
  return registration_refusal(*outcome);
}

CloudResult<std::optional<json::Value>> join_account(JoinInput input) {
  if (auto failure = registration_failure(input.register_this_device())) return cloud_fail(std::move(*failure));
  if (!input.join) return std::move(input.user);

  auto state = join_precheck(input.engine, input.signer, input.api);
  if (!state) return cloud_fail(std::move(state.error()));
  const std::string device = input.engine.device_id();
  say(input.progress, approval_lines(input.device_name));

  const int64_t pairing_deadline = input.clock.now_ms() + kPairingLimitMs;
  std::optional<std::string> shown;
  int64_t shown_at = 0;
  bool asked_again = false;
  for (;;) {
    if (input.clock.now_ms() > pairing_deadline) return cloud_fail(join_refusal(kNobodyApprovedMessage, kLoginAgainFix));
    auto step = pairing_step(input.api, device, *state);
    PairStepOutcome outcome;
    if (step) {
      outcome = std::move(*step);
    } else if (step.error().kind != CloudError::Kind::Offline) {
      return cloud_fail(std::move(step.error()));
    }
    bool ask_again = false;
    switch (outcome.kind) {
      case PairStepOutcome::Kind::Waiting:
        break;
      case PairStepOutcome::Kind::Shown:
        if (!shown || *shown != outcome.digits) {
          shown = outcome.digits;
          shown_at = input.clock.now_ms();
          say(input.progress, digits_lines(outcome.digits, asked_again));
        } else if (input.clock.now_ms() - shown_at > kDigitsAgainMs) {
          say(input.progress, kThreeMinutesLine);
          ask_again = true;
        }
        break;
      case PairStepOutcome::Kind::Approved:
        say(input.progress, kApprovedLine);
        break;
      case PairStepOutcome::Kind::Ended:
        say(input.progress, kPairingEndedLine);
        ask_again = true;
        break;
    }
    if (outcome.kind == PairStepOutcome::Kind::Approved) break;
    if (ask_again) {
      auto fresh = join_precheck(input.engine, input.signer, input.api);
      if (!fresh) return cloud_fail(std::move(fresh.error()));
      *state = std::move(*fresh);
      shown.reset();
      asked_again = true;
    }
    input.clock.sleep_ms(kPairingTurnMs);
  }

  if (!state->offer) return cloud_fail(CloudError::engine_failed(pairing_lost_offer_error()));
  const PairOffer offer = *state->offer;
  const int64_t data_deadline = input.clock.now_ms() + kDataLimitMs;
  for (;;) {
    auto attempt = data_attempt(input, offer);
    if (attempt && *attempt) break;
    if (!attempt && attempt.error().kind != CloudError::Kind::Offline) return cloud_fail(std::move(attempt.error()));
    if (input.clock.now_ms() >= data_deadline) {
      if (!attempt) return cloud_fail(std::move(attempt.error()));
      return cloud_fail(join_refusal(kNoDataMessage, kNoDataFix));
    }
    input.clock.sleep_ms(kDataAttemptMs);
  }

  // The first round's result is not read: the folder has joined, and a round that failed now
  // is made up by the next command's.
  one_round(input);
  wait_for_key(input);
  return std::move(input.user);
}

JoinInput join_input_for(CloudClient& client, core::Engine& engine, const core::sync::DeviceSigner& signer,
                         ProgressSink progress, bool join, std::optional<json::Value> user) {
  return JoinInput{client,
                   [&client] { return register_device(client); },
                   engine,
                   signer,
                   client.clock(),
                   std::move(progress),
                   client.device_name(),
                   join,
                   std::move(user),
                   {}};
}

}  // namespace tw::sync_client
