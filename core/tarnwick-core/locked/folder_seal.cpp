/*
 * Encrypts and decrypts byte strings with AES-256-GCM under a key derived from the locked key by
 * HKDF. Sealing and opening share derive_into and gcm_context and must agree on the layout: magic,
 * nonce, ciphertext, tag. The derived key lives in a SealKey that is wiped on every way out,
 * errors included. The two functions taking a LockedKeyState only check that a key is there and
 * pass it on.
 */
#include "core/tarnwick-core/locked/folder_seal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

namespace tw::core {
namespace {

constexpr std::string_view kMagic = "TWE1";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The HKDF labels: every process that must read the same seals uses exactly these bytes.
constexpr std::string_view kSealSalt = "tarnwick.locked.keys";
constexpr std::string_view kSealInfo = "tarnwick.folder.seal.v01";
// A changed label would derive another key and leave existing seals unopenable, so the label
// lengths are pinned at compile time.
static_assert(kSealSalt.size() == 20 && kSealInfo.size() == 24);
static_assert(kSealOverhead == kMagic.size() + kNonceSize + kTagSize);

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Wipes the derived key when it goes.
struct SealKey {
  LockedKey bytes{};
  ~SealKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

EngineError seal_internal(std::string_view message) {
  return EngineError::make(ErrorCode::Internal, std::string(message), std::string(kBugFix));
}

// A failed tag check cannot tell a damaged file from a wrong key, so one message covers both.
EngineError cannot_open() {
  return EngineError::make(ErrorCode::Invalid,
                           "This locked file cannot be opened: it is damaged or belongs to another account.",
                           "Open it on the computer whose Tarnwick wrote it.");
}

const unsigned char* magic_bytes() { return reinterpret_cast<const unsigned char*>(kMagic.data()); }

Result<void> derive_into(const LockedKey& locked_key, SealKey& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the KDF, so this one can go now; freeing null does
  // nothing, which covers a failed fetch.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return fail(seal_internal("Key derivation failed."));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(locked_key.data()),
                                        locked_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSealSalt.data()), kSealSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kSealInfo.data()), kSealInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  const int ok = EVP_KDF_derive(ctx, out.bytes.data(), out.bytes.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return fail(seal_internal("Key derivation failed."));
  return {};
}

// A cipher context set up for AES-256-GCM with the seal key and nonce, for sealing or opening.
Result<CipherCtx> gcm_context(const SealKey& key, const unsigned char* nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(seal_internal("Bad seal key."));
  // No nonce length is set because GCM's default of 12 bytes equals kNonceSize; another size would
  // have to be set before the nonce is given.
  const int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce)
                           : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce);
  if (init != 1) return fail(seal_internal("Bad seal key."));
  return ctx;
}

}  // namespace

Result<LockedKey> folder_seal_key(const LockedKey& locked_key) {
  SealKey key;
  if (auto r = derive_into(locked_key, key); !r) return fail(std::move(r.error()));
  return key.bytes;
}

Result<std::vector<uint8_t>> seal_locked_bytes(const LockedKey& locked_key, std::span<const uint8_t> plain) {
  SealKey key;
  if (auto r = derive_into(locked_key, key); !r) return fail(std::move(r.error()));
  // EVP lengths are int. Leaving room for the overhead keeps the whole seal within INT_MAX, the
  // same limit open_locked_bytes applies.
  if (plain.size() > static_cast<size_t>(INT_MAX) - kSealOverhead) return fail(seal_internal("Sealing failed."));

  std::vector<uint8_t> out(plain.size() + kSealOverhead);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  // Five plain bytes give 37: magic at 0, nonce at 4, ciphertext at 16, tag at 21. A fresh nonce
  // for each seal is vital, since GCM breaks down when one repeats under the same key.
  unsigned char* nonce = out.data() + kMagic.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail(seal_internal("No random numbers."));

  auto ctx = gcm_context(key, nonce, true);
  if (!ctx) return fail(std::move(ctx.error()));
  int len = 0;
  unsigned char* body = nonce + kNonceSize;
  // A null output makes the first update feed the magic as authenticated data. GCM output is as
  // long as its input and the final step adds no bytes, but the tag can be read only after it.
  if (EVP_EncryptUpdate(ctx->get(), nullptr, &len, magic_bytes(), static_cast<int>(kMagic.size())) != 1 ||
      (!plain.empty() &&
       EVP_EncryptUpdate(ctx->get(), body, &len, plain.data(), static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx->get(), body + plain.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plain.size()) != 1) {
    return fail(seal_internal("Sealing failed."));
  }
  return out;
}

Result<std::vector<uint8_t>> open_locked_bytes(const LockedKey& locked_key, std::span<const uint8_t> sealed) {
  // The size test must come first: it guards the four-byte compare and keeps body_size from
  // wrapping below zero. Exactly 32 bytes is the seal of empty input.
  if (sealed.size() < kSealOverhead || !std::equal(kMagic.begin(), kMagic.end(), sealed.begin()) ||
      sealed.size() > static_cast<size_t>(INT_MAX)) {
    return fail(cannot_open());
  }
  SealKey key;
  if (auto r = derive_into(locked_key, key); !r) return fail(std::move(r.error()));
  const unsigned char* nonce = sealed.data() + kMagic.size();
  const unsigned char* body = nonce + kNonceSize;
  const size_t body_size = sealed.size() - kSealOverhead;
  const unsigned char* tag = body + body_size;

  auto ctx = gcm_context(key, nonce, false);
  if (!ctx) return fail(std::move(ctx.error()));
  std::vector<uint8_t> plain(body_size);
  int len = 0;
  // The order matters: magic, then ciphertext, then the expected tag, and only the final call
  // compares it. Until that returns 1, plain holds unchecked bytes.
  const bool ok =
      EVP_DecryptUpdate(ctx->get(), nullptr, &len, magic_bytes(), static_cast<int>(kMagic.size())) == 1 &&
      (body_size == 0 || EVP_DecryptUpdate(ctx->get(), plain.data(), &len, body, static_cast<int>(body_size)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), const_cast<unsigned char*>(tag)) ==
          1 &&
      EVP_DecryptFinal_ex(ctx->get(), plain.data() + body_size, &len) == 1;
  if (!ok) {
    // Bytes that failed authentication are never handed out, nor left lying in memory.
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    return fail(cannot_open());
  }
  return plain;
}

// A state that is not off is taken to be ready, so ready_state() is read only after off_state()
// gave null.
Result<std::vector<uint8_t>> seal_locked(const LockedKeyState& state, std::span<const uint8_t> plain) {
  if (const LockedOff* o = state.off_state()) return fail(locked_unavailable(*o));
  return seal_locked_bytes(state.ready_state()->key, plain);
}

Result<std::vector<uint8_t>> require_locked(const LockedKeyState& state, std::span<const uint8_t> sealed) {
  if (const LockedOff* o = state.off_state()) return fail(locked_unavailable(*o));
  return open_locked_bytes(state.ready_state()->key, sealed);
}

}  // namespace tw::core
