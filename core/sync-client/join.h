// Bringing a computer whose data folder is still empty into the person's account: register it as
// a device, check that joining loses nothing, pair with one of the person's devices by six digits
// both show, take the account's device list and snapshot, run a first sync round and wait a short
// while for the end-to-end key. Everything that waits on the other side is polling with fixed
// intervals and deadlines on the injected Clock; the person follows it through the progress lines
// handed to a sink (standard error in the program).
//
// Every refusal made here is a CloudError of kind EngineFailed carrying the EngineError the person
// reads (code refused unless stated), so one error type carries both the box's failures and the
// join's own refusals; engine_error_from_cloud turns either into the command's error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/cloud_error.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/pairing.h"

namespace tw::core {
class Engine;
}
namespace tw::core::sync {
class DeviceSigner;
}

namespace tw::sync_client {

// The host of the product's web app, named in the approval line.
inline constexpr std::string_view kWebAppHost = "app.tarnwick.com";

// How long each wait of the join lasts and how often it looks again.
inline constexpr int64_t kPairingTurnMs = 2'000;
inline constexpr int64_t kPairingLimitMs = 1'800'000;
inline constexpr int64_t kDigitsAgainMs = 180'000;
inline constexpr int64_t kDataAttemptMs = 2'000;
inline constexpr int64_t kDataLimitMs = 600'000;
inline constexpr int64_t kKeyTurnMs = 3'000;
inline constexpr int64_t kKeyLimitMs = 90'000;

// What the approving device holds of the account's device list, kept from the hello whose
// pairing came out; the join checks the box's list against it.
struct PairOffer {
  std::string base;
  std::string anchor;
  uint64_t head = 0;
  std::string head_hash;
  bool operator==(const PairOffer&) const = default;
};

PairOffer pair_offer_from_hello(const core::sync::PairHello& hello);

// One pairing attempt: the request always (its commit went to the cloud; its reveal stays here
// until the hello comes), the hello being revealed to, and once its code came out the offer and
// the six digits, set together.
struct PairingState {
  core::sync::PairStart request;
  std::optional<core::sync::PairHello> hello;
  std::optional<PairOffer> offer;
  std::optional<std::string> digits;
};

// One turn of the pairing: nothing new, the digits to show, this device is on the account's
// device list, or the pairing request is gone without it.
struct PairStepOutcome {
  enum class Kind : uint8_t { Waiting, Shown, Approved, Ended };
  Kind kind = Kind::Waiting;
  std::string digits;  // Shown only
  bool operator==(const PairStepOutcome&) const = default;
};

// The local check (nothing in the folder, no sync base), a new pairing request with a fresh nonce
// and its "/pair/request". Refusals: not empty, "noDeviceList", "alreadyListed"; any other code is
// Refused with it; an engine failure is EngineFailed with it unchanged.
CloudResult<PairingState> join_precheck(core::Engine& engine, const core::sync::DeviceSigner& signer, CloudApi& api);

// The account's device list in the answer's order; an answer that does not read as a list of
// entries reads as the empty list.
CloudResult<std::vector<core::sync::DeviceEntry>> fetch_device_list(CloudApi& api, std::string_view base);

// True when some add entry of the list names `device` byte for byte (remove entries are not read).
CloudResult<bool> is_device_listed(CloudApi& api, std::string_view base, std::string_view device);

// One turn of the pairing over "/pair/pending", "/pair/reveal" and the device list; updates the
// state. A reveal that does not match the commit is the refusal "The other device's answer did
// not match.".
CloudResult<PairStepOutcome> pairing_step(CloudApi& api, std::string_view device, PairingState& state);

// The registration outcome (or its failure) as the join reports it: registered gives nothing,
// removed and refused their refusals, a failed call its CloudError.
std::optional<CloudError> registration_failure(const CallResult<RegistrationOutcome>& outcome);

// Receives each progress line with its line break, as soon as it is due.
using ProgressSink = std::function<void(std::string_view text)>;

struct JoinInput {
  CloudApi& api;
  // Registers this computer with the person's session (register_device on the command's
  // CloudClient); tests hand in their own.
  std::function<CallResult<RegistrationOutcome>()> register_this_device;
  core::Engine& engine;
  const core::sync::DeviceSigner& signer;
  platform::Clock& clock;
  ProgressSink progress;
  std::string device_name;  // device_name() in the program
  bool join = true;         // off: only the registration runs
  std::optional<json::Value> user;
  // One sync round whose result the join does not read; sync_round over api, signer and engine
  // when empty.
  std::function<void()> run_round;
};

// The whole join; success gives back the user record it was given.
CloudResult<std::optional<json::Value>> join_account(JoinInput input);

// The program's input: the command's CloudClient as the transport, its register_device, clock
// and device name; the rounds are sync_round over it.
JoinInput join_input_for(CloudClient& client, core::Engine& engine, const core::sync::DeviceSigner& signer,
                         ProgressSink progress, bool join, std::optional<json::Value> user);

}  // namespace tw::sync_client
