// Purge requests at the box: made only while "purge_upto" is ahead of "purge_told", signed over
// the purge text, and "purge_told" following what the box accepted without passing "purge_upto".
#include "core/tarnwick-core/sync/purge.h"

#include <gtest/gtest.h>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/listed_device_test_support.h"

namespace tw::core::sync {
namespace {

using sync_test::kListedBase;
using sync_test::kListedDevice;

class PurgeTest : public sync_test::ListedDeviceTest {
 protected:
  // Takes the signer and the time from the test, so a case can sign with a key the list does not
  // hold or expect an exact `at`.
  Result<std::optional<PurgeRequest>> request(const DeviceSigner& signer, int64_t now_ms) {
    return engine().read([&](Connection& c) { return build_purge_request(c, kListedDevice, signer, now_ms); });
  }
};

TEST_F(PurgeTest, ARequestGoesOutOnlyWhileTheBoxWasNotToldOfTheStrip) {
  struct Case {
    std::optional<std::string_view> upto, told;
    bool request;
  };
  // 40 against 39 asks; 40 against 40 or 41 does not, and an upto of 0 never does. A told that is
  // missing or no number leaves 40 ahead. The garbled row stands last because the check after the
  // loop looks at the state it leaves.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"40", "40", false}, {"40", "41", false}, {"0", std::nullopt, false},
      {"40", "39", true},                  {"40", std::nullopt, true}, {"40", "garbled", true},
  };
  for (const Case& c : cases) {
    const std::string name = fmt::format("upto {} told {}", c.upto.value_or("-"), c.told.value_or("-"));
    ASSERT_NO_FATAL_FAILURE(set_state(SyncStateKey::kPurgeUpto, c.upto));
    ASSERT_NO_FATAL_FAILURE(set_state(SyncStateKey::kPurgeTold, c.told));
    auto r = request(signer_, 7'000);
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    ASSERT_EQ(r->has_value(), c.request) << name;
    if (!c.request) continue;
    const PurgeRequest& p = **r;
    EXPECT_EQ(p.base, kListedBase) << name;
    EXPECT_EQ(p.device, kListedDevice) << name;
    EXPECT_EQ(p.upto, 40u) << name;
    EXPECT_EQ(p.at, 7'000) << name;
    // Built from the expected values, not from the request's fields, so a signature made over
    // anything else fails to verify.
    const std::string text = purge_text(kListedBase, kListedDevice, 40, 7'000);
    auto sig = base64_decode_lenient(p.sig);
    ASSERT_TRUE(sig) << name;
    // Encoding the decoded bytes again must give the same text, which pins the exact base64 form
    // as well as the bytes.
    EXPECT_EQ(base64_encode(*sig), p.sig) << name;
    const auto key = signer_.public_key();
    EXPECT_TRUE(verify_ed25519(key, platform::as_bytes(text), *sig))
        << name;
  }
  // Nothing the request reads is written.
  EXPECT_EQ(state(SyncStateKey::kPurgeTold), "garbled");
}

TEST_F(PurgeTest, TheEngineSignsWithItsClock) {
  set_state(SyncStateKey::kPurgeUpto, "40");
  auto r = engine().purge_request(signer_);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->upto, 40u);
  // No time is passed in here, so the test can only tell that `at` left its default of 0.
  EXPECT_GT((*r)->at, 0);
}

TEST_F(PurgeTest, ToldFollowsTheBoxButNeverPassesWhatWasStripped) {
  struct Case {
    std::optional<std::string_view> upto, told;
    uint64_t accepted;
    std::optional<std::string> after;
  };
  // The mark becomes min(upto, accepted): 50 is cut to 40, and 35 stays 35. A told of 60 is not
  // pulled down to 40, because it is not below the accepted 50. Accepting 0 writes nothing, so the
  // missing key stays missing instead of becoming "0".
  const Case cases[] = {
      {"40", "30", 50, "40"},
      {"40", "30", 35, "35"},
      {"40", "60", 50, "60"},
      {"40", "40", 40, "40"},
      {"40", std::nullopt, 40, "40"},
      {"40", std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string name =
        fmt::format("upto {} told {} accepted {}", c.upto.value_or("-"), c.told.value_or("-"), c.accepted);
    ASSERT_NO_FATAL_FAILURE(set_state(SyncStateKey::kPurgeUpto, c.upto));
    ASSERT_NO_FATAL_FAILURE(set_state(SyncStateKey::kPurgeTold, c.told));
    auto r = engine().purge_told(c.accepted);
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    EXPECT_EQ(state(SyncStateKey::kPurgeTold), c.after) << name;
    EXPECT_EQ(state(SyncStateKey::kPurgeUpto), c.upto) << name;
  }
  // Once told reaches upto nothing more is asked.
  set_state(SyncStateKey::kPurgeTold, std::nullopt);
  // The last case left upto at 40, so min(40, 50) stores 40 and the next request has nothing ahead
  // of it.
  ASSERT_TRUE(engine().purge_told(50));
  auto r = request(signer_, 7'000);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->has_value());
}

TEST_F(PurgeTest, SyncOffOrAnUnlistedKeyIsRefused) {
  set_state(SyncStateKey::kPurgeUpto, "40");
  Ed25519Signer other = sync_test::fresh_listed_signer();
  // The device name is the listed one and only the key differs, so the name alone is not enough.
  auto unlisted = request(other, 7'000);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(unlisted.error().message, "The account's device list does not hold this device with this key.");

  set_state(SyncStateKey::kEnabled, "0");
  // Uses the listed key again, so the refusal can only come from sync being off.
  auto off = request(signer_, 7'000);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(off.error().message, "Cloud Sync is off on this device.");
  auto told = engine().purge_told(40);
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().message, "Cloud Sync is off on this device.");
  EXPECT_EQ(state(SyncStateKey::kPurgeTold), std::nullopt);
}

}  // namespace
}  // namespace tw::core::sync
