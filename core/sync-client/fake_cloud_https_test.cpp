// The fake cloud behind its HTTPS front, spoken to by the program's own transport: what the
// library tests of the round, the join and the sign-in do over loopback must meet the fake's
// checks (the session cookie, the claim it verifies, the bearer token) as the real client sends
// them, and a cut answer must leave the fake holding what it stored.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/snapshot_download.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/fake_cloud.h"
#include "core/testing/temp_dir.h"

namespace tw::testing {
namespace {

namespace sc = tw::sync_client;

// Text that does not parse gives a default value instead of failing here, so a malformed body
// shows up later as a refused call or a missing member.
json::Value https_test_body(std::string_view text) {
  auto tree = json::Tree::parse(text);
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// Member order matters: the clock is built before the cloud that takes it, and the folder,
// declared first, is destroyed last, after the cloud that serves from it. Clients get pointers to
// the signer and the clock, so the fixture must outlive them.
struct ServedCloud {
  TempDir dir;
  TestClock clock;
  // Three bytes a part and two parts a call are small enough that a snapshot of a few bytes
  // already needs several requests.
  FakeCloud cloud{clock, FakeCloudOptions{.snapshot_part_bytes = 3, .snapshot_call_parts = 2}};
  core::Ed25519Signer signer = *core::Ed25519Signer::generate();
  std::string base;

  ServedCloud() {
    auto served = cloud.serve(dir.path());
    EXPECT_TRUE(served.has_value()) << served.error();
    // EXPECT does not stop the constructor, so a failed start leaves an empty base and the test
    // goes on to fail at its first call.
    base = served.value_or("");
    core::sync::DeviceEntry root;
    root.i = 1;
    root.prev = std::string(64, '0');
    root.hash = std::string(64, '1');
    root.device = "d1";
    // The list names d1 with this signer's public key, so the claim the client signs with the same
    // signer can be checked against it.
    root.key = core::base64_encode(signer.public_key());
    root.by = "d1";
    root.sig = "c2ln";
    cloud.box().set_device_list({root});
  }

  // Adds a new session at each call and names the fake's CA file outright, so a client made here
  // does not depend on the certificate variables of the environment.
  sc::CloudClient client() {
    sc::CloudClientOptions o;
    o.base = base;
    o.device_id = "d1";
    o.device_name = "twk on test";
    o.session = cloud.add_session();
    o.signer = &signer;
    o.clock = &clock;
    o.ca_file = cloud.ca_file().string();
    return sc::make_cloud_client(std::move(o));
  }
};

// Goes through the core's own request writer, so the fake receives the body in the form the real
// client sends.
json::Value https_pull_body() {
  core::sync::PullRequest r;
  r.base = "B1";
  r.device = "d1";
  r.limit = 500;
  return https_test_body(core::sync::write_pull_request_json(r));
}

TEST(FakeCloudOverHttps, TheTransportRegistersWithAVerifiedClaimAndPulls) {
  ServedCloud s;
  sc::CloudClient client = s.client();
  auto answer = client.call("/pull", https_pull_body());
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  // The first token request comes before d1 is registered. The client then tries to register,
  // fetches a challenge, registers again with its proof, asks for a token once more and at last
  // sends the pull, whose short path gains the sync prefix on the wire.
  EXPECT_EQ(s.cloud.paths(), (std::vector<std::string>{"/api/token", "/api/devices", "/api/devices/challenge",
                                                       "/api/devices", "/api/token", "/api/sync/v1/pull"}));
  EXPECT_TRUE(s.cloud.device_registered("d1"));
  EXPECT_EQ(s.cloud.box().pulls(), 1u);
}

TEST(FakeCloudOverHttps, ACertificateNotTrustedHereIsToldApartFromNoConnection) {
  ServedCloud s;
  const std::string trusted = s.cloud.ca_file().string();
  // Leaves ca_file unset, unlike ServedCloud::client(), so that trust is decided by the
  // environment variables the test sets.
  auto untrusted_client = [&] {
    sc::CloudClientOptions o;
    o.base = s.base;
    o.device_id = "d1";
    o.device_name = "twk on test";
    o.session = s.cloud.add_session();
    o.signer = &s.signer;
    o.clock = &s.clock;
    return sc::make_cloud_client(std::move(o));
  };
  {
    // Clears the variable for this block alone. A value inherited from the shell could otherwise
    // change which certificates are trusted, and the block must end before the same variable is
    // set to the fake's CA below.
    const platform::ScopedEnvVar no_file("SSL_CERT_FILE", std::nullopt);
    sc::CloudClient client = untrusted_client();
    auto answer = client.call("/pull", https_pull_body());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), sc::CallError::failed(sc::TransferFailure::untrusted()));
    const sc::CloudError seen = sc::cloud_error_from_call(answer.error());
    EXPECT_EQ(seen.kind, sc::CloudError::Kind::Untrusted);
    const auto [message, hint] = sc::cloud_error_text(seen);
    EXPECT_EQ(message, "Tarnwick Cloud's certificate is not trusted on this computer.");
    EXPECT_NE(hint.find("SSL_CERT_FILE"), std::string::npos) << hint;
    // The TLS handshake fails before any HTTP is sent, so the fake has logged no request at all.
    EXPECT_EQ(s.cloud.paths(), std::vector<std::string>{});
  }
  // Set before the client is made and kept until the test ends, so both the making and the call
  // see the fake's CA. Nothing else differs from the client that was refused.
  const platform::ScopedEnvVar named("SSL_CERT_FILE", trusted);
  sc::CloudClient client = untrusted_client();
  auto answer = client.call("/pull", https_pull_body());
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  // A refused connection stays "no connection".
  EXPECT_EQ(sc::cloud_error_from_call(sc::CallError::failed("no connection")).kind, sc::CloudError::Kind::Offline);
}

// The file's certificate under the name a CA folder gives it: its subject hash, then ".0".
std::string subject_hash_name(const std::filesystem::path& pem) {
  std::FILE* f = std::fopen(pem.c_str(), "r");
  // A file that cannot be opened or holds no certificate gives an empty name, which the caller
  // must check before using it as a file name.
  if (f == nullptr) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) return {};
  char name[16];
  // Eight hex digits, padded with zeros, then the suffix: a hash of 0x1a2b becomes "00001a2b.0".
  // That is ten characters and the terminator, which fit the sixteen bytes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  // PEM_read_X509 hands over ownership, so the certificate is freed here, once its hash has been
  // written into the name.
  X509_free(cert);
  return name;
}

