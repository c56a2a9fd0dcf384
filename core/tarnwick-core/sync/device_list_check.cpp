/*
 * Decides whether a device-list entry may extend the list, and makes entries in the same form.
 * Making one fills in the fields, hashes them and signs the hash; checking recomputes that hash,
 * follows the chain, finds the signer's key and verifies the signature. Both sides go through
 * device_entry_hash and device_entry_signed_text, so a change to either text makes entries already
 * signed fail. The list passed in is the only state, and it changes only after the last check,
 * with its entries and its device map kept in step.
 */
#include "core/tarnwick-core/sync/device_list_check.h"

#include <fmt/format.h>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/wire_labels.h"

namespace tw::core::sync {
namespace {

// The signed text of an entry: the entry tag followed at once by its hash text.
std::string device_entry_signed_text(std::string_view hash) {
  std::string text(kDeviceEntryTag);
  text.append(hash);
  return text;
}

// The checks of an add or a remove once position, chain, hash and signature hold.
bool device_entry_op_fits(const DeviceMap& devices, const DeviceEntry& entry) {
  // The two ops carry opposite members: an add has a key and no upto pair, a remove has the pair
  // and no key. A mixture is refused even when its signature is good.
  if (entry.op == DeviceOp::Add) {
    if (!entry.key || entry.upto || entry.upto_hash) return false;
    auto key = base64_decode_lenient(*entry.key);
    if (!key || !ed25519_point_ok(*key)) return false;
    // A removed device never comes back under its old id.
    return !devices.contains(entry.device);
  }
  // 64 is the length of a SHA-256 hash written in hex.
  if (!entry.upto || !entry.upto_hash || entry.key || entry.upto_hash->size() != 64) return false;
  return is_list_member(devices, entry.device);
}

}  // namespace

std::string_view device_list_fault_name(DeviceListFault fault) {
  // The switch has no default, which lets a compiler warn when a new fault has no name; the return
  // after it covers values outside the enum.
  switch (fault) {
    case DeviceListFault::BadEntry: return "badEntry";
    case DeviceListFault::DeviceListGap: return "deviceListGap";
    case DeviceListFault::DeviceListFork: return "deviceListFork";
    case DeviceListFault::BadHash: return "badHash";
    case DeviceListFault::WrongAnchor: return "wrongAnchor";
    case DeviceListFault::UntrustedSigner: return "untrustedSigner";
    case DeviceListFault::BadSignature: return "badSignature";
  }
  return "badEntry";
}

std::string device_entry_hash(std::string_view base, const DeviceEntry& entry) {
  // An absent upto gives an empty field while 0 gives "0", so the two hash differently.
  const std::string upto = entry.upto ? fmt::format("{}", *entry.upto) : std::string();
  // Field order and separators are part of what gets signed. Changing them would turn stored and
  // incoming entries into badHash.
  const std::string text = fmt::format("{}{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", kDeviceEntryTag, base, entry.i, entry.prev,
                                       device_op_name(entry.op), entry.device, entry.key.value_or(std::string()),
                                       upto, entry.upto_hash.value_or(std::string()), entry.by, entry.at);
  return sha256_hex(text);
}

// As the base is part of the text, a root made for one base does not chain under another.
std::string device_list_genesis(std::string_view base) {
  std::string text(kDeviceListGenesisTag);
  text.append(base);
  return sha256_hex(text);
}

Result<void> seal_device_list_entry(std::string_view base, const DeviceSigner& signer, DeviceEntry& entry) {
  // The hash must be set first because the signature covers it. It stays set when signing fails.
  entry.hash = device_entry_hash(base, entry);
  auto signature = signer.sign(platform::as_bytes(device_entry_signed_text(entry.hash)));
  if (!signature) return fail(std::move(signature.error()));
  entry.sig = base64_encode(*signature);
  return {};
}

std::expected<bool, DeviceListFault> verify_device_list(DeviceList& list, std::string_view base,
                                                        std::optional<std::string_view> anchor,
                                                        const DeviceEntry& entry) {
  const uint64_t held = list.entries.size();
  // This must come before the lookup below, where i - 1 would wrap around for 0.
  if (entry.i == 0) return std::unexpected(DeviceListFault::BadEntry);
  if (entry.i <= held) {
    const DeviceEntry& known = list.entries[entry.i - 1];
    // Both hash and sig must match. The same hash under another signature is a fork, not a repeat.
    if (known.hash == entry.hash && known.sig == entry.sig) return false;
    return std::unexpected(DeviceListFault::DeviceListFork);
  }
  // With 4 entries held, 5 is the next position and 6 leaves a gap.
  if (entry.i > held + 1) return std::unexpected(DeviceListFault::DeviceListGap);
  const std::string expected_prev = held == 0 ? device_list_genesis(base) : list.entries.back().hash;
  if (entry.prev != expected_prev) return std::unexpected(DeviceListFault::DeviceListFork);
  // From here on the hash stands for the entry's fields, which is why a signature over the hash
  // alone is enough.
  if (device_entry_hash(base, entry) != entry.hash) return std::unexpected(DeviceListFault::BadHash);

  std::string_view signer_key;
  if (entry.i == 1) {
    // The root signs itself: it is the first device adding its own key.
    if (entry.op != DeviceOp::Add || entry.by != entry.device) return std::unexpected(DeviceListFault::BadEntry);
    // Without an anchor a root is measured by its own signature alone.
    if (anchor && *anchor != entry.hash) return std::unexpected(DeviceListFault::WrongAnchor);
    if (!entry.key) return std::unexpected(DeviceListFault::BadEntry);
    signer_key = *entry.key;
  } else {
    // The signer is looked up as the list stood before this entry. So past the root a device
    // cannot sign its own add, but a member can sign its own removal.
    auto signer = list.devices.find(entry.by);
    if (signer == list.devices.end() || signer->second.removed) {
      return std::unexpected(DeviceListFault::UntrustedSigner);
    }
    signer_key = signer->second.key;
  }

  auto key = base64_decode_lenient(signer_key);
  auto sig = base64_decode_lenient(entry.sig);
  // A key or signature that does not decode counts as a bad signature, not as a bad entry.
  if (!key || !sig || !verify_ed25519(*key, platform::as_bytes(device_entry_signed_text(entry.hash)), *sig)) {
    return std::unexpected(DeviceListFault::BadSignature);
  }
  // The changes below rely on this check: it proves that the key or the upto pair is present, that
  // an added device is new and that a removed one is in the map.
  if (!device_entry_op_fits(list.devices, entry)) return std::unexpected(DeviceListFault::BadEntry);

  if (entry.op == DeviceOp::Add) {
    list.devices.emplace(entry.device, DeviceState{.removed = false, .upto = 0, .key = *entry.key, .upto_hash = {}});
  } else {
    DeviceState& state = list.devices.find(entry.device)->second;
    state.removed = true;
    state.upto = *entry.upto;
    state.upto_hash = *entry.upto_hash;
  }
  list.entries.push_back(entry);
  return true;
}

ListHashMatch device_list_hash_matches(std::span<const DeviceEntry> entries, std::string_view base, uint64_t i,
                                       std::string_view hash) {
  if (i == 0) return device_list_genesis(base) == hash ? ListHashMatch::Equal : ListHashMatch::Different;
  // This bound has to be tested before the index below is used.
  if (i > entries.size()) return ListHashMatch::Beyond;
  return entries[i - 1].hash == hash ? ListHashMatch::Equal : ListHashMatch::Different;
}

bool is_list_member(const DeviceMap& devices, std::string_view device) {
  auto found = devices.find(device);
  return found != devices.end() && !found->second.removed;
}

std::optional<int64_t> find_key_added_at(const DeviceList& list, std::string_view key) {
  for (const DeviceEntry& entry : list.entries) {
    // Keys are compared as text, so another base64 spelling of the same bytes does not match.
    if (entry.op != DeviceOp::Add || !entry.key || *entry.key != key) continue;
    if (is_list_member(list.devices, entry.device)) return entry.at;
  }
  return std::nullopt;
}

int64_t device_entry_time(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

Result<DeviceEntry> next_device_list_entry(const DeviceList& list, std::string_view base, const DeviceSigner& signer,
                                           DeviceOp op, std::string_view device, std::optional<std::string> key,
                                           std::optional<std::pair<uint64_t, std::string>> upto, std::string_view by,
                                           int64_t now_ms) {
  DeviceEntry entry;
  // On a list of 4 entries the new one gets i 5 and the hash of entry 4 as its prev.
  entry.i = list.entries.size() + 1;
  entry.prev = list.entries.empty() ? device_list_genesis(base) : list.entries.back().hash;
  entry.op = op;
  entry.device = std::string(device);
  entry.key = std::move(key);
  if (upto) {
    entry.upto = upto->first;
    entry.upto_hash = std::move(upto->second);
  }
  entry.by = std::string(by);
  entry.at = now_ms < 0 ? 0 : now_ms;
  // Sealing comes last; a field set after it would no longer match the hash.
  if (auto sealed = seal_device_list_entry(base, signer, entry); !sealed) return fail(std::move(sealed.error()));
  return entry;
}

}  // namespace tw::core::sync
