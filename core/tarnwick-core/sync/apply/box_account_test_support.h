// Real engines in one account that the app stand-in made, around the in-memory box: each device
// has its own folder and signing key; the first one added is made the account's first device by
// the stand-in, the others start with no sync at all, as a computer that has not joined yet.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/testing/fake_cloud/app_standin.h"

namespace tw::core::sync_test {

class BoxAccountTest : public SyncAccountTest {
 protected:
  // Opens a device on a fresh folder, without sync.
  void add_device(std::string_view id) {
    auto signer = Ed25519Signer::generate();
    ASSERT_TRUE(signer) << signer.error().text();
    devices_.emplace(std::string(id),
                     std::make_unique<AccountDevice>(AccountDevice{std::string(id), std::move(*signer), std::nullopt}));
    order_.push_back(std::string(id));
    ASSERT_NO_FATAL_FAILURE(reopen(id));
  }
  // Adds the device and has the stand-in make it the account's first device.
  void make_account(std::string_view id, tw::testing::FirstDeviceOptions options = {}) {
    ASSERT_NO_FATAL_FAILURE(add_device(id));
    auto made = tw::testing::make_first_device(engine(id), signer(id), box_, options);
    ASSERT_TRUE(made) << made.error().text();
    account_ = std::move(*made);
  }
  std::string key_of(std::string_view id) { return base64_encode(signer(id).public_key()); }

  tw::testing::StandinAccount account_;
};

}  // namespace tw::core::sync_test
