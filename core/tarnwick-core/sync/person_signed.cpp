/*
 * Decides whether a batch made in the person's name carries a fresh, valid device signature, and
 * checks devices against the account's device list. For a batch, the key registered under the
 * actor's name is read first; without one the batch is not checked, otherwise time and signature
 * decide between Signed and Unsigned. The list checks load the stored list and compare membership
 * and key. Storage errors are passed up as errors, while a signature or a root that does not hold
 * is an ordinary negative answer.
 */
#include "core/tarnwick-core/sync/person_signed.h"

#include <chrono>

#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/device_list.h"

namespace tw::core::sync {
namespace {

// The distance of two times however far apart they are: the app's `at` comes from outside and
// may be any 64-bit value, so a signed subtraction could overflow.
uint64_t person_signed_distance_ms(int64_t a, int64_t b) {
  // Unsigned subtraction wraps, so the result is right across zero too: for -1 and 1 it is 1 -
  // (2^64 - 1), which wraps to 2.
  return a < b ? static_cast<uint64_t>(b) - static_cast<uint64_t>(a) : static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
}

}  // namespace

Result<std::optional<std::vector<uint8_t>>> read_device_key(Connection& conn, std::string_view actor_name) {
  std::string key = "device_key:";
  key += actor_name;
  auto text = meta_get(conn, key);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<std::vector<uint8_t>>();
  auto bytes = base64_decode_lenient(**text);
  // An empty value is no key at all: nothing could ever verify under it.
  if (!bytes || bytes->empty()) return std::optional<std::vector<uint8_t>>();
  return bytes;
}

// The signer must produce the same JSON byte for byte, with the commands in the same order, or the
// digest differs.
std::string commands_digest(const std::vector<Command>& commands) { return sha256_hex(commands_to_json(commands)); }

bool person_signature_valid(std::span<const uint8_t> key, const Actor& actor, const std::vector<Command>& commands,
                            int64_t now_ms) {
  if (!actor.reason || !actor.reason->signature) return false;
  const DeviceSignature& signature = *actor.reason->signature;
  // The limit itself still counts as fresh: a distance of 300,000 ms passes and 300,001 does not.
  // The time is also part of the signed text, so moving `at` into the window breaks the signature.
  if (person_signed_distance_ms(signature.at, now_ms) > static_cast<uint64_t>(kPersonSignatureWindowMs)) return false;
  auto sig = base64_decode_lenient(signature.sig);
  if (!sig) return false;
  const std::string text = protected_change_text(actor.program, signature.at, commands_digest(commands));
  return verify_ed25519(key, platform::as_bytes(text), *sig);
}

Result<BatchSignatureState> load_device_key_state_at(Connection& conn, const Actor& actor,
                                                     const std::vector<Command>& commands, int64_t now_ms) {
  // Callers of another kind leave here before the key is read, even if they carry a valid
  // signature.
  if (actor.kind != schema::ActorKind::User) return BatchSignatureState::NotChecked;
  auto key = read_device_key(conn, actor.program);
  if (!key) return fail(std::move(key.error()));
  if (!*key) return BatchSignatureState::NotChecked;
  return person_signature_valid(**key, actor, commands, now_ms) ? BatchSignatureState::Signed
                                                                 : BatchSignatureState::Unsigned;
}

Result<BatchSignatureState> load_device_key_state(Connection& conn, const Actor& actor,
                                                  const std::vector<Command>& commands) {
  return load_device_key_state_at(conn, actor, commands, platform::wall_clock_ms());
}

Result<void> require_device_listed_with_key(Connection& conn, std::string_view device_id, const DeviceSigner& signer) {
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  const auto it = list->devices.find(device_id);
  // A removed device keeps its entry in the map with a flag set, so finding it is not enough.
  const bool listed = it != list->devices.end() && !it->second.removed;
  if (listed && it->second.key == base64_encode(signer.public_key())) return {};
  return fail(EngineError::make(
      ErrorCode::NotAllowed, "The account's device list does not hold this device with this key.",
      "Use the key this device was added with (it is in the OS keychain), or pair the device again."));
}

Result<bool> box_root_is_member(Connection& conn, std::string_view base, const std::optional<std::string>& box_base,
                                const std::optional<DeviceEntry>& box_root) {
  if (!box_base || !box_root || *box_base == base) return false;
  const DeviceEntry& root = *box_root;
  // A root is entry 1, in which a device adds itself. The number, operation and names are compared
  // before any signature work.
  if (root.i != 1 || root.op != DeviceOp::Add || root.device != root.by) return false;
  // The root must stand as the first entry of a list of its own under the box's base: hash,
  // signature and key all checked as any device would.
  DeviceList fresh;
  // The list is a local one, so a claimed root that verifies changes nothing in the account's own
  // list.
  auto took = verify_device_list(fresh, *box_base, std::nullopt, root);
  if (!took || !*took) return false;
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  const auto it = list->devices.find(root.device);
  if (it == list->devices.end() || it->second.removed) return false;
  if (!root.key || *root.key != it->second.key) return false;
  const auto added_at = find_key_added_at(*list, *root.key);
  // Equality passes: with a key added at 2,000, a root made at 2,000 is believed and one made at
  // 1,999 is not.
  return added_at && root.at >= *added_at;
}

}  // namespace tw::core::sync
