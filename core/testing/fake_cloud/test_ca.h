// A throwaway certificate authority for loopback HTTPS tests: a CA and a leaf for 127.0.0.1 and
// localhost, made with OpenSSL when the test starts and written as PEM files into the test's
// temporary folder. The client trusts the CA file (CloudClientOptions::ca_file or SSL_CERT_FILE);
// the HTTPS front serves the leaf.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tw::testing {

struct TestCa {
  std::filesystem::path ca_file;    // the CA's certificate (PEM): what a client trusts
  std::filesystem::path cert_file;  // the leaf's certificate (PEM), signed by the CA
  std::filesystem::path key_file;   // the leaf's private key (PEM, unencrypted)
};

// Makes a fresh CA (P-256, valid from a day ago for a year) and a leaf for "127.0.0.1" and
// "localhost" (subject alternative names) signed by it, and writes "test-ca.pem",
// "test-leaf.pem" and "test-leaf-key.pem" into `folder`, which must exist. An OpenSSL failure
// gives its text.
std::expected<TestCa, std::string> make_test_ca(const std::filesystem::path& folder);

}  // namespace tw::testing
