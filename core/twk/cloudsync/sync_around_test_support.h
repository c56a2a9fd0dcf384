// One account of two real engines ("dev-a", "dev-b") that sync through the loopback fake cloud
// over HTTPS, each with its session and sync key in a credential store held in memory and a
// data folder named outright (no visible folder), for the tests of the sync around commands and
// of the cloud status.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/sync-client/local_state.h"
#include "core/sync-client/sync_lock.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/testing/fake_cloud/fake_cloud.h"
#include "core/testing/test_clock.h"
#include "core/twk/cloudsync/account_helpers.h"
#include "core/twk/cloudsync/memory_secret_store_test_support.h"
#include "core/twk/cloudsync/sync_around.h"

namespace tw::cli {

// A file's bytes, or "<missing>".
inline std::string around_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets a file's last-modified time to `ms` (UTC milliseconds).
inline void set_lock_file_time_ms(const std::filesystem::path& path, int64_t ms) {
  const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// A data folder named by TW_DATA_DIR, without a visible folder.
inline core::DataLocation named_data_folder() {
  core::DataLocation location;
  location.found_by = core::FoundBy::DataDirEnv;
  return location;
}

// What one call wrote on its error stream.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

class SyncAroundTest : public core::sync_test::SyncAccountTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
    cloud_.emplace(clock_);
    cloud_->box().set_device_list(box_.device_list());
    const std::filesystem::path folder = sandbox_.dir() / "cloud";
    std::filesystem::create_directories(folder);
    auto base = cloud_->serve(folder);
    ASSERT_TRUE(base) << base.error();
    sync_url_.emplace("TW_SYNC_URL", *base);
    for (const char* id : {"dev-a", "dev-b"}) {
      const auto& key = devices_.at(id)->signer;
      cloud_->add_device(id, core::base64_encode(key.public_key()));
      auto store = std::make_shared<MemorySecretStore>();
      store->items[std::string(sync_client::kSessionItemName)] = cloud_->add_session();
      store->items[sync_client::sync_key_item_name(id)] = core::base64_encode(key.pkcs8());
      stores_.emplace(id, std::move(store));
    }
  }

  void TearDown() override {
    if (cloud_) cloud_->stop();
    sync_url_.reset();
    SyncAccountTest::TearDown();
  }

  SyncSurroundings around_of(std::string_view id) {
    SyncSurroundings around;
    around.clock = &clock_;
    std::shared_ptr<MemorySecretStore> store = stores_.at(std::string(id));
    around.secret_store = [store](const core::Engine&) { return store; };
    around.location = [this] { return location_; };
    around.ca_file = cloud_->ca_file().string();
    return around;
  }
  MemorySecretStore& store(std::string_view id) { return *stores_.at(std::string(id)); }
  std::filesystem::path sync_json(std::string_view id) { return folder_of(id) / sync_client::kLocalStateFileName; }
  std::filesystem::path lock_file(std::string_view id) { return folder_of(id) / sync_client::kSyncLockFileName; }

  SyncOutcome before(std::string_view id, std::chrono::nanoseconds budget = kCommandRoundBudget) {
    return sync_before_command(engine(id), budget, around_of(id));
  }
  std::string reported(std::string_view id) {
    CapturedStream err;
    sync_before_command_and_report(engine(id), around_of(id), err.get());
    return err.text();
  }

  void answer_everything_with_500() {
    for (const char* path : {"/api/token", "/api/devices", "/api/sync/v1/pull", "/api/sync/v1/push"}) {
      tw::testing::PathFault fault;
      fault.status = 500;
      fault.times = 100;
      cloud_->inject_fault(path, fault);
    }
  }

  tw::testing::TestClock clock_{platform::wall_clock_ms()};
  std::optional<tw::testing::FakeCloud> cloud_;
  std::map<std::string, std::shared_ptr<MemorySecretStore>> stores_;
  core::DataLocation location_ = named_data_folder();
  platform::ScopedEnvVar no_visible_folder_{"TW_FOLDER", std::nullopt};
  std::optional<platform::ScopedEnvVar> sync_url_;
};

}  // namespace tw::cli
