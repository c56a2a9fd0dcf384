/*
 * Builds two key pairs and two certificates in memory, then writes three PEM files. Both
 * certificates start from the same helper, which fills everything but issuer, extensions and
 * signature; make_test_ca adds those, finishing the CA first because the leaf takes its issuer
 * name and authority key identifier from it. Failures from OpenSSL come back as text drawn from
 * its error queue.
 */
#include "core/testing/fake_cloud/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tw::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
// Freeing a file BIO also closes its file, so a written PEM is complete on disk once the write
// helper has returned.
struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued error after `what`, or `what` alone if the queue is empty. The rest of
// the queue is dropped so it cannot show up in a later failure's text.
std::unexpected<std::string> ca_openssl_failure(std::string_view what) {
  std::string text(what);
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return std::unexpected(std::move(text));
}

// Builds the extension from OpenSSL's configuration syntax. X509_add_ext stores a copy, so the one
// made here is freed whether or not adding worked.
bool ca_add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the subject's public key and "keyid:always" is read from the issuer's
  // certificate, so both must be in place before this call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `common_name`, valid from a day ago for a year. A fresh random
// serial keeps two runs' certificates apart in any cache that keys on issuer and serial.
X509Ptr ca_new_certificate(EVP_PKEY* key, const char* common_name) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return nullptr;
  serial_bytes[0] &= 0x7f;  // a positive serial
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  // Writes into the serial the certificate already owns, so only the BIGNUM needs freeing, and
  // BN_free accepts null.
  bool ok = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(serial);
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  ok = ok && X509_set_version(cert.get(), 2) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr &&
       X509_set_pubkey(cert.get(), key) == 1 &&
       X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1;
  return ok ? std::move(cert) : nullptr;
}

bool ca_write_certificate(const std::filesystem::path& path, X509* cert) {
  BioPtr out(BIO_new_file(path.c_str(), "w"));
  return out && PEM_write_bio_X509(out.get(), cert) == 1;
}

bool ca_write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  BioPtr out(BIO_new_file(path.c_str(), "w"));
  // With no cipher and no passphrase the key is written in the clear, so a server can load it
  // without a prompt.
  return out && PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

std::expected<TestCa, std::string> make_test_ca(const std::filesystem::path& folder) {
  PkeyPtr ca_key(EVP_EC_gen("P-256"));
  PkeyPtr leaf_key(EVP_EC_gen("P-256"));
  if (!ca_key || !leaf_key) return ca_openssl_failure("making a key");

  X509Ptr ca = ca_new_certificate(ca_key.get(), "twk loopback test CA");
  if (!ca) return ca_openssl_failure("making the CA certificate");
  // The CA names itself as issuer and signs with its own key. Signing comes last because the
  // signature covers the name and extensions set before it; X509_sign returns the signature's
  // size, so 0 is the failure.
  if (X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !ca_add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !ca_add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !ca_add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0)
    return ca_openssl_failure("signing the CA certificate");

  X509Ptr leaf = ca_new_certificate(leaf_key.get(), "127.0.0.1");
  if (!leaf) return ca_openssl_failure("making the leaf certificate");
  // The issuer must equal the CA's subject and the signature must come from the CA's key, or a
  // client trusting only the CA file could not build the chain.
  if (X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get())) != 1 ||
      !ca_add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !ca_add_extension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !ca_add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !ca_add_extension(leaf.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !ca_add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) == 0)
    return ca_openssl_failure("signing the leaf certificate");

  // The CA's key is not among the files and is freed on return, so no further leaf can be signed
  // by this CA.
  TestCa files{folder / "test-ca.pem", folder / "test-leaf.pem", folder / "test-leaf-key.pem"};
  if (!ca_write_certificate(files.ca_file, ca.get()) || !ca_write_certificate(files.cert_file, leaf.get()) ||
      !ca_write_key(files.key_file, leaf_key.get()))
    return ca_openssl_failure("writing the PEM files");
  return files;
}

}  // namespace tw::testing