TEST(FakeCloudOverHttps, ACaFolderNamedBySslCertDirIsTrustedWithoutACaFile) {
  ServedCloud s;
  TempDir folders;
  const std::filesystem::path with_ca = folders / "with-ca";
  const std::filesystem::path without_ca = folders / "without-ca";
  std::filesystem::create_directories(with_ca);
  std::filesystem::create_directories(without_ca);
  const std::string name = subject_hash_name(s.cloud.ca_file());
  ASSERT_FALSE(name.empty());
  // OpenSSL finds a certificate in a folder by opening the file named after its subject hash.
  // Copied under its original name, the CA would sit in the folder unseen.
  std::filesystem::copy_file(s.cloud.ca_file(), with_ca / name);
  // Stays cleared for the whole test, so the two halves differ in nothing but the folder
  // SSL_CERT_DIR names.
  const platform::ScopedEnvVar no_file("SSL_CERT_FILE", std::nullopt);
  auto folder_client = [&] {
    sc::CloudClientOptions o;
    o.base = s.base;
    o.device_id = "d1";
    o.device_name = "twk on test";
    o.session = s.cloud.add_session();
    o.signer = &s.signer;
    o.clock = &s.clock;
    return sc::make_cloud_client(std::move(o));
  };
  {
    // A folder without the CA is all the trust there is: nothing falls back on the system's.
    const platform::ScopedEnvVar folder("SSL_CERT_DIR", without_ca.string());
    sc::CloudClient client = folder_client();
    auto answer = client.call("/pull", https_pull_body());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), sc::CallError::failed(sc::TransferFailure::untrusted()));
  }
  const platform::ScopedEnvVar folder("SSL_CERT_DIR", with_ca.string());
  sc::CloudClient client = folder_client();
  auto answer = client.call("/pull", https_pull_body());
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
}

TEST(FakeCloudOverHttps, ACutAnswerLeavesThePushStoredAndTheNextSendIsHeld) {
  ServedCloud s;
  sc::CloudClient client = s.client();
  // Number 1 with the genesis hash of this base and device as its predecessor makes this the first
  // line of d1's chain.
  core::sync::Line line{"d1", 1, core::sync::genesis_hash("B1", "d1"), std::string(64, 'a'), "c2ln", "{}"};
  json::Value body = https_test_body(core::sync::write_push_batch_json(core::sync::PushBatch{"B1", "d1", {line}}));
  // The fields are a replacing status, its body, a delay in milliseconds, whether the answer is
  // cut, and how many requests it meets. Here the push is handled normally and one answer is cut.
  s.cloud.inject_fault(sync_path("/push"), PathFault{std::nullopt, "", 0, true, 1});
  auto cut = client.call("/push", body);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), sc::CallError::failed("the answer was cut off"));
  EXPECT_EQ(s.cloud.box().chain("d1").size(), 1u);
  auto again = client.call("/push", body);
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(again->status, 200);
  auto read = core::sync::parse_push_response_json(json::to_text(again->body));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->ok);
  EXPECT_EQ(read->acked, 1u);
  EXPECT_EQ(s.cloud.box().chain("d1").size(), 1u);
}

TEST(FakeCloudOverHttps, ASnapshotComesDownInPartsAsRawBytes) {
  ServedCloud s;
  sc::CloudClient client = s.client();
  // The body is 13 bytes, since each accented letter takes two. In parts of three that makes five
  // parts, and at two parts a call the download needs three calls, for 2, 2 and 1 parts.
  core::sync::SnapshotUpload up{"B1", "d1", "{\"a\":\"\xc3\xa9t\xc3\xa9\"}", std::string(64, 'b'), "c2ln", 0};
  ASSERT_EQ(s.cloud.box().put_snapshot(up), std::nullopt);
  auto copy = sc::download_snapshot(client, "B1", "d1");
  ASSERT_TRUE(copy.has_value());
  // Two layers are unwrapped: first that the download itself succeeded, then that it brought back
  // a copy.
  ASSERT_TRUE(copy->has_value());
  EXPECT_EQ(**copy, up);
  EXPECT_EQ(s.cloud.count(sync_path("/snapshot/part/get")), 3u);
}

}  // namespace
}  // namespace tw::testing
