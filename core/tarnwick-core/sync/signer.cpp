#include "core/tarnwick-core/sync/signer.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/tarnwick-core/e2e/secret_bytes.h"
#include "core/tarnwick-core/storage/sodium_ready.h"

namespace tw::core {
namespace {

EngineError not_device_key() {
  // A failed parse leaves OpenSSL's error queue filled; the caller's next OpenSSL call must not
  // see it.
  ERR_clear_error();
  return EngineError::make(ErrorCode::Invalid, std::string(kNotDeviceKeyMessage), std::string(kNotDeviceKeyFix));
}

// One DER element: where it starts, where its contents start and where it ends.
struct DerElement {
  const uint8_t* start = nullptr;
  const uint8_t* contents = nullptr;
  const uint8_t* end = nullptr;
  int tag = 0;
  int tag_class = 0;
  bool constructed = false;
};

std::optional<DerElement> read_der_element(const uint8_t* at, const uint8_t* end) {
  const unsigned char* p = at;
  long length = 0;
  int tag = 0;
  int tag_class = 0;
  const int flags = ASN1_get_object(&p, &length, &tag, &tag_class, end - at);
  // 0x80: malformed or longer than what is left; 0x01: indefinite length, which DER never has.
  if ((flags & 0x80) != 0 || (flags & 0x01) != 0) return std::nullopt;
  return DerElement{at, p, p + length, tag, tag_class, (flags & V_ASN1_CONSTRUCTED) != 0};
}

// A version 2 document (RFC 5958) may carry the public key as its last member, [1]; OpenSSL 3.0
// reads only version 1. Such a document is rewritten as version 1 for the parser, and the public
// key it carried is handed back to be checked against the one the seed gives.
struct VersionOneForm {
  SecretBuffer rewritten;  // empty when the document is already version 1
  std::optional<sync::Ed25519PublicKey> public_key;
};

std::optional<VersionOneForm> version_one_form(std::span<const uint8_t> der) {
  const uint8_t* const end = der.data() + der.size();
  auto outer = read_der_element(der.data(), end);
  if (!outer || !outer->constructed || outer->tag != V_ASN1_SEQUENCE || outer->tag_class != V_ASN1_UNIVERSAL ||
      outer->end != end) {
    return std::nullopt;
  }
  auto version = read_der_element(outer->contents, end);
  if (!version || version->tag != V_ASN1_INTEGER || version->end - version->contents != 1) return std::nullopt;
  VersionOneForm form;
  if (version->contents[0] == 0) return form;
  if (version->contents[0] != 1) return std::nullopt;

  const uint8_t* members_end = end;
  std::optional<DerElement> last;
  for (const uint8_t* at = version->end; at < end; at = last->end) {
    last = read_der_element(at, end);
    if (!last) return std::nullopt;
  }
  if (last && last->tag_class == V_ASN1_CONTEXT_SPECIFIC && last->tag == 1) {
    // A BIT STRING without unused bits around the 32 key bytes.
    if (last->constructed || last->end - last->contents != 33 || last->contents[0] != 0) return std::nullopt;
    sync::Ed25519PublicKey key{};
    std::copy(last->contents + 1, last->end, key.begin());
    form.public_key = key;
    members_end = last->start;
  }

  static constexpr uint8_t kVersionOne[] = {V_ASN1_INTEGER, 1, 0};
  const int contents = static_cast<int>(sizeof kVersionOne + (members_end - version->end));
  const int total = ASN1_object_size(1, contents, V_ASN1_SEQUENCE);
  if (total <= 0) return std::nullopt;
  form.rewritten = SecretBuffer(std::vector<uint8_t>(static_cast<size_t>(total)));
  unsigned char* p = form.rewritten.writable().data();
  ASN1_put_object(&p, 1, contents, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  p = std::copy(std::begin(kVersionOne), std::end(kVersionOne), p);
  std::copy(version->end, members_end, p);
  return form;
}

// The head of the version 1 document of an Ed25519 seed with no attributes, as this program
// writes it: SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING
// (32 bytes) } }. The seed follows it.
constexpr uint8_t kPlainSeedHead[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b,
                                      0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// The 32-byte seed of an Ed25519 private key in PKCS#8 (version 1) form.
std::optional<SecretBuffer> ed25519_seed(std::span<const uint8_t> der) {
  // The device key is read before every sync round, and OpenSSL's parse of a private key looks
  // up its decoders by name first, which costs about a millisecond per process. The document
  // this program writes is one fixed head and the seed: taken as it stands, every other
  // document goes to OpenSSL.
  if (der.size() == sizeof kPlainSeedHead + crypto_sign_SEEDBYTES &&
      std::equal(std::begin(kPlainSeedHead), std::end(kPlainSeedHead), der.begin())) {
    return SecretBuffer(std::vector<uint8_t>(der.begin() + sizeof kPlainSeedHead, der.end()));
  }
  const unsigned char* p = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())), &PKCS8_PRIV_KEY_INFO_free);
  if (!info || p != der.data() + der.size()) return std::nullopt;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()), &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  SecretBuffer seed(std::vector<uint8_t>(crypto_sign_SEEDBYTES));
  size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), seed.writable().data(), &length) != 1 || length != crypto_sign_SEEDBYTES) {
    return std::nullopt;
  }
  return seed;
}

}  // namespace

