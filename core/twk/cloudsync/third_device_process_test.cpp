// A third computer on an end-to-end account: C joins through the library's join on injected time
// while the app stand-in on A approves its pairing but hands it no way to the keys, so C comes
// out of the join locked. The built program then opens C's keys with the recovery words, and
// C reads A's sealed entry as A does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/sync-client/join.h"
#include "core/testing/fake_cloud/direct_api.h"
#include "core/testing/fake_cloud/fake_clock.h"
#include "core/twk/cloudsync/login_process_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// Lends C's calls to the fake and lets the stand-in act after each one, as the person's app
// would between two of C's polls.
class ThirdDeviceHookedApi final : public sync_client::CloudApi {
 public:
  ThirdDeviceHookedApi(sync_client::CloudApi& inner, std::function<void(std::string_view)> after)
      : inner_(inner), after_(std::move(after)) {}
  sync_client::CallResult<sync_client::Answer> call(std::string_view path, const json::Value& body) override {
    auto answer = inner_.call(path, body);
    after_(path);
    return answer;
  }
  sync_client::CallResult<sync_client::LiveAddress> live_address() override { return inner_.live_address(); }
  sync_client::CallResult<sync_client::Answer> upload(std::string_view path, std::string_view query,
                                                      std::string_view bytes) override {
    return inner_.upload(path, query, bytes);
  }
  sync_client::CallResult<sync_client::Fetched> fetch(std::string_view path, const json::Value& body) override {
    return inner_.fetch(path, body);
  }
  sync_client::CallResult<bool> register_device() override { return inner_.register_device(); }

 private:
  sync_client::CloudApi& inner_;
  std::function<void(std::string_view)> after_;
};

class ThirdDeviceProcessTest : public LoginProcessTest {
 protected:
  void SetUp() override {
    e2e_ = true;
    LoginProcessTest::SetUp();
  }
  fs::path c_folder() const { return dir_ / "c"; }
  std::shared_ptr<sync_client::CredentialSecretStore> c_store() const {
    return std::make_shared<sync_client::CredentialSecretStore>(
        std::make_shared<platform::SecretStore>(dir_ / "xdg" / "tarnwick" / "credentials"),
        sync_client::keychain_scope(sync_client::kAppIdentifier, c_folder()), false);
  }
  std::map<std::string, std::string> c_env() const {
    auto vars = env();
    vars["TW_DATA_DIR"] = c_folder().string();
    return vars;
  }

  // The app on A for C: a hello for C's request, then on C's reveal the approval and a snapshot;
  // no device way, as when the person has not given C the keys.
  void app_acts_for_c(std::string_view path, const std::string& c_device) {
    testing::FakeBox& box = cloud_->box();
    if (path == "/pair/request" && box.pair_commit(c_device) && !c_hello_) {
      auto hello = testing::offer_hello(*a_engine_, *a_signer_, box, c_device);
      ASSERT_TRUE(hello) << hello.error().text();
      c_hello_ = true;
    }
    const auto reveals = box.reveals_for(a_device_);
    if (path != "/pair/reveal" || !c_hello_ || reveals.empty() || c_approved_) return;
    auto added = testing::approve_joiner(*cloud_, *a_engine_, *a_signer_, c_device, reveals.back().key,
                                         clock_.now_ms());
    ASSERT_TRUE(added) << added.error().text();
    c_approved_ = true;
    auto snapshot = a_engine_->sync_make_snapshot(*a_signer_);
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    ASSERT_EQ(box.put_snapshot(*snapshot), std::nullopt);
  }

  // C joins as twk's login would, then keeps what twk keeps of a signed-in computer.
  void join_c() {
    auto opened = core::Engine::open_at(core::EngineOptions{.folder = c_folder(), .device_id = std::nullopt});
    ASSERT_TRUE(opened) << opened.error().text();
    core::Engine c = std::move(*opened);
    const std::string device = c.device_id();
    auto shared = c_store();
    sync_client::install_key_store(c, shared);
    auto key = sync_client::load_or_make_sync_key(*shared, device);
    ASSERT_TRUE(key) << key.error().text();
    const std::string session = cloud_->add_session();
    ASSERT_TRUE(shared->set(sync_client::kSessionItemName, session));
    testing::DirectApi direct(*cloud_, testing::DirectApiOptions{device, "twk on c", session, &*key, &clock_});
    ThirdDeviceHookedApi hooked(direct, [&](std::string_view path) { app_acts_for_c(path, device); });
    auto joined = sync_client::join_account(sync_client::JoinInput{
        hooked,
        [&]() -> sync_client::CallResult<sync_client::RegistrationOutcome> {
          auto on_account = direct.register_device();
          if (!on_account) return std::unexpected(std::move(on_account.error()));
          return *on_account ? sync_client::RegistrationOutcome::Registered : sync_client::RegistrationOutcome::Removed;
        },
        c, *key, clock_, [this](std::string_view text) { c_progress_ += text; }, "twk on c", true, std::nullopt,
        {}});
    ASSERT_TRUE(joined) << sync_client::cloud_error_text(joined.error()).first << "\n" << c_progress_;
    EXPECT_TRUE(c_approved_);
    sync_client::Local local;
    local.device = device;
    local.lastSyncedAt = clock_.now_ms();
    ASSERT_TRUE(sync_client::save_local(local, c_folder()));
    write_device_record(c_folder(), device, "twk on c", false, clock_.now_ms());
    c.close();
  }

  testing::FakeClock clock_;
  bool c_hello_ = false;
  bool c_approved_ = false;
  std::string c_progress_;
};

TEST_F(ThirdDeviceProcessTest, AThirdComputerJoinedWithoutTheKeyOpensTheSealedEntryWithTheRecoveryWords) {
  ASSERT_NO_FATAL_FAILURE(join_c());
  const auto on_c = [&](const std::vector<std::string>& args, const std::string& input = {}) {
    return run_twk_program(args, c_env(), input);
  };
  const ProgramRun locked = on_c({"entries", "Diary"});
  EXPECT_EQ(locked.out.find("Met Quincy at the lighthouse"), std::string::npos) << locked.out << locked.err;

  const fs::path words = dir_ / "w.txt";
  std::ofstream(words) << testing::kStandinRecoveryWords << "\n";
  const ProgramRun unlock = on_c({"unlock", "--words-file", words.string()});
  EXPECT_EQ(unlock.status, 0) << unlock.out << unlock.err;
  EXPECT_EQ(unlock.out, "Unlocked. Your end-to-end items open on this computer now.\n") << unlock.err;

  const auto a_env = hand_a_to_twk();
  const ProgramRun read_a = run_twk_program({"entries", "Diary", "--json"}, a_env);
  const ProgramRun read_c = on_c({"entries", "Diary", "--json"});
  EXPECT_EQ(read_a.status, 0) << read_a.out << read_a.err;
  EXPECT_EQ(read_c.status, 0) << read_c.out << read_c.err;
  EXPECT_NE(read_c.out.find("Met Quincy at the lighthouse"), std::string::npos) << read_c.out;
  EXPECT_EQ(read_c.out, read_a.out);
}

}  // namespace
}  // namespace tw::cli
