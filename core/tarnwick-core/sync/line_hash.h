// The hashes and signatures that chain and sign sync lines, snapshots and purge requests. They
// are the format contract between the devices of an account: each text below is hashed or
// signed as its UTF-8 bytes, numbers in decimal without sign, padding or leading zeros, hex in
// lower case, a fixed tag in front and "|" between fields. All functions are pure.
//
// "|" is not escaped, so the texts are unambiguous only because no field before the last can
// hold one: bases, device ids and prev hashes are checked with line_field_ok where they are
// read, and verify_line refuses a line whose fields are not of their form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::core::sync {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// The device's key pair as the cloud client hands it to the engine; the engine never sees the
// private key. Used only for the duration of one call.
class DeviceSigner {
 public:
  virtual ~DeviceSigner() = default;
  virtual Ed25519PublicKey public_key() const = 0;
  // Pure Ed25519 (no pre-hash) over `message`, or the signer's own error.
  virtual Result<Ed25519Signature> sign(std::span<const uint8_t> message) const = 0;
};

enum class LineCheck : uint8_t { HashDiffers, BadSignature, Good };
std::string_view line_check_name(LineCheck check);  // "hashDiffers", "badSignature", "good"

// The fields of a received line as they stand; `body` is the stored compact JSON, never
// re-serialised.
struct LineFields {
  std::string_view device;
  uint64_t n = 0;
  std::string_view prev;
  std::string_view hash;
  std::string_view sig;
  std::string_view body;
};

// True when a base, device id or similar id can stand in a hashed or signed text: it holds no
// "|". Readers of those fields refuse a text for which this is false.
bool line_field_ok(std::string_view field);
// True when `text` is a hash as these functions write it: 64 lower-case hexadecimal digits.
bool line_hash_text_ok(std::string_view text);

// Lower-case hex SHA-256 of: line-hash tag, base, "|", device, "|", n, "|", prev, "|", body.
std::string line_hash(std::string_view base, std::string_view device, uint64_t n, std::string_view prev,
                      std::string_view body);
// Lower-case hex SHA-256 of: genesis tag, base, "|", device; the prev of a device's line 1.
std::string genesis_hash(std::string_view base, std::string_view device);

// Signs the line tag followed by the 64-character hash text; standard padded base64, or the
// signer's error unchanged.
Result<std::string> sign_line(const DeviceSigner& signer, std::string_view hash);

// In order: a field not of its form or a hash that differs byte for byte (upper-case hex
// included) is HashDiffers; a signature text that is not lenient base64 or does not hold under
// verify_ed25519 over the line tag and hash is BadSignature; otherwise Good.
LineCheck verify_line(std::string_view base, const LineFields& line, std::span<const uint8_t> public_key);
struct Line;
LineCheck verify_line(std::string_view base, const Line& line, std::span<const uint8_t> public_key);

// A device's public key with its point test done once, for checking many lines it signed: the
// test costs about as much as a signature check.
class LineKey {
 public:
  explicit LineKey(std::span<const uint8_t> public_key);
  std::span<const uint8_t> bytes() const { return bytes_; }
  bool sound() const { return sound_; }

 private:
  std::vector<uint8_t> bytes_;
  bool sound_ = false;
};
// verify_line with the key's test taken from `key`: the same verdict for every line.
LineCheck verify_line(std::string_view base, const LineFields& line, const LineKey& key);
LineCheck verify_line(std::string_view base, const Line& line, const LineKey& key);

// The one strict Ed25519 check of every signature in the program, and its point test, live
// with the storage primitives; named here for the sync code.
using tw::core::ed25519_device_key_ok;
using tw::core::ed25519_point_ok;
using tw::core::verify_ed25519;
using tw::core::verify_ed25519_with_sound_key;
// 64 lower-case hex digits of the SHA-256 of the bytes: the snapshot hash.
using tw::core::sha256_hex;

// Signs: snapshot tag, base, "|", device, "|", seq, "|", hash; standard padded base64, or the
// signer's error unchanged.
Result<std::string> sign_snapshot(const DeviceSigner& signer, std::string_view base, std::string_view device,
                                  uint64_t seq, std::string_view hash);
// The text a snapshot's cover signs: snapshot tag, base, "|", device, "|", seq, "|", hash.
std::string snapshot_text(std::string_view base, std::string_view device, uint64_t seq, std::string_view hash);
// The text a purge request signs: purge tag, base, "|", device, "|", upto, "|", at.
std::string purge_text(std::string_view base, std::string_view device, uint64_t upto, int64_t at);

}  // namespace tw::core::sync
