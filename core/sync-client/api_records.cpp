/*
 * Converts sync records between typed structs and JSON values, for requests going out and answers
 * coming in. Records with a field table go through the JSON codec, pull and push requests through
 * the engine's text writers and a parse back into a value, and bodies without a record type are
 * built by hand. On the way in, typed readers hand an error on, while the small readers at the end
 * turn a missing or mistyped member into none, false or an empty list.
 */
#include "core/sync-client/api_records.h"

#include <limits>

#include "core/json/codec.h"
#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::json {

template <>
struct Record<core::sync::PairHello> {
  using R = core::sync::PairHello;
  static constexpr std::string_view name = "PairHello";
  // This order is also the position order of the array form, so moving a field changes which
  // element fills it: in ["b1","a",2,"hh","dA","k","n"] the 2 is head. The quoted names are the
  // wire keys and may differ from the members, as headHash does.
  static constexpr auto fields =
      std::make_tuple(field<&R::base>("base"), field<&R::anchor>("anchor"), field<&R::head>("head"),
                      field<&R::head_hash>("headHash"), field<&R::device>("device"), field<&R::key>("key"),
                      field<&R::nonce>("nonce"));
};

template <>
struct Record<core::sync::PairReveal> {
  using R = core::sync::PairReveal;
  static constexpr std::string_view name = "PairReveal";
  static constexpr auto fields =
      std::make_tuple(field<&R::device>("device"), field<&R::key>("key"), field<&R::nonce>("nonce"));
};

template <>
struct Record<core::sync::SnapshotUpload> {
  using R = core::sync::SnapshotUpload;
  static constexpr std::string_view name = "SnapshotUpload";
  // The order here does not show in the written object, whose keys come out sorted: seq, sig, then
  // snapshot.
  static constexpr auto fields =
      std::make_tuple(field<&R::base>("base"), field<&R::device>("device"), field<&R::snapshot>("snapshot"),
                      field<&R::hash>("hash"), field<&R::sig>("sig"), field<&R::seq>("seq"));
};

}  // namespace tw::json

