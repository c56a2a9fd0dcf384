// twk login through the built program against the loopback fake cloud: device A is the first
// device of a plain account, made by the app stand-in in this process; B is a fresh data folder
// where `twk login --yes --no-browser` runs. The scripted browser approves the printed code, and
// the stand-in plays the person's app on A between B's requests (on the fake's serving thread,
// so it never races the fake): a hello for B's pairing, the digits from B's reveal, the approval
// and a snapshot.
#include <gtest/gtest.h>

#include <mutex>
#include <variant>
#include <vector>

#include "core/platform/whole_file.h"
#include "core/sync-client/local_state.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/twk/cloudsync/login.h"
#include "core/twk/cloudsync/login_process_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

TEST_F(LoginProcessTest, AComputerSignsInJoinsAndIsToldOnceItIsSignedIn) {
  const ProgramRun run = login_with_browser({"login", "--yes", "--no-browser"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("twk: sign in to Tarnwick in your browser (open this link on any device):"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("twk: now approve this computer"), std::string::npos) << run.out;
  ASSERT_EQ(app_digits_.size(), 6u);
  EXPECT_NE(run.out.find("They must be:  " + app_digits_.substr(0, 3) + " " + app_digits_.substr(3)), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("twk: approved. Getting your notes and entries (no big files)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Signed in as "), std::string::npos) << run.out;
  // No secret of the sign-in is shown.
  for (const auto& session : std::vector<std::string>{"session_token"}) {
    EXPECT_EQ(run.out.find(session), std::string::npos) << run.out;
  }

  auto record = platform::read_whole_file(data() / kDeviceRecordFile);
  ASSERT_TRUE(record);
  EXPECT_NE(record->find("\"device\": \"" + b_device_ + "\""), std::string::npos) << *record;
  EXPECT_NE(record->find("\"madeFolder\": false"), std::string::npos) << *record;
  EXPECT_FALSE(fs::exists(data() / kJoinMarkerFile));
  // The session is kept once, under this data folder's name.
  platform::SecretStore credentials(dir_ / "xdg" / "tarnwick" / "credentials");
  auto items = credentials.items(sync_client::kCredentialService);
  ASSERT_TRUE(items);
  const std::string scoped = store()->item_name(sync_client::kSessionItemName);
  EXPECT_EQ(std::count(items->begin(), items->end(), scoped), 1) << ::testing::PrintToString(*items);
  EXPECT_EQ(std::count(items->begin(), items->end(), std::string(sync_client::kSessionItemName)), 0)
      << ::testing::PrintToString(*items);
  const sync_client::Local local = sync_client::load_local(data(), b_device_);
  EXPECT_EQ(local.device, b_device_);
  EXPECT_TRUE(local.lastSyncedAt);
  EXPECT_FALSE(local.removed);

  // A's entry came over.
  const ProgramRun read = twk({"entries", "Books"});
  EXPECT_NE(read.out.find("Dune"), std::string::npos) << read.out << read.err;

  // Signed in and syncing: nothing is sent.
  front_->clear_log();
  const ProgramRun again = twk({"login", "--yes", "--no-browser"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, std::string(kAlreadySignedInLine) + "\n");
  EXPECT_TRUE(front_->log().empty());
}

// A page that A removed and made again comes to B with the join even when the app's snapshot
// names no incarnation for it beside the removal it also holds: B reads the page A shows, and
// A's later edit of it reaches B.
TEST_F(LoginProcessTest, APageMadeAgainAfterARemovalComesWithTheJoin) {
  auto apply_and_push = [&](std::vector<const char*> texts) {
    std::vector<core::Command> commands;
    for (const char* text : texts) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << text;
      commands.push_back(std::move(*command));
    }
    std::lock_guard lock(app_mutex_);
    ASSERT_TRUE(core::apply_commands(*a_engine_, core::Actor::user(a_device_), std::nullopt, std::move(commands)));
    auto batch = core::sync::sync_push_prepare(*a_engine_, *a_signer_, 500);
    ASSERT_TRUE(batch) << batch.error().text();
    auto pushed = cloud_->box().push(*batch);
    ASSERT_TRUE(pushed.ok) << pushed.error.value_or("?");
    ASSERT_TRUE(core::sync::sync_push_answer(*a_engine_, pushed));
  };
  ASSERT_NO_FATAL_FAILURE(apply_and_push(
      {R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Body","kind":"document"})",
       R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"first page"}})"}));
  ASSERT_NO_FATAL_FAILURE(apply_and_push({R"({"op":"updateProperty","id":"p2","kind":"text"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_and_push(
      {R"({"op":"updateProperty","id":"p2","kind":"document"})",
       R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"the page made again"}})"}));
  size_t unnamed = 0;
  snapshot_edit_ = [&](core::sync::SnapshotBody& body) {
    for (core::sync::Op& op : body.ops) {
      if (auto* doc = std::get_if<core::SyncDoc>(&op); doc != nullptr && doc->key == "e1:p2") {
        doc->inc.clear();
        ++unnamed;
      }
    }
  };

  const ProgramRun run = login_with_browser({"login", "--yes", "--no-browser"});
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(unnamed, 1u);
  const std::string read_page = R"({"entry":"Dune"})";
  const ProgramRun page = twk({"--json", "tool", "get_entry_body", "--args", read_page});
  EXPECT_NE(page.out.find("the page made again"), std::string::npos) << page.out << page.err;

  ASSERT_NO_FATAL_FAILURE(apply_and_push(
      {R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"edited on A"}})"}));
  ASSERT_EQ(twk({"collections"}).status, 0);
  const ProgramRun edited = twk({"--json", "tool", "get_entry_body", "--args", read_page});
  EXPECT_NE(edited.out.find("edited on A"), std::string::npos) << edited.out << edited.err;
  EXPECT_EQ(edited.out.find("conflict"), std::string::npos) << edited.out;
}

class EndToEndLoginProcessTest : public LoginProcessTest {
 protected:
  void SetUp() override {
    e2e_ = true;
    LoginProcessTest::SetUp();
  }
};

TEST_F(EndToEndLoginProcessTest, AComputerJoiningAnEndToEndAccountGetsTheKeyFromTheApp) {
  const ProgramRun run = login_with_browser({"login", "--yes", "--no-browser"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(way_given_);
  EXPECT_NE(run.out.find("twk: this computer has the key. Your end-to-end items open here."), std::string::npos)
      << run.out;
  const ProgramRun unlock = twk({"unlock"});
  EXPECT_EQ(unlock.out, "This computer already has the key.\n") << unlock.err;
  // The end-to-end entry opens on B, and no line at the fake holds its title in the clear.
  EXPECT_NE(twk({"entries", "Diary"}).out.find("Met Quincy at the lighthouse"), std::string::npos);
  ASSERT_FALSE(cloud_->box().chain(a_device_).empty());
  for (const std::string& device : {a_device_, b_device_}) {
    for (const testing::BoxLine& line : cloud_->box().chain(device)) {
      EXPECT_EQ(line.line.body.find("Quincy"), std::string::npos) << line.line.body;
    }
  }
}

TEST_F(LoginProcessTest, TwoDevicesThatChangedTheSameEntryApartConverge) {
  ASSERT_EQ(login_with_browser({"login", "--yes", "--no-browser"}).status, 0);
  const auto a_env = hand_a_to_twk();
  const auto on_a = [&](const std::vector<std::string>& args) { return run_twk_program(args, a_env); };
  const auto expect_ok = [](const ProgramRun& run) { EXPECT_EQ(run.status, 0) << run.out << run.err; };

  expect_ok(on_a({"tool", "add_property", "--args", R"({"collection":"Books","name":"Notes","kind":"document"})"}));
  expect_ok(on_a({"log", "Books", "Emma"}));
  expect_ok(on_a({"entry", "body", "Emma", "--markdown", "Bought in May."}));
  expect_ok(twk({"collections"}));
  ASSERT_NE(twk({"entries", "Books"}).out.find("Emma"), std::string::npos);

  set_apart(true);
  expect_ok(on_a({"update", "Emma", "--title", "Emma (A)", "--date", "2026-01-02"}));
  expect_ok(on_a({"entry", "body", "Emma (A)", "--markdown", "Read on the train.", "--append"}));
  expect_ok(twk({"update", "Emma", "--title", "Emma (B)"}));
  expect_ok(twk({"entry", "body", "Emma (B)", "--markdown", "Lent to Sam.", "--append"}));
  set_apart(false);
  for (int i = 0; i < 2; ++i) {
    expect_ok(on_a({"collections"}));
    expect_ok(twk({"collections"}));
  }
  expect_ok(on_a({"collections"}));

  const ProgramRun read_a = on_a({"read", "Emma (B)", "--json"});
  const ProgramRun read_b = twk({"read", "Emma (B)", "--json"});
  expect_ok(read_a);
  EXPECT_EQ(read_a.out, read_b.out);
  // B's title was the later change; A's date and both paragraphs stay.
  EXPECT_NE(read_b.out.find("Emma (B)"), std::string::npos) << read_b.out;
  EXPECT_NE(read_b.out.find("2026-01-02"), std::string::npos) << read_b.out;
  EXPECT_NE(read_b.out.find("Bought in May."), std::string::npos) << read_b.out;
  EXPECT_NE(read_b.out.find("Read on the train."), std::string::npos) << read_b.out;
  EXPECT_NE(read_b.out.find("Lent to Sam."), std::string::npos) << read_b.out;

  // B's last edit, made apart just before it leaves, reaches A through the leave's round.
  set_apart(true);
  expect_ok(twk({"log", "Books", "Persuasion"}));
  set_apart(false);
  const ProgramRun left = twk({"logout", "--yes"});
  expect_ok(left);
  EXPECT_EQ(left.out, "Signed out. This computer is off your account, and its copy is deleted.\n");
  expect_ok(on_a({"collections"}));
  EXPECT_NE(on_a({"entries", "Books"}).out.find("Persuasion"), std::string::npos);
}

TEST_F(LoginProcessTest, ASignInDeniedInTheBrowserLeavesNoStateBehind) {
  const ProgramRun run = login_with_browser({"login", "--yes", "--no-browser"}, testing::BrowserChoice::Deny);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("The sign-in was denied in the browser."), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(data() / kJoinMarkerFile));
  EXPECT_FALSE(fs::exists(data() / kDeviceRecordFile));
  EXPECT_FALSE(fs::exists(data() / "sync.json"));
}

TEST_F(LoginProcessTest, AFolderIsNotChosenWhereTheDataFolderIsSettled) {
  fs::remove(data() / "main.sqlite");
  front_->clear_log();
  const ProgramRun run = twk({"login", "--yes", "--folder", (dir_ / "elsewhere").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Your Tarnwick folder is already chosen on this computer."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Run `twk data where` to see it."), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_TRUE(front_->log().empty());
}

TEST_F(LoginProcessTest, DataHereThatDoesNotSyncIsRefusedBeforeAnythingIsSent) {
  ASSERT_EQ(twk({"tool", "create_collection", "--args", R"({"name":"Mine"})"}).status, 0);
  front_->clear_log();
  const ProgramRun run = twk({"login", "--yes", "--no-browser"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("This computer already has a Tarnwick account that does not sync."), std::string::npos)
      << run.err;
  EXPECT_TRUE(front_->log().empty());
}

// The problem-report choice given to login is kept, as `twk health off` keeps it, even when the
// login itself is refused after the choices are settled.
TEST_F(LoginProcessTest, TheReportsChoiceOfLoginIsKept) {
  ASSERT_EQ(twk({"tool", "create_collection", "--args", R"({"name":"Mine"})"}).status, 0);
  const ProgramRun run = twk({"login", "--yes", "--no-browser", "--reports", "off"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("twk: problem reports off."), std::string::npos) << run.err;
  const ProgramRun health = twk({"--json", "health"});
  ASSERT_EQ(health.status, 0) << health.err;
  EXPECT_NE(health.out.find(R"("on": false)"), std::string::npos) << health.out;
  EXPECT_NE(health.out.find(R"("offBy": "twk health off")"), std::string::npos) << health.out;
}

}  // namespace
}  // namespace tw::cli
