#include "core/tarnwick-core/e2e/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/wire_labels.h"

namespace tw::core {
namespace {

// The HKDF implementation is fetched once: fetching looks it up in the provider tables every time.
EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

struct KdfContextFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// HKDF-SHA256 into `out`. OpenSSL fails here only when its HKDF is missing or memory runs out;
// a key-derivation without a result cannot be turned into any safe key, so that ends the program.
void hkdf_sha256_into(std::span<const uint8_t> salt, std::span<const uint8_t> key_material,
                      std::span<const uint8_t> info, std::span<uint8_t> out) {
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> ctx(hkdf_algorithm() ? EVP_KDF_CTX_new(hkdf_algorithm()) : nullptr);
  char digest[] = "SHA256";
  // OpenSSL takes no null octet strings, so empty inputs point at a harmless byte.
  static const uint8_t kNothing = 0;
  auto bytes = [](std::span<const uint8_t> s) {
    return const_cast<uint8_t*>(s.empty() ? &kNothing : s.data());
  };
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytes(key_material), key_material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytes(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) std::abort();
}

}  // namespace

void wipe_bytes(std::span<uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

WipedKey::WipedKey(std::span<const uint8_t, 32> from) { std::copy(from.begin(), from.end(), bytes.begin()); }

WipedKey derive_key(std::span<const uint8_t> salt, std::span<const uint8_t> key_material,
                    std::initializer_list<std::span<const uint8_t>> info) {
  // Info parts are labels and public keys, never secrets, so joining them needs no wiping.
  std::vector<uint8_t> joined;
  size_t total = 0;
  for (auto part : info) total += part.size();
  joined.reserve(total);
  for (auto part : info) joined.insert(joined.end(), part.begin(), part.end());
  WipedKey key;
  hkdf_sha256_into(salt, key_material, joined, key.bytes);
  return key;
}

KeyId key_id(std::span<const uint8_t, 32> key) {
  // The id is the first 16 bytes of the derivation: HKDF's output of 16 bytes is the prefix of any
  // longer one, and the 32 bytes computed here are wiped as key material.
  WipedKey full;
  hkdf_sha256_into(platform::as_bytes(kKeyIdLabel), key, {}, full.bytes);
  KeyId id{};
  std::copy_n(full.bytes.begin(), id.size(), id.begin());
  return id;
}

}  // namespace tw::core
