// The ground of the self-update's tests: a home folder of its own, the choice file inside it, a
// release key made by the test (with helpers that sign feed entries the way the maker's release
// signing does), the program file in a folder of its own, an injected clock, detached starts
// recorded instead of made, and output streams read back as text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/bytes.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/storage/hex.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/testing/temp_dir.h"
#include "core/testing/test_clock.h"
#include "core/twk/update/feed.h"
#include "core/twk/update/release_check.h"
#include "core/twk/update/update_notice.h"
#include "core/twk/update/update_settings.h"

namespace tw::update {

inline std::string read_file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A stream whose text can be read back.
class CapturedStream {
 public:
  CapturedStream() : file_(open_memstream(&data_, &size_)) {}
  ~CapturedStream() {
    std::fclose(file_);
    std::free(data_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* get() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

class UpdateGround : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = core::Ed25519Signer::generate();
    ASSERT_TRUE(made.has_value());
    signer_.emplace(std::move(*made));
    const auto key = signer_->public_key();
    key_hex_ = core::to_hex(key);
    program_ = dir_ / "tools" / "twk";
    write_file_text(program_, "old program");
    apply_settings();
    clear_update_notes();
  }
  void TearDown() override {
    set_update_settings({});
    clear_update_notes();
  }

  // Settings as the test has them now (origin, clock, program path, starts recorded).
  void apply_settings() {
    UpdateSettings s;
    s.origin = origin_;
    s.release_key_hex = key_hex_;
    s.ca_file = ca_file_;
    s.https_module = https_module_;
    s.clock = &clock_;
    s.program_path = [this]() -> std::expected<std::filesystem::path, std::error_code> { return program_; };
    s.start_detached = [this](const std::filesystem::path& p, const std::vector<std::string>& args) {
      std::vector<std::string> call{p.string()};
      call.insert(call.end(), args.begin(), args.end());
      started_.push_back(std::move(call));
    };
    set_update_settings(std::move(s));
  }

  std::string sign(std::string_view message) const {
    auto sig = signer_->sign(platform::as_bytes(message));
    return sig ? core::to_hex(*sig) : std::string();
  }

  // An entry for `bytes` at `url`, signed for `version` (and its notes, when given).
  FileRef signed_entry(std::string_view version, std::string_view bytes, std::string url,
                       std::optional<std::string> notes = std::nullopt) const {
    FileRef f;
    f.url = std::move(url);
    f.sha256 = core::sha256_hex(bytes);
    f.size = bytes.size();
    f.signature = sign(first_release_message(version, kPlatformName, f.sha256, f.size));
    if (notes) {
      f.notes = notes;
      f.signatureV2 = sign(second_release_message(version, kPlatformName, f.sha256, f.size, *notes));
    }
    return f;
  }

  testing::TempDir dir_;
  platform::ScopedEnvVar home_{"HOME", (dir_ / "home").string()};
  platform::ScopedEnvVar profile_{"USERPROFILE", std::nullopt};
  platform::ScopedEnvVar choice_{"TW_UPDATES_FILE", std::nullopt};
  platform::ScopedEnvVar no_check_{"TWK_NO_UPDATE_CHECK", std::nullopt};
  platform::ScopedEnvVar ci_{"CI", std::nullopt};
  std::optional<core::Ed25519Signer> signer_;
  std::string key_hex_;
  std::string origin_ = "https://127.0.0.1:9";
  std::string ca_file_;
  const sync_client::HttpsModuleLoad* https_module_ = nullptr;  // the program's own when null
  std::filesystem::path program_;
  const uint64_t now_ = 1'800'000'000;
  tw::testing::TestClock clock_{static_cast<int64_t>(now_) * 1000};
  std::vector<std::vector<std::string>> started_;
};

}  // namespace tw::update
