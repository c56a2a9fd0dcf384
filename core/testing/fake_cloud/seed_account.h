// Seeding the fake cloud with an account as the desktop app would leave it: the first device made
// by the app stand-in on the fake's box, and that device registered at the cloud with its key, so
// its client gets tokens without proving anything first.
#pragma once

#include "core/testing/fake_cloud/app_standin.h"
#include "core/testing/fake_cloud/fake_cloud.h"

namespace tw::testing {

// make_first_device on cloud.box(), then the root device registered with the signer's key.
Result<StandinAccount> seed_account(FakeCloud& cloud, core::Engine& engine, const core::sync::DeviceSigner& signer,
                                    const FirstDeviceOptions& options = {});

// approve_device on cloud.box() for a device that joined by pairing; the cloud then also holds
// its key, as it would once the account lists it.
Result<core::sync::DeviceEntry> approve_joiner(FakeCloud& cloud, core::Engine& approver,
                                               const core::sync::DeviceSigner& signer, std::string_view device,
                                               std::string_view key, int64_t now_ms);

}  // namespace tw::testing
