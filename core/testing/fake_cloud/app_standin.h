// A stand-in for the desktop app in engine tests, doing what only the app does: making the first
// device of an account, approving a device that asks to join, and giving a device its way in to
// the account's end-to-end keys. twk itself never makes a device the first of an account; this
// is test code, linked by tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/testing/fake_cloud/fake_box.h"

namespace tw::core {
class Engine;
}

namespace tw::testing {

// The recovery words that open every key record the stand-in makes.
inline constexpr std::string_view kStandinRecoveryWords =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

struct FirstDeviceOptions {
  std::string base = "B1";
  bool e2e = true;        // give the account a key record opened by kStandinRecoveryWords
  int64_t now_ms = 1'000; // the root entry's time
};

// What the stand-in knows of the account it made.
struct StandinAccount {
  std::string base;
  std::string anchor;                 // hash of the root entry
  std::string root_device;
  std::optional<core::RootKey> root;  // the account's root key, when it has a key record
};

// Makes `engine` the first device of a new account: the sync tables, "enabled" and "base"; the
// root device-list entry adding this device with the signer's key, signed by it and kept (its hash
// is the "anchor"); "log_cursor" at the highest log seq, so nothing written before becomes a
// line. With `e2e`, a fresh root key whose record holds the words way and the words-key way of
// kStandinRecoveryWords and a device way for this device; the record is stored to be sent and the
// root key kept in the device's key store, so the device stands unlocked. The box's device list
// becomes the account's. Fails when the engine already has sync set up.
Result<StandinAccount> make_first_device(core::Engine& engine, const core::sync::DeviceSigner& signer,
                                               FakeBox& box, const FirstDeviceOptions& options = {});

// The hello of `approver` (a listed device) for the asking device, as the engine makes it from its
// stored list (Engine::pair_hello); offered to the asker at the box, which must hold its request.
Result<core::sync::PairHello> offer_hello(core::Engine& approver, const core::sync::DeviceSigner& signer,
                                                FakeBox& box, std::string_view asker);

// `approver` adds `device` with its Ed25519 public key (base64) to the account's device list: the
// entry is signed by the approver, stored in its list and posted to the box. The entry, or the
// error of building it or the box's refusal.
Result<core::sync::DeviceEntry> approve_device(core::Engine& approver, const core::sync::DeviceSigner& signer,
                                                     FakeBox& box, std::string_view device, std::string_view key,
                                                     int64_t now_ms);

// `approver`, which holds the account's root key, adds to its key record a way in for `device`
// wrapped to that device's receive key (a device way replaces one for the same device) and raises
// `waysRev` by one; the record is stored to be sent with the approver's next push.
Result<void> add_device_way(core::Engine& approver, const StandinAccount& account, std::string_view device,
                                  const core::PublicKey32& receive_key);

// The receive public key of `engine`'s device, as the device shows it to the app.
Result<core::PublicKey32> device_receive_key(core::Engine& engine);

}  // namespace tw::testing
