/*
 * Pairs each account step made on the fake's box with registering the device at the cloud, which
 * happens only if the account step succeeded.
 */
#include "core/testing/fake_cloud/seed_account.h"

#include "core/tarnwick-core/e2e/base64.h"

namespace tw::testing {

Result<StandinAccount> seed_account(FakeCloud& cloud, core::Engine& engine, const core::sync::DeviceSigner& signer,
                                    const FirstDeviceOptions& options) {
  auto account = make_first_device(engine, signer, cloud.box(), options);
  if (!account) return account;
  // The signer's key is encoded here, whereas approve_joiner passes on the key text it was given.
  cloud.add_device(account->root_device, core::base64_encode(signer.public_key()));
  return account;
}

Result<core::sync::DeviceEntry> approve_joiner(FakeCloud& cloud, core::Engine& approver,
                                               const core::sync::DeviceSigner& signer, std::string_view device,
                                               std::string_view key, int64_t now_ms) {
  auto entry = approve_device(approver, signer, cloud.box(), device, key, now_ms);
  // A device the cloud already knows is not added twice.
  if (entry && !cloud.device_registered(device)) cloud.add_device(device, key);
  return entry;
}

}  // namespace tw::testing
