// Two computers for the account commands' process tests: device A is the first device of an
// account, made by the app stand-in in this process; B is a fresh data folder where `twk login
// --yes --no-browser` runs. The scripted browser approves the printed code, and the stand-in
// plays the person's app on A between B's requests (on the fake's serving thread, so it never
// races the fake): a hello for B's pairing, the digits from B's reveal, the approval and a
// snapshot, and with end-to-end on, B's way to the keys. Afterwards A can be handed to twk as a
// data folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/platform/clock.h"
#include "core/platform/whole_file.h"
#include "core/sync-client/join.h"
#include "core/sync-client/local_state.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/fake_cloud/app_standin.h"
#include "core/testing/fake_cloud/direct_api.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/scripted_browser.h"
#include "core/twk/cloudsync/account_process_test_support.h"
#include "core/twk/cloudsync/login.h"

namespace tw::cli {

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

class LoginProcessTest : public AccountProcessTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "cloud");
    testing::FakeCloudOptions options;
    options.sign_in_interval_s = 1;
    cloud_.emplace(platform::system_clock(), options);
    auto ca = testing::make_test_ca(dir_ / "cloud");
    ASSERT_TRUE(ca) << ca.error();
    ca_ = *ca;
    // The stand-in acts after each request the fake answered, on the serving thread.
    auto front = testing::HttpsFront::start(*ca, [this](const testing::HttpRequest& r) {
      testing::HttpResponse answer = cloud_->handle(r);
      app_acts(r.path);
      return answer;
    });
    ASSERT_TRUE(front) << front.error();
    front_ = std::move(*front);
    base_ = front_->base();
    cloud_->set_base_address(base_);
    ASSERT_NO_FATAL_FAILURE(make_device_a());
    // B's folder exists with its database, so its device id is known to the stand-in.
    core::Engine b = open_engine();
    b_device_ = b.device_id();
    b.close();
  }
  void TearDown() override {
    if (front_) front_->stop();
    a_engine_.reset();
  }

  std::map<std::string, std::string> env() const override {
    auto vars = AccountProcessTest::env();
    vars["SSL_CERT_FILE"] = ca_.ca_file.string();
    return vars;
  }

  void make_device_a() {
    auto signer = core::Ed25519Signer::generate();
    ASSERT_TRUE(signer);
    a_signer_.emplace(std::move(*signer));
    auto engine = core::Engine::open_at(core::EngineOptions{.folder = dir_ / "a", .device_id = std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    a_engine_.emplace(std::move(*engine));
    a_device_ = a_engine_->device_id();
    auto account = testing::seed_account(*cloud_, *a_engine_, *a_signer_,
                                         testing::FirstDeviceOptions{.base = "B1", .e2e = e2e_, .now_ms = 1000});
    ASSERT_TRUE(account) << account.error().text();
    account_ = std::move(*account);
    std::vector<core::Command> commands;
    for (const char* text : {R"({"op":"createCollection","id":"c1","name":"Books","ai":"any"})",
                             R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << text;
      commands.push_back(std::move(*command));
    }
    auto applied = core::apply_commands(*a_engine_, core::Actor::user(a_device_), std::nullopt, std::move(commands));
    ASSERT_TRUE(applied) << applied.error().text();
    if (e2e_) {
      ASSERT_NO_FATAL_FAILURE(make_sealed_collection());
    }
    auto batch = core::sync::sync_push_prepare(*a_engine_, *a_signer_, 500);
    ASSERT_TRUE(batch) << batch.error().text();
    auto pushed = cloud_->box().push(*batch);
    ASSERT_TRUE(pushed.ok) << pushed.error.value_or("?");
    ASSERT_TRUE(core::sync::sync_push_answer(*a_engine_, pushed));
  }

  // An end-to-end collection of A's with one entry: what the box gets of it must be sealed.
  void make_sealed_collection() {
    const core::Actor person = core::Actor::user(a_device_);
    auto made = core::command_from_text(R"({"op":"createCollection","id":"c2","name":"Diary","ai":"any"})");
    ASSERT_TRUE(made);
    ASSERT_TRUE(core::apply_commands(*a_engine_, person, std::nullopt, {*made}));
    auto placed =
        a_engine_->set_item_place(person, core::sync::SyncItemKind::Collection, "c2", core::sync::SyncPlace::EndToEnd);
    ASSERT_TRUE(placed) << placed.error().text();
    auto entry = core::command_from_text(
        R"({"op":"createEntry","id":"e2","collectionId":"c2","title":"Met Quincy at the lighthouse"})");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(core::apply_commands(*a_engine_, person, std::nullopt, {*entry}));
  }

  // The person's app on A: a hello for B's request, then on B's reveal the six digits, the
  // approval and a snapshot of the account.
  void app_acts(std::string_view path) {
    std::lock_guard lock(app_mutex_);
    handled_paths_.emplace_back(path);
    if (!a_engine_) return;
    testing::FakeBox& box = cloud_->box();
    if (path == testing::sync_path("/pair/request") && box.pair_commit(b_device_) && !hello_) {
      auto hello = testing::offer_hello(*a_engine_, *a_signer_, box, b_device_);
      if (hello) hello_ = *hello;
    }
    app_hands_key(path);
    const auto reveals = box.reveals_for(a_device_);
    if (path != testing::sync_path("/pair/reveal") || !hello_ || reveals.empty() || approved_) return;
    const core::sync::PairReveal& reveal = reveals.back();
    core::sync::PairStart received{b_device_, box.pair_commit(b_device_).value_or(""), reveal};
    if (auto digits = core::sync::pairing_code(received, *hello_, reveal)) app_digits_ = *digits;
    auto added = testing::approve_joiner(*cloud_, *a_engine_, *a_signer_, b_device_, reveal.key,
                                         platform::system_clock().now_ms());
    if (!added) return;
    approved_ = true;
    if (auto snapshot = a_engine_->sync_make_snapshot(*a_signer_)) {
      if (snapshot_edit_) *snapshot = resigned_by_a(std::move(*snapshot), snapshot_edit_);
      (void)box.put_snapshot(*snapshot);
    }
  }

  // The snapshot with its body changed by `edit`, hashed and signed again by A: what another
  // app of the account could have made.
  core::sync::SnapshotUpload resigned_by_a(core::sync::SnapshotUpload snapshot,
                                           const std::function<void(core::sync::SnapshotBody&)>& edit) {
    auto body = core::sync::read_snapshot_body(snapshot.snapshot);
    if (!body) return snapshot;
    edit(*body);
    snapshot.snapshot = core::sync::write_snapshot_body(*body);
    snapshot.hash = core::sync::sha256_hex(snapshot.snapshot);
    auto sig = core::sync::sign_snapshot(*a_signer_, snapshot.base, snapshot.device, snapshot.seq, snapshot.hash);
    if (sig) snapshot.sig = std::move(*sig);
    return snapshot;
  }

  // Once the person approves B in the app, the app gives B its way to the keys: B's receive key
  // read from B's folder as the app sees it, wrapped by A and sent with A's next push.
  void app_hands_key(std::string_view path) {
    if (!e2e_ || !approved_ || way_given_ || path != testing::sync_path("/pull")) return;
    auto b = core::Engine::open_at(core::EngineOptions{.folder = data(), .device_id = std::nullopt});
    if (!b) return;
    sync_client::install_key_store(*b, store());
    auto receive = testing::device_receive_key(*b);
    b->close();
    if (!receive) return;
    if (!testing::add_device_way(*a_engine_, account_, b_device_, *receive)) return;
    auto batch = core::sync::sync_push_prepare(*a_engine_, *a_signer_, 500);
    if (!batch) return;
    auto pushed = cloud_->box().push(*batch);
    if (pushed.ok && core::sync::sync_push_answer(*a_engine_, pushed)) way_given_ = true;
  }

  // Runs `twk login` in the background while the scripted browser reads what it prints.
  ProgramRun login_with_browser(const std::vector<std::string>& args,
                                testing::BrowserChoice choice = testing::BrowserChoice::Approve) {
    const std::filesystem::path output = dir_ / "login-output.txt";
    const pid_t pid = start_twk_in_background(args, env(), output);
    EXPECT_GT(pid, 0);
    testing::ScriptedBrowser browser(ca_.ca_file, choice);
    size_t fed = 0;
    int status = 0;
    for (;;) {
      if (auto text = platform::read_whole_file(output); text && text->size() > fed) {
        browser.read(std::string_view(*text).substr(fed));
        fed = text->size();
      }
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      // Polls the child's output; the program's own waits are the sign-in's and the join's.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = platform::read_whole_file(output).value_or("");
    if (browser.outcome()) {
      EXPECT_TRUE(*browser.outcome()) << browser.outcome()->error();
    }
    return run;
  }

  // A as a twk data folder of its own from now on: the stand-in's engine closed, its sync key
  // and a session kept where twk looks for them.
  std::map<std::string, std::string> hand_a_to_twk() {
    {
      std::lock_guard lock(app_mutex_);
      a_engine_->close();
      a_engine_.reset();
    }
    sync_client::CredentialSecretStore a_store(
        std::make_shared<platform::SecretStore>(dir_ / "xdg" / "tarnwick" / "credentials"),
        sync_client::keychain_scope(sync_client::kAppIdentifier, dir_ / "a"), false);
    EXPECT_TRUE(a_store.set(sync_client::sync_key_item_name(a_device_), core::base64_encode(a_signer_->pkcs8())));
    EXPECT_TRUE(a_store.set(sync_client::kSessionItemName, cloud_->add_session()));
    auto vars = env();
    vars["TW_DATA_DIR"] = (dir_ / "a").string();
    return vars;
  }
  // How many requests to the path (as sent) the fake has handled so far; safe while twk runs.
  size_t handled(std::string_view path) {
    std::lock_guard lock(app_mutex_);
    return static_cast<size_t>(std::count(handled_paths_.begin(), handled_paths_.end(), path));
  }
  void set_apart(bool apart) {
    cloud_->clear_faults();
    if (!apart) return;
    testing::PathFault away;
    away.status = 500;
    away.times = 1000;
    for (const char* path : {"/push", "/pull"}) cloud_->inject_fault(testing::sync_path(path), away);
  }

  // ---- A third computer, C, joined through the library's join on injected time ----
  std::filesystem::path c_folder() const { return dir_ / "c"; }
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
    auto added =
        testing::approve_joiner(*cloud_, *a_engine_, *a_signer_, c_device, reveals.back().key, c_clock_.now_ms());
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
    testing::DirectApi direct(*cloud_, testing::DirectApiOptions{device, "twk on c", session, &*key, &c_clock_});
    ThirdDeviceHookedApi hooked(direct, [&](std::string_view path) { app_acts_for_c(path, device); });
    auto joined = sync_client::join_account(sync_client::JoinInput{
        hooked,
        [&]() -> sync_client::CallResult<sync_client::RegistrationOutcome> {
          auto on_account = direct.register_device();
          if (!on_account) return std::unexpected(std::move(on_account.error()));
          return *on_account ? sync_client::RegistrationOutcome::Registered : sync_client::RegistrationOutcome::Removed;
        },
        c,
        *key,
        c_clock_,
        [this](std::string_view text) { c_progress_ += text; },
        "twk on c",
        true,
        std::nullopt,
        {}});
    ASSERT_TRUE(joined) << sync_client::cloud_error_text(joined.error()).first << "\n" << c_progress_;
    EXPECT_TRUE(c_approved_);
    sync_client::Local local;
    local.device = device;
    local.lastSyncedAt = c_clock_.now_ms();
    ASSERT_TRUE(sync_client::save_local(local, c_folder()));
    write_device_record(c_folder(), device, "twk on c", false, c_clock_.now_ms());
    c.close();
  }

  testing::TestClock c_clock_;
  bool c_hello_ = false;
  bool c_approved_ = false;
  std::string c_progress_;

  testing::TestCa ca_;
  std::unique_ptr<testing::HttpsFront> front_;
  std::optional<core::Ed25519Signer> a_signer_;
  std::optional<core::Engine> a_engine_;
  bool e2e_ = false;
  testing::StandinAccount account_;
  bool way_given_ = false;
  std::string a_device_;
  std::string b_device_;
  std::mutex app_mutex_;
  std::vector<std::string> handled_paths_;  // every path the fake answered, in order; under app_mutex_
  std::optional<core::sync::PairHello> hello_;
  std::string app_digits_;
  bool approved_ = false;
  // Changes the body of the snapshot the app puts up for B (signed again), when set.
  std::function<void(core::sync::SnapshotBody&)> snapshot_edit_;
};

// B signed in by `twk login` and A handed to twk (and, when asked, C joined): computers that run
// the built program.
class SignedInPairProcessTest : public LoginProcessTest {
 protected:
  void SetUp() override {
    LoginProcessTest::SetUp();
    ASSERT_EQ(login_with_browser({"login", "--yes", "--no-browser"}).status, 0);
    if (with_c_) {
      ASSERT_NO_FATAL_FAILURE(join_c());
    }
    a_env_ = hand_a_to_twk();
  }
  ProgramRun on_a(const std::vector<std::string>& args) const { return run_twk_program(args, a_env_); }
  ProgramRun on_c(const std::vector<std::string>& args) const { return run_twk_program(args, c_env()); }
  static void expect_ok(const ProgramRun& run) { EXPECT_EQ(run.status, 0) << run.out << run.err; }
  uint64_t a_head() const { return cloud_->box().head_n(a_device_); }
  // How often `text` shows in `in`.
  static size_t times(const std::string& in, std::string_view text) {
    size_t count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++count;
    return count;
  }

  bool with_c_ = false;  // C joins too, before A is handed to twk
  std::map<std::string, std::string> a_env_;
};

}  // namespace tw::cli
