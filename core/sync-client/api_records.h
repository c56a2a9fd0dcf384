// The records in the bodies of the cloud's HTTP API, in the JSON value form the transport sends
// and hands back. The typed records are the engine's own (sync lines, pull and push, device-list
// entries, pairing, purge notice, snapshot upload); this file adds what the cloud client needs on
// top: readers from a parsed answer, writers to a request body, the pairing and registration
// bodies, and the small answers read key by key.
//
// Typed readers take a JSON object by key (unknown keys skipped) or a JSON array by position
// (the array form); anything else, a missing required key, a wrong type (null included where a
// value is defaulted) or an integer out of range refuses the whole record. Writers give objects
// whose keys are held in ascending byte order, optional members left out when none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/purge.h"
#include "core/tarnwick-core/sync/purge_records.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::sync_client {

using core::sync::DeviceEntry;
using core::sync::DeviceOp;
using core::sync::Line;
using core::sync::PairHello;
using core::sync::PairReveal;
using core::sync::PullRequest;
using core::sync::PullResponse;
using core::sync::PurgeRequest;
using core::sync::PushResponse;
using core::sync::SeqLine;
using core::sync::SnapshotUpload;
// The body of "/push".
using PushRequest = core::sync::PushBatch;

// ---- request bodies ----
json::Value pull_request_to_value(const PullRequest& request);
json::Value push_request_to_value(const PushRequest& request);
using core::sync::line_to_value;  // the engine's writer of one line
using core::sync::purge_request_to_value;  // the engine's writer, the same body
json::Value snapshot_upload_to_value(const SnapshotUpload& upload);
using core::sync::device_entry_to_value;   // the engine's writer (the removal entry)
json::Value pair_reveal_to_value(const PairReveal& reveal);

// The signed answer to a registration challenge: the challenge as the cloud gave it and this
// device's base64 signature over the claim text.
struct DeviceProof {
  std::string challenge;
  std::string sig;
  bool operator==(const DeviceProof&) const = default;
};

// The body of "/api/devices": {"id","kind":"desktop","name"} and, on the second attempt, "proof".
struct DeviceRegistration {
  std::string id;
  std::string name;
  std::optional<DeviceProof> proof;
  bool operator==(const DeviceRegistration&) const = default;
};
inline constexpr std::string_view kDeviceKindDesktop = "desktop";

json::Value device_proof_to_value(const DeviceProof& proof);
json::Value device_registration_to_value(const DeviceRegistration& registration);

// {"base","device","commit"} of "/pair/request" (base written as null), {"base":null,"device"} of
// "/pair/pending" and {"reveal","to"} of "/pair/reveal".
json::Value pair_request_body(std::string_view device, std::string_view commit);
json::Value pair_pending_body(std::string_view device);
json::Value pair_reveal_body(std::string_view to, const PairReveal& reveal);
// {"base","device"} of "/snapshot/info" and "/snapshot/get"; {"base"} of "/devices/get".
json::Value snapshot_ask_body(std::string_view base, std::string_view device);
json::Value devices_get_body(std::string_view base);
// {"base","entries":[entry]} of "/devices".
json::Value devices_change_body(std::string_view base, const DeviceEntry& removal);

// ---- answers read as typed records ----
json::JsonResult<PullResponse> read_pull_response(const json::Value& answer);
json::JsonResult<PushResponse> read_push_response(const json::Value& answer);
json::JsonResult<SeqLine> read_seq_line(const json::Value& value);
json::JsonResult<Line> read_line(const json::Value& value);
using core::sync::device_entry_from_value;  // the engine's reader of one entry
json::JsonResult<DeviceOp> read_device_op(const json::Value& value);
// The value must be an array; one entry that does not read refuses the list.
json::JsonResult<std::vector<DeviceEntry>> read_device_entries(const json::Value& value);
json::JsonResult<PairHello> read_pair_hello(const json::Value& value);

// ---- small answers read key by key ----
// A member counts only with the JSON type named; anything else gives none.
std::optional<std::string> text_member(const json::Value& answer, std::string_view key);
std::optional<uint64_t> uint_member(const json::Value& answer, std::string_view key);
std::optional<int64_t> int_member(const json::Value& answer, std::string_view key);
std::optional<bool> bool_member(const json::Value& answer, std::string_view key);

// "/devices/get": its "entries"; absent or unreadable gives an empty list.
std::vector<DeviceEntry> device_list_answer(const json::Value& answer);

// "/pair/pending": "asking" (false unless true) and the first of "hellos" when it reads.
struct PairPending {
  bool asking = false;
  std::optional<PairHello> hello;
  bool operator==(const PairPending&) const = default;
};
PairPending pair_pending_answer(const json::Value& answer);

}  // namespace tw::sync_client
