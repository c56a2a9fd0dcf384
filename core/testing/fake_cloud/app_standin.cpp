/*
 * Plays the app's part for engine tests: it sets up an account on one engine, then lets that
 * engine bring in others. make_first_device comes first; the StandinAccount it gives carries the
 * root key that add_device_way needs, while offer_hello and approve_device work from what the
 * approver itself holds and fail when it is in no account. Sync state and key records change
 * inside engine.write; the FakeBox hears of a first device after that write, and of an approval in
 * the middle of it.
 */
#include "core/testing/fake_cloud/app_standin.h"

#include <utility>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/device_wrap.h"
#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/recovery_words.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::testing {

using core::Connection;
using tw::EngineError;
using tw::ErrorCode;

namespace {

EngineError standin_error(std::string text) {
  return EngineError::make(ErrorCode::Internal, std::move(text), "The test's stand-in for the app failed.");
}

EngineError standin_e2e_error(const core::E2eError& error) { return core::e2e_error_to_engine_error(error); }

// The root key id followed by the root key: what every way seals.
std::vector<uint8_t> standin_way_payload(const core::RootKey& root) {
  // The id goes first and the key right after it with no separator, so a reader has to split the
  // bytes by the length of the id.
  std::vector<uint8_t> out(root.id.begin(), root.id.end());
  out.insert(out.end(), root.key.begin(), root.key.end());
  return out;
}

// The ways the app writes for the recovery words: the sealed way and the one wrapped to the
// receive key the words give, so both kinds of opener find their way in.
Result<core::WaysIn> standin_words_ways(const core::RootKey& root) {
  // The words are turned into bits once, and both ways come from those bits: a symmetric key for
  // the sealed way, a receive key pair for the wrapped one.
  auto words = core::recovery_words_to_bits(kStandinRecoveryWords);
  if (!words) return fail(standin_e2e_error(words.error()));
  core::WaysIn ways;
  ways.root_key_id = root.id;
  const std::vector<uint8_t> payload = standin_way_payload(root);
  core::WipedKey key = core::derive_key(platform::as_bytes(core::kRecoveryWordsLabel), words->span(),
                                        {platform::as_bytes(core::kRootWrappingKeyLabel)});
  // The kind and the root key id go in as associated data. The two words ways use different kinds,
  // so neither blob opens in the place of the other, nor under another root key's id.
  auto sealed = core::seal_blob(key.span(), core::key_id(key.span()), payload,
                                core::way_aad(core::kWordsWayKind, root.id));
  if (!sealed) return fail(standin_e2e_error(sealed.error()));
  ways.words = core::WordsWay{std::move(*sealed)};
  core::ReceiveKeyPair pair = core::words_receive_key(*words);
  auto wrapped = core::wrap_to_key(payload, pair.public_key, core::way_aad(core::kWordsKeyWayKind, root.id));
  if (!wrapped) return fail(standin_e2e_error(wrapped.error()));
  // Only the public half is kept beside the wrapped payload; whoever has the words can derive the
  // pair again.
  ways.words_key = core::WordsKeyWay{pair.public_key, std::move(*wrapped)};
  return ways;
}

Result<void> standin_put_device_way(core::WaysIn& ways, const core::RootKey& root, std::string_view device,
                                    const core::PublicKey32& receive_key) {
  // The new way is made before the held one is erased, so a failure here leaves ways as it was.
  // Erasing before push_back keeps one way per device id: adding a device twice leaves the second
  // way only.
  auto way = core::add_device_way(root, device, receive_key);
  if (!way) return fail(standin_e2e_error(way.error()));
  std::erase_if(ways.devices, [&](const core::DeviceWay& held) { return held.device_id == device; });
  ways.devices.push_back(std::move(*way));
  return {};
}

}  // namespace

// Takes the key pair from the engine's own end-to-end state and hands out the public half, which
// is what make_first_device and add_device_way wrap the root key to.
Result<core::PublicKey32> device_receive_key(core::Engine& engine) {
  auto pair = core::receive_key_pair(engine.shared()->e2e);
  if (!pair) return fail(std::move(pair.error()));
  return pair->public_key;
}