Result<Ed25519Signer> Ed25519Signer::from_pkcs8(std::span<const uint8_t> pkcs8) {
  auto form = version_one_form(pkcs8);
  if (!form) return fail(not_device_key());
  auto seed = ed25519_seed(form->rewritten.size() == 0 ? pkcs8 : form->rewritten.span());
  if (!seed) return fail(not_device_key());
  Ed25519Signer signer;
  sodium_ready();
  crypto_sign_seed_keypair(signer.public_key_.data(), signer.secret_.data(), seed->data());
  if (form->public_key && *form->public_key != signer.public_key_) return fail(not_device_key());
  signer.pkcs8_.assign(pkcs8.begin(), pkcs8.end());
  return signer;
}

Result<Ed25519Signer> Ed25519Signer::generate() {
  SecretBuffer seed(std::vector<uint8_t>(crypto_sign_SEEDBYTES));
  if (RAND_bytes(seed.writable().data(), static_cast<int>(seed.size())) != 1) {
    ERR_clear_error();
    return fail(EngineError::make(ErrorCode::Internal, std::string(kNoRandomForKeyMessage), std::string(kBugFix)));
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.writable().data(), seed.size()), &EVP_PKEY_free);
  if (!key) return fail(not_device_key());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key.get()),
                                                                                 &PKCS8_PRIV_KEY_INFO_free);
  if (!info) return fail(not_device_key());
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (length <= 0) return fail(not_device_key());
  SecretBuffer document(std::vector<uint8_t>(der, der + length));
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  return from_pkcs8(document.span());
}

Ed25519Signer::Ed25519Signer(const Ed25519Signer& other)
    : secret_(other.secret_), public_key_(other.public_key_), pkcs8_(other.pkcs8_) {}

Ed25519Signer& Ed25519Signer::operator=(const Ed25519Signer& other) {
  if (this != &other) {
    wipe();
    secret_ = other.secret_;
    public_key_ = other.public_key_;
    pkcs8_ = other.pkcs8_;
  }
  return *this;
}

Ed25519Signer::Ed25519Signer(Ed25519Signer&& other) noexcept
    : secret_(other.secret_), public_key_(other.public_key_), pkcs8_(std::move(other.pkcs8_)) {
  other.wipe();
}

Ed25519Signer& Ed25519Signer::operator=(Ed25519Signer&& other) noexcept {
  if (this != &other) {
    wipe();
    secret_ = other.secret_;
    public_key_ = other.public_key_;
    pkcs8_ = std::move(other.pkcs8_);
    other.wipe();
  }
  return *this;
}

Ed25519Signer::~Ed25519Signer() { wipe(); }

void Ed25519Signer::wipe() noexcept {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(pkcs8_.data(), pkcs8_.size());
  pkcs8_.clear();
}

Result<sync::Ed25519Signature> Ed25519Signer::sign(std::span<const uint8_t> message) const {
  sync::Ed25519Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
  return signature;
}

}  // namespace tw::core
