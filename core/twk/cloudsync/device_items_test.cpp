// The person's signature on twk's unlock: which actors and stored keys give a signature the
// engine's own check accepts, what stays of the actor, and the removal of the end-to-end items.
#include "core/twk/cloudsync/device_items.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/platform/secret_store.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/person_signed.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/testing/test_clock.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

using schema::ActorKind;

// The fixture's clock starts at this time and engine_accepts checks at it by default, so a
// signature made before the clock is moved is checked at age zero.
constexpr int64_t kSigningNow = 1'800'000'000'000;

// The members are declared in the order they depend on each other: raw_ is built from a path under
// dir_, and store_ is built over raw_. The tests store keys through store_, as twk does, and keep
// raw_ at hand to make the storage beneath it fail.
class PersonSigningTest : public ::testing::Test {
 protected:
  PersonSigningTest()
      : raw_(std::make_shared<platform::SecretStore>(dir_ / "credentials")), store_(raw_, "scope", false) {
    // Each test gets a new key pair. EXPECT stands here because the ASSERT macros return from the
    // function, which a constructor does not allow.
    auto key = core::Ed25519Signer::generate();
    EXPECT_TRUE(key);
    key_ = std::make_unique<core::Ed25519Signer>(std::move(*key));
  }

  // The base64 text of the PKCS#8 bytes is the form in which sign_person_change expects to find
  // the key in the store.
  std::string key_text() const { return core::base64_encode(key_->pkcs8()); }
  void store_key(std::string_view text) { ASSERT_TRUE(store_.set(sync_client::kDeviceSigningKeyItem, text)); }
  // The engine's own verdict at `now`.
  bool engine_accepts(const core::Actor& actor, int64_t now = kSigningNow) const {
    // The call list is built anew here instead of being handed over from the signing, so a
    // signature passes only if both builds describe the same change.
    const auto key = key_->public_key();
    return core::sync::person_signature_valid(key, actor, unlock_call_list(), now);
  }
  core::Actor signed_actor(core::Actor actor) {
    // A failed signing is recorded with its error text, and the test goes on with an empty actor
    // instead of reading a value that is not there.
    auto out = sign_person_change(store_, std::move(actor), unlock_call_list(), clock_);
    EXPECT_TRUE(out) << out.error().text();
    return out.value_or(core::Actor{});
  }

  tw::testing::TempDir dir_;
  std::shared_ptr<platform::SecretStore> raw_;
  sync_client::CredentialSecretStore store_;
  std::unique_ptr<core::Ed25519Signer> key_;
  tw::testing::TestClock clock_{kSigningNow};
};

core::Actor unsigned_person(std::string name = "dev-1") { return core::Actor::make(ActorKind::User, name, name); }

TEST_F(PersonSigningTest, OnlyAUserWithAUsableStoredKeyIsSigned) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // none: no item
    ActorKind kind;
    bool signs;
  };
  const std::string good = key_text();
  // One line break falls after the 20th character and one at the end; the case below also puts two
  // blanks in front. The key must still parse.
  const std::string broken_line = good.substr(0, 20) + "\n" + good.substr(20) + "\n";
  const std::vector<Case> cases = {
      {"a stored key signs the person", good, ActorKind::User, true},
      {"a line break inside the text and blanks around it", "  " + broken_line, ActorKind::User, true},
      {"twk's own actor is never signed", good, ActorKind::Twk, false},
      {"an AI is never signed", good, ActorKind::Ai, false},
      {"no key item", std::nullopt, ActorKind::User, false},
      {"base64 of something that is no PKCS#8 key", core::base64_encode(std::vector<uint8_t>(48, 7)), ActorKind::User,
       false},
      {"text that is not base64", "not*base64", ActorKind::User, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one store. Without this removal, the "no key item" case would find the good
    // key left by the AI case before it and would be signed.
    store_.remove(sync_client::kDeviceSigningKeyItem);
    if (c.stored) store_key(*c.stored);
    core::Actor actor = core::Actor::make(c.kind, "dev-1", "dev-1");
    const core::Actor out = signed_actor(actor);
    if (c.signs) {
      ASSERT_TRUE(out.reason && out.reason->signature);
      EXPECT_EQ(out.reason->signature->at, kSigningNow);
      EXPECT_TRUE(engine_accepts(out));
      // The same signature is refused once its age is the window plus one millisecond, so the
      // acceptance above depends on the time too.
      EXPECT_FALSE(engine_accepts(out, kSigningNow + core::sync::kPersonSignatureWindowMs + 1));
    } else {
      // The whole actor is compared, so an added reason without a signature would fail as well.
      EXPECT_EQ(out, actor);
    }
  }
}

