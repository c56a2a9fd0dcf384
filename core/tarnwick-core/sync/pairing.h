// The texts of pairing a new device with a device of the account: the commit the new device
// makes before it sees anything of the other side, the check that a later reveal matches it,
// the approving device's hello, and the six-digit code both people compare. Every hashed text
// starts with a pairing tag of wire_labels.h, so both devices compute the same digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"

namespace tw::core::sync {

inline constexpr std::string_view kNoRandomForPairingMessage = "No random numbers for pairing.";

// The approving device's hello: its account, list head and key, and a fresh nonce.
struct PairHello {
  std::string base;
  std::string anchor;      // hash of the root entry of its device list
  uint64_t head = 0;       // how many entries its list holds
  std::string head_hash;   // hash of entry `head`
  std::string device;
  std::string key;         // its Ed25519 public key, base64
  std::string nonce;       // base64 of 32 random bytes
  bool operator==(const PairHello&) const = default;
};

// What the new device shows once it has seen the hello.
struct PairReveal {
  std::string device;
  std::string key;    // base64 of its 32-byte Ed25519 public key
  std::string nonce;  // standard padded base64 of 32 random bytes
  bool operator==(const PairReveal&) const = default;
};

// What the new device makes when it starts: the device and commit go first, the reveal later.
struct PairStart {
  std::string device;
  std::string commit;  // 64 lower-case hex digits
  PairReveal reveal;
  bool operator==(const PairStart&) const = default;
};

// A fresh nonce and the commit over device, key and nonce; internal kNoRandomForPairingMessage
// when the system gives no random bytes.
Result<PairStart> start_pairing(std::string_view device, std::string_view key);

// Lower-case hex SHA-256 of the pair-commit tag followed by device, key and nonce joined by "|",
// the texts as written.
std::string pair_commit_hash(std::string_view device, std::string_view key, std::string_view nonce);

// True when the reveal names `device`, its key is a valid Ed25519 public key, its nonce holds at
// least 16 bytes, and its commit hash is `commit` exactly.
bool reveal_matches_commit(std::string_view device, std::string_view commit, const PairReveal& reveal);

// Six decimal digits from the first 12 hex digits of the hash of the hello's seven fields and
// the reveal's three; none when the reveal does not match the start's commit.
std::optional<std::string> pairing_code(const PairStart& start, const PairHello& hello, const PairReveal& reveal);

// The hello of this device with a fresh nonce; base, anchor, head and head_hash are left for the
// caller, who reads them from its list. Internal kNoRandomForPairingMessage without random bytes.
Result<PairHello> make_pair_hello(std::string_view device, std::string_view key);

}  // namespace tw::core::sync