namespace tw::sync_client {

namespace {

// The engine writes its records as compact text; the transport takes a parsed body, whose
// members are held in ascending key order. Our own writer's text always parses.
json::Value body_of_record_text(const std::string& text) {
  auto tree = json::Tree::parse(text, std::numeric_limits<int>::max());
  // A failed parse would give a JSON null, with no error for the caller to see.
  return tree ? tree->to_value(tree->root()) : json::Value();
}

}  // namespace

json::Value pull_request_to_value(const PullRequest& request) {
  return body_of_record_text(core::sync::write_pull_request_json(request));
}

json::Value push_request_to_value(const PushRequest& request) {
  return body_of_record_text(core::sync::write_push_batch_json(request));
}

json::Value snapshot_upload_to_value(const SnapshotUpload& upload) { return json::to_value(upload); }

json::Value pair_reveal_to_value(const PairReveal& reveal) { return json::to_value(reveal); }

json::Value device_proof_to_value(const DeviceProof& proof) {
  return json::Value(json::Object{{"challenge", json::Value(proof.challenge)}, {"sig", json::Value(proof.sig)}});
}

json::Value device_registration_to_value(const DeviceRegistration& registration) {
  json::Object members{{"id", json::Value(registration.id)},
                       {"kind", json::Value(kDeviceKindDesktop)},
                       {"name", json::Value(registration.name)}};
  // "proof" sorts after "id", "kind" and "name", so appending it last keeps the keys in ascending
  // order. Without a proof the key is absent, not null.
  if (registration.proof) members.emplace_back("proof", device_proof_to_value(*registration.proof));
  return json::Value(std::move(members));
}

json::Value pair_request_body(std::string_view device, std::string_view commit) {
  // A default-constructed value is JSON null, so base is sent as null and not left out.
  return json::Value(
      json::Object{{"base", json::Value()}, {"commit", json::Value(commit)}, {"device", json::Value(device)}});
}

json::Value pair_pending_body(std::string_view device) {
  return json::Value(json::Object{{"base", json::Value()}, {"device", json::Value(device)}});
}

json::Value pair_reveal_body(std::string_view to, const PairReveal& reveal) {
  return json::Value(json::Object{{"reveal", pair_reveal_to_value(reveal)}, {"to", json::Value(to)}});
}

json::Value snapshot_ask_body(std::string_view base, std::string_view device) {
  return json::Value(json::Object{{"base", json::Value(base)}, {"device", json::Value(device)}});
}

json::Value devices_get_body(std::string_view base) { return json::Value(json::Object{{"base", json::Value(base)}}); }

json::Value devices_change_body(std::string_view base, const DeviceEntry& removal) {
  return json::Value(
      json::Object{{"base", json::Value(base)}, {"entries", json::Value(json::Array{device_entry_to_value(removal)})}});
}

json::JsonResult<PullResponse> read_pull_response(const json::Value& answer) {
  return core::sync::pull_response_from_value(answer);
}

json::JsonResult<PushResponse> read_push_response(const json::Value& answer) {
  // The engine reads a push answer from text only; an answer is small, so write it once more.
  return core::sync::parse_push_response_json(json::to_text(answer));
}

json::JsonResult<SeqLine> read_seq_line(const json::Value& value) {
  // A numbered line is read only inside a pull answer, by the same rules.
  json::JsonResult<PullResponse> holder = read_pull_response(
      json::Value(json::Object{{"lines", json::Value(json::Array{value})}, {"ok", json::Value(true)}}));
  // A line that does not read refuses the whole made-up answer, and its error goes to the caller.
  // Past this check the lines hold the one element put in above, which front then returns.
  if (!holder) return std::unexpected(std::move(holder.error()));
  return std::move(holder->lines.front());
}

json::JsonResult<Line> read_line(const json::Value& value) { return json::from_value<Line>(value); }

json::JsonResult<DeviceOp> read_device_op(const json::Value& value) { return json::from_value<DeviceOp>(value); }

json::JsonResult<std::vector<DeviceEntry>> read_device_entries(const json::Value& value) {
  return json::from_value<std::vector<DeviceEntry>>(value);
}

json::JsonResult<PairHello> read_pair_hello(const json::Value& value) { return json::from_value<PairHello>(value); }

std::optional<std::string> text_member(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<uint64_t> uint_member(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  // The number must be held as unsigned: 5 passes, while -3 and 1.0 give none and are not
  // converted.
  if (v == nullptr || v->kind() != json::Value::Kind::UInt) return std::nullopt;
  return v->as_uint();
}

std::optional<int64_t> int_member(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  if (v == nullptr) return std::nullopt;
  // Plain non-negative numbers are held as UInt, so a signed read has to accept both kinds.
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  // The bound keeps the cast from changing the value: 9223372036854775807 is returned,
  // 9223372036854775808 gives none.
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->as_uint());
  }
  return std::nullopt;
}

std::optional<bool> bool_member(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

std::vector<DeviceEntry> device_list_answer(const json::Value& answer) {
  const json::Value* entries = answer.find("entries");
  if (entries == nullptr) return {};
  json::JsonResult<std::vector<DeviceEntry>> read = read_device_entries(*entries);
  // One bad entry empties the whole result, so a caller cannot tell a missing list, an unreadable
  // one and a truly empty one apart.
  return read ? std::move(*read) : std::vector<DeviceEntry>{};
}

PairPending pair_pending_answer(const json::Value& answer) {
  PairPending pending;
  pending.asking = bool_member(answer, "asking").value_or(false);
  const json::Value* hellos = answer.find("hellos");
  // The array check must come before as_array, since hellos may be null, and the empty check
  // before front.
  if (hellos != nullptr && hellos->is_array() && !hellos->as_array().empty()) {
    // A malformed second element has no effect. A malformed first one leaves hello unset, with
    // asking kept as read and the next element not tried.
    json::JsonResult<PairHello> hello = read_pair_hello(hellos->as_array().front());
    if (hello) pending.hello = std::move(*hello);
  }
  return pending;
}

}  // namespace tw::sync_client