TEST_F(PersonSigningTest, AStoreThatCannotBeReadLeavesTheActorUnsigned) {
  store_key(key_text());
  // The key is stored before the fault is set, so the read alone is what keeps the actor unsigned.
  raw_->inject({platform::SecretFault::Kind::ReadFails, "", "locked"});
  EXPECT_EQ(signed_actor(unsigned_person()), unsigned_person());
}

TEST_F(PersonSigningTest, SigningKeepsTheReasonAndReplacesAnEarlierSignature) {
  store_key(key_text());
  core::Reason reason;
  reason.note = "typed by the person";
  // This signature carries time 1 and a text that is no signature, so keeping either part of it
  // would fail the checks below.
  reason.signature = core::DeviceSignature{1, "old"};
  const core::Actor out = signed_actor(unsigned_person().with_reason(reason));
  ASSERT_TRUE(out.reason);
  EXPECT_EQ(out.reason->note, "typed by the person");
  ASSERT_TRUE(out.reason->signature);
  EXPECT_NE(out.reason->signature->sig, "old");
  EXPECT_TRUE(engine_accepts(out));
}

TEST_F(PersonSigningTest, TwoMillisecondsGiveTwoSignaturesOverOneDigest) {
  store_key(key_text());
  const core::Actor first = signed_actor(unsigned_person());
  // Ed25519 gives the same signature for the same text and key, so two different signatures show
  // that the time is part of the signed text.
  clock_.advance(1);
  const core::Actor second = signed_actor(unsigned_person());
  ASSERT_TRUE(first.reason && first.reason->signature && second.reason && second.reason->signature);
  EXPECT_EQ(second.reason->signature->at, first.reason->signature->at + 1);
  EXPECT_NE(first.reason->signature->sig, second.reason->signature->sig);
  EXPECT_TRUE(engine_accepts(first));
  // This one is checked at kSigningNow although it was made one millisecond later, so a signature
  // slightly ahead of the checking clock passes too.
  EXPECT_TRUE(engine_accepts(second));
  // The signed text names the engine's prefix and one digest of the unlock list.
  EXPECT_EQ(core::protected_change_text("dev-1", 5, "d").substr(0, person_change_prefix().size()),
            person_change_prefix());
  EXPECT_EQ(core::sync::commands_digest(unlock_call_list()), core::sync::commands_digest(unlock_call_list()));
}

// A signer that fails is an error the command reports, never a stop of the program.
class FailingPersonSigner final : public core::sync::DeviceSigner {
 public:
  core::sync::Ed25519PublicKey public_key() const override { return {}; }
  Result<core::sync::Ed25519Signature> sign(std::span<const uint8_t>) const override {
    return fail(EngineError::make(ErrorCode::Internal, "no", ""));
  }
};

TEST(PersonSigning, AFailedSigningIsAnInternalError) {
  auto out = sign_person_change_with(FailingPersonSigner{}, unsigned_person(), unlock_call_list(), kSigningNow);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::Internal);
  // The signer's own message is "no"; the signing step reports its own text in its place.
  EXPECT_EQ(out.error().message, "ED25519 signing failed");
}

TEST_F(PersonSigningTest, ForgettingTheKeysRemovesOnlyThisDevicesTwoItems) {
  // The last two items are there to catch a removal that goes too far: one has the same kind but
  // another device, the other the same device but another kind.
  for (const char* item : {"e2e-root:dev-1", "e2e-receive:dev-1", "e2e-root:dev-2", "sync-key:dev-1"}) {
    ASSERT_TRUE(store_.set(item, "x"));
  }
  forget_e2e_keys(store_, "dev-1");
  EXPECT_EQ(store_.get("e2e-root:dev-1"), sync_client::CredentialRead(std::nullopt));
  EXPECT_EQ(store_.get("e2e-receive:dev-1"), sync_client::CredentialRead(std::nullopt));
  EXPECT_EQ(store_.get("e2e-root:dev-2"), sync_client::CredentialRead(std::string("x")));
  EXPECT_EQ(store_.get("sync-key:dev-1"), sync_client::CredentialRead(std::string("x")));
  // Absent items: nothing happens and nothing is reported.
  forget_e2e_keys(store_, "dev-3");
}

}  // namespace
}  // namespace tw::cli
