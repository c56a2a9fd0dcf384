// An engine with Cloud Sync on under base "B1" whose device "dev-a" is the root of the account's
// device list with `signer_`'s key, and everything logged before sync began already taken up:
// the device as it stands once it has joined, for the calls that need a listed device.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync_test {

inline constexpr std::string_view kListedBase = "B1";
inline constexpr std::string_view kListedDevice = "dev-a";

inline Ed25519Signer fresh_listed_signer() {
  auto s = Ed25519Signer::generate();
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

class ListedDeviceTest : public SyncEngineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_listed()); }

  void start_listed() {
    ASSERT_NO_FATAL_FAILURE(open());
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = sync::create_sync_tables(c); !t) return t;
      if (auto s = sync::sync_state_set(c, sync::SyncStateKey::kEnabled, "1"); !s) return s;
      if (auto s = sync::sync_state_set(c, sync::SyncStateKey::kBase, kListedBase); !s) return s;
      auto root = sync::build_device_list_entry(c, kListedBase, kListedDevice, signer_, sync::DeviceOp::Add,
                                                kListedDevice, base64_encode(signer_.public_key()), true, 1'000);
      if (!root) return fail(std::move(root.error()));
      root_hash_ = root->hash;
      auto top = engine().read_max_log_seq();
      if (!top) return fail(std::move(top.error()));
      return sync::sync_state_set(c, sync::SyncStateKey::kLogCursor, std::to_string(*top));
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  std::optional<std::string> state(sync::SyncStateKey key) {
    auto v = engine().read([&](Connection& c) { return sync::sync_state_get(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(std::nullopt);
  }
  // Sets `key`, or removes it for none.
  void set_state(sync::SyncStateKey key, std::optional<std::string_view> value) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (!value) return sync::sync_state_delete(c, key);
      return sync::sync_state_set(c, key, *value);
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  Ed25519Signer signer_ = fresh_listed_signer();
  std::string root_hash_;
};

}  // namespace tw::core::sync_test
