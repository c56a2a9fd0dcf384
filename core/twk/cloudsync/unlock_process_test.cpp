// twk unlock through the built program: an end-to-end account whose device lost its key items
// opens again with the recovery words from a file; the words' and the options' refusals; and a
// folder without encryption reads nothing from standard input.
#include <gtest/gtest.h>

#include <fstream>

#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/testing/fake_cloud/app_standin.h"
#include "core/twk/cloudsync/account_process_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

class UnlockProcessTest : public AccountProcessTest {
 protected:
  // The first device of an end-to-end account, its keys kept in the credential store as twk
  // keeps them; then its root and receive key items removed, so the device stands locked.
  std::string seed_locked_device() {
    core::Engine engine = open_engine();
    auto shared = store();
    sync_client::install_key_store(engine, shared);
    auto key = sync_client::load_or_make_sync_key(*shared, engine.device_id());
    EXPECT_TRUE(key) << key.error().text();
    auto account = testing::seed_account(*cloud_, engine, *key,
                                         testing::FirstDeviceOptions{.base = "B1", .e2e = true, .now_ms = 1000});
    EXPECT_TRUE(account) << account.error().text();
    EXPECT_TRUE(shared->set(sync_client::kSessionItemName, cloud_->add_session()));
    std::string device = engine.device_id();
    engine.close();
    shared->remove(std::string(core::kRootKeyItem) + ":" + device);
    return device;
  }
  fs::path words_file(std::string_view words) {
    const fs::path path = dir_ / "w.txt";
    std::ofstream(path) << words << "\n";
    return path;
  }
};

TEST_F(UnlockProcessTest, TheRecoveryWordsOpenTheKeysOfALockedDevice) {
  seed_locked_device();
  const ProgramRun locked = twk({"unlock", "--words-file", words_file(testing::kStandinRecoveryWords).string()});
  EXPECT_EQ(locked.status, 0) << locked.out << locked.err;
  EXPECT_EQ(locked.out, "Unlocked. Your end-to-end items open on this computer now.\n") << locked.err;
  const ProgramRun again = twk({"unlock", "--words-file", words_file(testing::kStandinRecoveryWords).string()});
  EXPECT_EQ(again.out, "This computer already has the key.\n") << again.err;
}

// Leaving an end-to-end account reminds the person of the recovery words, also under --yes.
TEST_F(UnlockProcessTest, ALogoutWithEncryptionOnRemindsOfTheRecoveryWords) {
  const std::string device = seed_locked_device();
  const ProgramRun run = twk({"logout", "--yes"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("This device holds a key. Do you still have your recovery words?\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(store()->get(std::string(core::kReceiveKeyItem) + ":" + device), sync_client::CredentialRead(std::nullopt));
}

TEST_F(UnlockProcessTest, WrongWordsAndBothOptionsAreRefused) {
  seed_locked_device();
  std::string eleven(testing::kStandinRecoveryWords);
  eleven = eleven.substr(0, eleven.rfind(' '));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"eleven words", {"unlock", "--words-file", words_file(eleven).string()},
       {"Type all 12 recovery words; there are 11.", "Type the 12 recovery words again."}},
      {"both options", {"unlock", "--words-file", words_file(eleven).string(), "--password-stdin"},
       {"Give the words or the password, not both.", "Use --words-file or --password-stdin."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = twk(c.args, "secret\n");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    for (const std::string& text : c.said) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
  }
}

TEST_F(UnlockProcessTest, AFolderWithoutEncryptionReadsNothing) {
  seed_syncing_device();
  // A password on standard input would be taken if anything read it; a closed terminal would
  // refuse the question. Neither happens.
  const ProgramRun run = twk({"unlock", "--password-stdin"}, "not read\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "End-to-end encryption is not on for your account (or this computer has not synced yet). Nothing to "
            "unlock.\n");
  const ProgramRun asked = twk({"unlock"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(asked.err.find("[w/p]"), std::string::npos) << asked.err;
}

}  // namespace
}  // namespace tw::cli
