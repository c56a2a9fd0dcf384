#include "core/tarnwick-core/sync/person_signed.h"

#include <chrono>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::core::sync {
namespace {

int64_t person_signed_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// The distance of two times however far apart they are: the app's `at` comes from outside and
// may be any 64-bit value, so a signed subtraction could overflow.
uint64_t person_signed_distance_ms(int64_t a, int64_t b) {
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
  if (bytes && bytes->empty()) bytes.reset();
  return bytes;
}

std::string commands_digest(const std::vector<Command>& commands) { return sha256_hex(commands_to_json(commands)); }

bool person_signature_valid(std::span<const uint8_t> key, const Actor& actor, const std::vector<Command>& commands,
                            int64_t now_ms) {
  if (!actor.reason || !actor.reason->signature) return false;
  const DeviceSignature& signature = *actor.reason->signature;
  if (person_signed_distance_ms(signature.at, now_ms) > static_cast<uint64_t>(kPersonSignatureWindowMs)) return false;
  auto sig = base64_decode_lenient(signature.sig);
  if (!sig) return false;
  const std::string text = protected_change_text(actor.program, signature.at, commands_digest(commands));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return verify_ed25519(key, std::span<const uint8_t>(bytes, text.size()), *sig);
}

Result<BatchSignatureState> load_device_key_state_at(Connection& conn, const Actor& actor,
                                                     const std::vector<Command>& commands, int64_t now_ms) {
  if (actor.kind != schema::ActorKind::User) return BatchSignatureState::NotChecked;
  auto key = read_device_key(conn, actor.program);
  if (!key) return fail(std::move(key.error()));
  if (!*key) return BatchSignatureState::NotChecked;
  return person_signature_valid(**key, actor, commands, now_ms) ? BatchSignatureState::Signed
                                                                 : BatchSignatureState::Unsigned;
}

Result<BatchSignatureState> load_device_key_state(Connection& conn, const Actor& actor,
                                                  const std::vector<Command>& commands) {
  return load_device_key_state_at(conn, actor, commands, person_signed_clock_ms());
}

}  // namespace tw::core::sync
