// What the tests of the folder's requests share: a requester's clocks that play the owner
// between two polls, and the files a requester or an owner leaves in a folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/records.h"
#include "core/folder/worker/requests.h"
#include "core/platform/process_state.h"
#include "core/platform/whole_file.h"
#include "core/testing/test_clock.h"

namespace tw::folder::test_support {

inline constexpr int64_t kRequestNow = 1'767'225'600'000;  // 2026-01-01 UTC
inline constexpr std::string_view kOwnerToken = "0194b1c2-aaaa-7000-8000-000000000001";

inline std::string request_file_text(const std::filesystem::path& p) {
  auto bytes = platform::read_whole_file(p);
  return bytes ? *bytes : std::string();
}

inline void put_request_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Writes an owner.lock of process 4242 whose heartbeat is `age_ms` old at kRequestNow.
inline void put_owner_lock(const std::filesystem::path& folder, int64_t age_ms, OwnerKind owner = OwnerKind::Twk) {
  OwnerLock lock{owner, 4242, std::string(kOwnerToken), kRequestNow - 90'000, kRequestNow - age_ms, 500};
  put_request_file(folder / ".tarnwick" / "owner.lock", write_owner_lock_json(lock));
}

// A requester's clock at kRequestNow with every process running since tick 500; each sleep
// moves the clock on by the sleep and then lets `owner` act.
struct FakeRequestClock {
  tw::testing::TestClock clock{kRequestNow};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> owner;

  RequestWaits waits() {
    clock.on_sleep = [this](int64_t ms) {
      sleeps.push_back(std::chrono::milliseconds(ms));
      if (owner) owner();
    };
    RequestWaits w;
    w.clock = &clock;
    w.ask = [](uint32_t) { return platform::ProcessState{platform::ProcessRun::RunningSince, 500}; };
    return w;
  }
};

}  // namespace tw::folder::test_support
