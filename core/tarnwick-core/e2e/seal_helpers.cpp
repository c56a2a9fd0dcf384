/*
 * Builds the exact byte strings that seals and key ring digests depend on, and reads the head of a
 * sealed blob. Integers go in big-endian at a fixed width, and variable-length fields carry a
 * 32-bit length in front, so neighbouring fields cannot run into each other. Both blob readers
 * pass through check_header before they touch an offset. Changing a field's order, width or label
 * changes the digest or associated data, and what was sealed with the old bytes no longer opens.
 */
#include "core/tarnwick-core/e2e/seal_helpers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace tw::core {
namespace {

// Lengths that do not fit 32 bits are written as FF FF FF FF.
uint32_t length32(size_t n) {
  // Clamps where a plain cast would wrap: a length of 2^32 + 5 would otherwise be written as 5.
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

template <class Out, class T>
void put_be(Out& out, T v) {
  // The shift is a signed int so that the loop can end below zero; an unsigned one would always be
  // >= 0. A uint32_t 0x01020304 is appended as 01 02 03 04.
  for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Big-endian bytes fed straight into the running digest.
class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void bytes(const void* p, size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
  // The argument's type decides how many bytes are hashed, so callers cast to a fixed width where
  // the natural type could differ.
  template <class T>
  void be(T v) {
    uint8_t buf[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) buf[i] = static_cast<uint8_t>(v >> ((sizeof(T) - 1 - i) * 8));
    bytes(buf, sizeof buf);
  }
  // Ends the digest: the context takes no more bytes afterwards, so a Hasher serves one digest.
  Sha256Digest finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// The first test also guarantees that blob[3] can be read. The version is checked before the
// length, so a short blob of version 2 is reported as an unknown version, not as cut short.
std::expected<void, E2eError> check_header(std::span<const uint8_t> blob) {
  if (blob.size() <= 3 || std::memcmp(blob.data(), "TWE", 3) != 0) {
    return std::unexpected(E2eError::not_sealed("it does not start with TWE"));
  }
  if (blob[3] != 1) return std::unexpected(E2eError::unknown_version(blob[3]));
  if (blob.size() < kSealMinSize) return std::unexpected(E2eError::not_sealed("it is cut short"));
  return {};
}

}  // namespace

// Hashes the label, the unit count, then each unit in the order given, so the same units in
// another order give another digest.
Sha256Digest key_ring_digest(std::span<const SealedUnit> units) {
  Hasher h;
  h.bytes(kKeyRingLabel.data(), kKeyRingLabel.size());
  h.be(static_cast<uint64_t>(units.size()));
  for (const SealedUnit& u : units) {
    h.be(unit_kind_byte(u.kind));
    h.be(u.generation);
    h.be(static_cast<uint8_t>(u.retired ? 1 : 0));
    h.bytes(u.key_id.data(), u.key_id.size());
    // Without the lengths, unit "ab" with wrapped bytes "c" would hash the same as "a" with "bc".
    h.be(length32(u.unit.size()));
    h.bytes(u.unit.data(), u.unit.size());
    h.be(length32(u.wrapped.size()));
    h.bytes(u.wrapped.data(), u.wrapped.size());
  }
  return h.finish();
}

std::vector<uint8_t> key_ring_seal_aad(uint32_t epoch, uint64_t revision, const KeyId& root_key_id) {
  std::vector<uint8_t> out(kKeyRingLabel.begin(), kKeyRingLabel.end());
  out.reserve(kKeyRingLabel.size() + 1 + 4 + 8 + 16);
  out.push_back(1);
  put_be(out, epoch);
  put_be(out, revision);
  out.insert(out.end(), root_key_id.begin(), root_key_id.end());
  return out;
}

std::vector<uint8_t> unit_key_seal_aad(uint32_t epoch, uint64_t revision, UnitKind kind, uint32_t generation,
                                       const KeyId& key_id, std::string_view unit) {
  std::vector<uint8_t> out(kUnitKeyLabel.begin(), kUnitKeyLabel.end());
  // 37 is the fixed part after the label: epoch 4, revision 8, kind 1, generation 4, key id 16,
  // unit length 4.
  out.reserve(kUnitKeyLabel.size() + 37 + unit.size());
  put_be(out, epoch);
  put_be(out, revision);
  out.push_back(unit_kind_byte(kind));
  put_be(out, generation);
  out.insert(out.end(), key_id.begin(), key_id.end());
  put_be(out, length32(unit.size()));
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

std::expected<SealedBlobParts, E2eError> split_sealed_blob(std::span<const uint8_t> blob) {
  if (auto ok = check_header(blob); !ok) return std::unexpected(ok.error());
  SealedBlobParts parts;
  std::copy_n(blob.begin() + 4, 16, parts.key_id.begin());
  std::copy_n(blob.begin() + 20, 24, parts.nonce.begin());
  // Copies the rest of the blob, the tag still at its end, so the parts do not depend on the
  // caller's buffer.
  parts.sealed.assign(blob.begin() + kSealHeaderSize, blob.end());
  return parts;
}

// Reads the id without decrypting, so it is only what the blob claims; the tag confirms it later,
// because the head is part of the associated data.
std::expected<KeyId, E2eError> sealed_blob_key_id(std::span<const uint8_t> blob) {
  if (auto ok = check_header(blob); !ok) return std::unexpected(ok.error());
  KeyId id{};
  std::copy_n(blob.begin() + 4, 16, id.begin());
  return id;
}

}  // namespace tw::core
