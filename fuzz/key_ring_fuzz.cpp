// The key ring and the device wraps as they arrive from another device: a sealed key ring and a
// device wrap read from any JSON text, and opened with this device's keys. The readers never
// crash; what they accept writes back, plain or indented, to the same record; a ring or wrap that
// was not sealed with our keys never opens. A ring the input describes (units, names, key ids,
// generations, retired flags) and that is sealed with the root key opens to the very same units,
// unless it lists a key id twice or a unit with two current keys, which opening refuses; a ring
// with one changed byte in a wrapped key or its seal never opens.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/device_wrap.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"

namespace {

using namespace tw::core;

RootKey fuzz_root_key() {
  RootKey root;
  for (size_t i = 0; i < root.key.size(); ++i) root.key[i] = static_cast<uint8_t>(0x40 + i);
  for (size_t i = 0; i < root.id.size(); ++i) root.id[i] = static_cast<uint8_t>(0xA0 + i);
  return root;
}

ReceiveKeyPair fuzz_receive_pair() {
  std::array<uint8_t, 32> secret{};
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(7 * i + 1);
  return receive_key_pair(Secret32(std::span<const uint8_t, 32>(secret)));
}

void check_sealed_ring_rewrites(const SealedKeyRing& ring) {
  for (bool indented : {false, true}) {
    std::string text;
    if (indented) {
      write_sealed_key_ring_json_indented(text, ring);
    } else {
      write_sealed_key_ring_json(text, ring);
    }
    auto value = tw::json::from_text<tw::json::Value>(text);
    if (!value) std::abort();
    auto again = sealed_key_ring_from_json_value(*value);
    if (!again || !(*again == ring)) std::abort();
  }
}

void check_wrap_rewrites(const DeviceWrap& wrap) {
  for (bool indented : {false, true}) {
    std::string text;
    if (indented) {
      write_device_wrap_json_indented(text, wrap);
    } else {
      write_device_wrap_json(text, wrap);
    }
    auto again = device_wrap_from_json(text);
    if (!again || !(*again == wrap)) std::abort();
  }
}

// The text as outside bytes: a sealed ring or a device wrap that no key of ours sealed.
void read_outside_text(std::string_view text) {
  static const RootKey root = fuzz_root_key();
  static const ReceiveKeyPair pair = fuzz_receive_pair();
  if (auto value = tw::json::from_text<tw::json::Value>(text)) {
    if (auto ring = sealed_key_ring_from_json_value(*value)) {
      check_sealed_ring_rewrites(*ring);
      (void)open_key_ring(*ring, root);
      // Past the root key id check, the seal must still refuse it.
      SealedKeyRing ours = *ring;
      ours.root_key_id = root.id;
      if (open_key_ring(ours, root)) std::abort();
    }
    (void)device_wrap_from_value(*value);
  }
  if (auto wrap = device_wrap_from_json(text)) {
    check_wrap_rewrites(*wrap);
    (void)open_device_wrap(*wrap, pair, {});
    DeviceWrap to_us = *wrap;
    to_us.recipient = pair.public_key;
    if (open_device_wrap(to_us, pair, {})) std::abort();
  }
}

// A ring the provider describes, sealed with the root key, opened again.
void seal_and_open(FuzzedDataProvider& in) {
  static const RootKey root = fuzz_root_key();
  KeyRing ring;
  ring.root_key_id = root.id;
  ring.epoch = in.ConsumeIntegral<uint32_t>();
  ring.revision = in.ConsumeIntegral<uint64_t>();
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < count; ++i) {
    UnitKey unit;
    unit.kind = static_cast<UnitKind>(in.ConsumeIntegralInRange<uint8_t>(0, 2));
    // Unit names are our own ids: a few letters, so that names repeat too.
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t c = 0; c < length; ++c) unit.name += static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 2));
    // Few distinct key ids, so that repeats occur.
    unit.key_id.fill(in.ConsumeIntegralInRange<uint8_t>(0, 7));
    unit.key.fill(in.ConsumeIntegral<uint8_t>());
    unit.generation = in.ConsumeIntegralInRange<uint32_t>(0, 3);
    unit.retired = in.ConsumeBool();
    ring.units.push_back(unit);
  }
  auto sealed = seal_key_ring(ring, root);
  if (!sealed) std::abort();
  check_sealed_ring_rewrites(*sealed);

  std::set<KeyId> ids;
  std::set<std::tuple<UnitKind, std::string>> live;
  bool sound = true;
  for (const UnitKey& unit : ring.units) {
    if (!ids.insert(unit.key_id).second) sound = false;
    if (!unit.retired && !live.insert({unit.kind, unit.name}).second) sound = false;
  }
  auto opened = open_key_ring(*sealed, root);
  if (opened.has_value() != sound) std::abort();
  if (opened) {
    if (opened->units != ring.units || opened->epoch != ring.epoch || opened->revision != ring.revision ||
        opened->root_key_id != ring.root_key_id) {
      std::abort();
    }
  } else if (opened.error().kind != E2eError::Kind::RingNotValid) {
    std::abort();
  }

  // One changed byte of a wrapped key or of the ring's seal: it never opens.
  if (in.remaining_bytes() == 0) return;
  SealedKeyRing changed = *sealed;
  std::vector<std::vector<uint8_t>*> places{&changed.seal};
  for (SealedUnit& unit : changed.units) places.push_back(&unit.wrapped);
  std::vector<uint8_t>& bytes = *places[in.ConsumeIntegralInRange<size_t>(0, places.size() - 1)];
  if (bytes.empty()) std::abort();
  const size_t at = in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1);
  bytes[at] ^= static_cast<uint8_t>(in.ConsumeIntegralInRange<uint8_t>(1, 255));
  if (open_key_ring(changed, root)) std::abort();
}

// A payload wrapped for this device opens to the same bytes with the same associated data only.
void wrap_and_open(std::span<const uint8_t> payload) {
  static const ReceiveKeyPair pair = fuzz_receive_pair();
  std::array<uint8_t, 32> ephemeral_bytes{};
  ephemeral_bytes.fill(0x5A);
  const Secret32 ephemeral{std::span<const uint8_t, 32>(ephemeral_bytes)};
  const std::array<uint8_t, 3> aad{1, 2, 3};
  auto wrap = seal_device_wrap(ephemeral, payload, pair.public_key, aad);
  if (!wrap) std::abort();
  check_wrap_rewrites(*wrap);
  auto opened = open_device_wrap(*wrap, pair, aad);
  if (!opened) std::abort();
  const std::span<const uint8_t> back = opened->span();
  if (back.size() != payload.size() || !std::equal(back.begin(), back.end(), payload.begin())) std::abort();
  if (open_device_wrap(*wrap, pair, {})) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_outside_text(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider in(data, size);
  seal_and_open(in);
  wrap_and_open(std::span<const uint8_t>(data, std::min<size_t>(size, 256)));
  return 0;
}
