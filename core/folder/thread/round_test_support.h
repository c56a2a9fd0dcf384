// A folder worker made by its own set-up over a real engine and a real temporary visible folder,
// for the tests of the round, the start-up and what a killed worker leaves. The account is the
// write pass tests' seed; the worker's clock is the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/agents_file.h"
#include "core/folder/worker/status_file.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/testing/test_clock.h"

namespace tw::folder::test_support {

// A time well after the seed's own stamps, so nothing the folder holds looks newer than the clock.
inline constexpr int64_t kRoundClockStart = 1'900'000'000'000;

// Every plain file under `root` (folder-relative, '/'), with its bytes, leaving out what only
// says how the worker is doing (its status and problem files) and the database copy.
inline std::map<std::string, std::string> folder_contents(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    std::string rel = f.path().lexically_relative(root).generic_string();
    if (rel == ".tarnwick/status.json" || rel == ".tarnwick/problems.md" || rel == "tarnwick.sqlite") continue;
    std::ifstream in(f.path(), std::ios::binary);
    out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A brief of two parts for AGENTS.md, counting how often it is built (when `builds` is given).
inline BriefBuilder round_brief_builder(std::shared_ptr<int> builds = nullptr) {
  return [builds](core::Engine&, const core::Actor&) -> Result<std::vector<tools::BriefPart>> {
    if (builds) ++*builds;
    return std::vector<tools::BriefPart>{{"how", "How Tarnwick works", "## How Tarnwick works\n\nEntries live in collections."},
                                         {"door", "The door", "## Your notes\n\nWrite between the marker lines."}};
  };
}

class RoundAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = core::Engine::open_at({data_, std::string(kPassDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    if (seed_) {
      auto seeded = core::apply_commands(*engine_, core::Actor::user(std::string(kPassDevice)), std::nullopt,
                                         pass_commands(pass_seed_texts()));
      ASSERT_TRUE(seeded) << seeded.error().text();
    }
  }
  void TearDown() override {
    if (worker_) stop_listening_for_log_lines(*worker_);
  }

  FolderConfig round_config() const {
    FolderConfig config = FolderConfig::make(visible_, data_, false);
    config.actor_name = std::string(kPassDevice);
    config.sealer = FolderSealer{test_seal_bytes, test_open_bytes};
    config.watch = false;
    config.live = false;
    return config;
  }

  // A new worker by the set-up (the previous one stops listening first).
  void set_up_worker(std::optional<FolderConfig> config = std::nullopt) {
    if (worker_) stop_listening_for_log_lines(*worker_);
    worker_.reset();
    auto made = folder_thread_setup(*engine_, config ? std::move(*config) : round_config(), shared_, "token-a",
                                    &clock_);
    ASSERT_TRUE(made) << made.error().text();
    worker_.emplace(std::move(*made));
    worker_->retry_sleep = [](std::chrono::milliseconds) {};
    worker_->brief_builder = round_brief_builder(brief_builds_);
  }

  // A worker set up and started: the first full round has run.
  RoundSummary start_worker() {
    set_up_worker();
    if (!worker_) return {};
    return folder_start_up(*worker_);
  }

  void apply_as_person(std::initializer_list<std::string> texts) {
    auto r = core::apply_commands(*engine_, core::Actor::user(std::string(kPassDevice)), std::nullopt,
                                  pass_commands(std::vector<std::string>(texts)));
    ASSERT_TRUE(r) << r.error().text();
  }

  // The last log seq the data holds (0 when the log is empty).
  int64_t last_log_seq() {
    const auto lines = log_lines_after(*engine_, 0);
    return lines.empty() ? 0 : lines.back().seq;
  }

  std::string read_text(std::string_view rel) const {
    std::ifstream in(visible_ / std::string(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool seed_ = true;
  tw::testing::TempDir dir_;
  std::filesystem::path data_ = dir_ / "data";
  std::filesystem::path visible_ = dir_ / "Visible";
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<core::Engine> engine_;
  std::shared_ptr<SharedFolderStatus> shared_ = std::make_shared<SharedFolderStatus>();
  tw::testing::TestClock clock_{kRoundClockStart};
  std::optional<FolderWorker> worker_;
  std::shared_ptr<int> brief_builds_ = std::make_shared<int>(0);
};

}  // namespace tw::folder::test_support