Result<StandinAccount> make_first_device(core::Engine& engine, const core::sync::DeviceSigner& signer, FakeBox& box,
                                         const FirstDeviceOptions& options) {
  StandinAccount account;
  account.base = options.base;
  account.root_device = engine.device_id();
  std::optional<core::PublicKey32> receive_key;
  if (options.e2e) {
    auto root = core::make_root_key();
    if (!root) return fail(standin_e2e_error(root.error()));
    account.root = *root;
    auto key = device_receive_key(engine);
    if (!key) return fail(std::move(key.error()));
    receive_key = *key;
  }
  std::optional<core::sync::DeviceEntry> root_entry;
  auto made = engine.write([&](Connection& c) -> Result<void> {
    auto held = core::sync::sync_state_get(c, core::sync::SyncStateKey::kBase);
    // Only a base that was read and is present stops the setup. A failed read goes on to
    // create_sync_tables, because this look comes before the tables are made.
    if (held && *held) return fail(standin_error("The device already has sync set up."));
    if (auto r = core::sync::create_sync_tables(c); !r) return r;
    if (auto r = core::sync::sync_state_set(c, core::sync::SyncStateKey::kEnabled, "1"); !r) return r;
    if (auto r = core::sync::sync_state_set(c, core::sync::SyncStateKey::kBase, options.base); !r) return r;
    // The device vouches for itself here: root_device is both the entry's author and the device it
    // adds. In approve_device these are two different ids.
    auto entry = core::sync::build_device_list_entry(c, options.base, account.root_device, signer,
                                                     core::sync::DeviceOp::Add, account.root_device,
                                                     core::base64_encode(signer.public_key()), true, options.now_ms);
    if (!entry) return fail(std::move(entry.error()));
    // Kept outside the lambda because the anchor and the box's list are taken from it after the
    // write.
    root_entry = std::move(*entry);
    // What the folder wrote before the account existed is its own start, never a line.
    auto top = engine.read_max_log_seq();
    if (!top) return fail(std::move(top.error()));
    if (auto r = core::sync::sync_state_set(c, core::sync::SyncStateKey::kLogCursor, std::to_string(*top)); !r) {
      return r;
    }
    // Without end-to-end keys the write is complete here, and the account gets no key record.
    if (!account.root) return {};
    core::KeyRing ring;
    ring.root_key_id = account.root->id;
    ring.epoch = 1;
    auto sealed_ring = core::seal_key_ring(ring, *account.root);
    if (!sealed_ring) return fail(standin_e2e_error(sealed_ring.error()));
    auto ways = standin_words_ways(*account.root);
    if (!ways) return fail(std::move(ways.error()));
    // receive_key is set whenever account.root is, as both are filled in the same options.e2e
    // branch; past the check above it can be dereferenced.
    if (auto r = standin_put_device_way(*ways, *account.root, account.root_device, *receive_key); !r) return r;
    core::KeysRecord record;
    record.ring = std::move(*sealed_ring);
    record.ways = std::move(*ways);
    // The count starts at 1, and add_device_way raises it: after one more device has got its way
    // in, the record stands at 2.
    record.ways_rev = 1;
    return core::store_keys_record(c, record, true);
  });
  if (!made) return fail(std::move(made.error()));
  // The lambda succeeds only after it has set root_entry, so a successful write means there is an
  // entry to read.
  account.anchor = root_entry->hash;
  if (account.root) {
    if (auto r = core::store_root_key(engine.shared()->e2e, *account.root); !r) return fail(std::move(r.error()));
  }
  // The box's list is replaced last, so a failure in an earlier step leaves the box untouched.
  box.set_device_list({*root_entry});
  return account;
}

Result<core::sync::PairHello> offer_hello(core::Engine& approver, const core::sync::DeviceSigner& signer, FakeBox& box,
                                          std::string_view asker) {
  auto hello = approver.pair_hello(signer);
  if (!hello) return fail(std::move(hello.error()));
  // An engine outside an account can still give a hello, one with an empty base or a head of 0; it
  // is stopped here and does not reach the box.
  if (hello->base.empty() || hello->head == 0) return fail(standin_error("The approving device is in no account."));
  if (auto refused = box.offer_hello(asker, *hello)) {
    return fail(standin_error("The box refused the hello: " + *refused + "."));
  }
  return std::move(*hello);
}

// Builds the entry, posts it and stores it within one write on the approver, so a refusal by the
// box makes the write fail with the box's code in the error text.
Result<core::sync::DeviceEntry> approve_device(core::Engine& approver, const core::sync::DeviceSigner& signer,
                                               FakeBox& box, std::string_view device, std::string_view key,
                                               int64_t now_ms) {
  std::string base;
  auto entry = approver.write([&](Connection& c) -> Result<core::sync::DeviceEntry> {
    auto held = core::sync::sync_state_get(c, core::sync::SyncStateKey::kBase);
    if (!held) return fail(std::move(held.error()));
    // A failed read and a missing base are told apart: the first passes on its own error, the
    // second means that this engine never joined an account.
    if (!*held) return fail(standin_error("The approving device is in no account."));
    base = **held;
    // The box takes only the entry that directly follows its last one. An entry numbered or
    // chained from an older list is refused: with two entries at the box, one with i = 2 gives
    // deviceListFork.
    auto made = core::sync::build_device_list_entry(c, base, approver.device_id(), signer, core::sync::DeviceOp::Add,
                                                    device, std::string(key), false, now_ms);
    if (!made) return made;
    // The box must take the entry before the approver keeps it, as the app does.
    if (auto refused = box.post_devices(base, {*made})) {
      return fail(standin_error("The box refused the device entry: " + *refused + "."));
    }
    if (auto r = core::sync::store_device_entry(c, *made); !r) return fail(std::move(r.error()));
    return made;
  });
  return entry;
}

// The root key comes from account, not from the approver's key store, and is not compared with the
// approver's record, so the caller must pass the account that the approver belongs to. The device
// list is not looked at either.
Result<void> add_device_way(core::Engine& approver, const StandinAccount& account, std::string_view device,
                            const core::PublicKey32& receive_key) {
  if (!account.root) return fail(standin_error("The account has no end-to-end keys."));
  return approver.write([&](Connection& c) -> Result<void> {
    auto record = core::load_keys_record(c);
    if (!record) return fail(std::move(record.error()));
    if (!*record) return fail(standin_error("The approving device holds no key record."));
    if (auto r = standin_put_device_way((*record)->ways, *account.root, device, receive_key); !r) return r;
    (*record)->ways_rev += 1;
    // The whole record is written back with its raised revision. The last argument is the same
    // true as in make_first_device, which marks the record as still to be sent.
    return core::store_keys_record(c, **record, true);
  });
}

}  // namespace tw::testing
