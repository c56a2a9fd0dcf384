// twk logout through the built program against the loopback fake cloud: a computer that does not
// sync, a logout without a terminal or a yes, the answers typed on a terminal, a real logout and
// what it sends and deletes, and a device the cloud removed while it still holds changes of its
// own.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync-client/local_state.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/twk/cloudsync/account_process_test_support.h"
#include "core/twk/cloudsync/logout.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

using LogoutProcessTest = AccountProcessTest;

TEST_F(LogoutProcessTest, AComputerThatDoesNotSyncKeepsEverything) {
  ASSERT_EQ(twk({"collections"}).status, 0);
  const ProgramRun run = twk({"logout", "--yes"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kNotSignedInNothingChanged) + "\n");
  EXPECT_TRUE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(LogoutProcessTest, AFolderWithoutADatabaseHasNothingToDo) {
  const ProgramRun run = twk({"logout"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "twk is not signed in on this computer. Nothing to do.\n");
  EXPECT_FALSE(fs::exists(data() / "main.sqlite"));
}

TEST_F(LogoutProcessTest, WithoutATerminalOrAYesNothingIsDeleted) {
  const std::string device = seed_syncing_device();
  const ProgramRun run = twk({"logout"}, "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("twk logout removes \""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\n  " + data().string() + "\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Your data stays in your account and on your other devices."), std::string::npos);
  EXPECT_EQ(run.err.find("Type yes to go on: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("twk logout needs a yes."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Run it in a terminal, or add --yes."), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_TRUE(*store()->get(sync_client::sync_key_item_name(device)));
}

// A twk run whose standard input and standard error are a terminal (a pseudo-terminal this
// process holds) and whose standard output is a pipe. Once `prompt` shows on the terminal,
// `typed` is typed there; no `typed` types the end of input (Ctrl+D) instead. `screen` is what
// the terminal showed: standard error with the terminal's echo of what was typed.
struct TerminalRun {
  int status = -1;
  std::string out;
  std::string screen;
};

TerminalRun run_twk_on_a_terminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                  std::string_view prompt, const std::optional<std::string>& typed) {
  TerminalRun run;
  int master = -1;
  int terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return run;
  int out[2];
  if (pipe(out) != 0) return run;
  TwkChildArgs child_args(args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    // A session of its own with the terminal as its controlling one, as a shell would start it.
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(127);
    if (dup2(terminal, 0) < 0 || dup2(out[1], 1) < 0 || dup2(terminal, 2) < 0) _exit(127);
    for (int fd : {master, terminal, out[0], out[1]}) close(fd);
    execve(child_args.argv[0], child_args.argv.data(), child_args.envp.data());
    _exit(127);
  }
  close(terminal);
  close(out[1]);
  if (pid < 0) {
    close(master);
    close(out[0]);
    return run;
  }
  bool answered = false;
  pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_fds > 0 && std::chrono::steady_clock::now() < give_up && poll(fds, 2, 1000) >= 0) {
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        // The terminal reads as an error once the child and everything it started are gone.
        close(p.fd);
        p.fd = -1;
        --open_fds;
        continue;
      }
      (p.fd == master ? run.screen : run.out).append(buf, static_cast<size_t>(n));
    }
    if (!answered && run.screen.find(prompt) != std::string::npos) {
      answered = true;
      const std::string keys = typed ? *typed + "\n" : std::string("\x04");
      (void)!write(master, keys.data(), keys.size());
    }
  }
  // A child still waiting for an answer that never came is stopped rather than waited for.
  if (open_fds > 0) kill(pid, SIGKILL);
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// On a terminal the question is asked and only "yes" in any case goes on: another word, or the
// end of input, changes nothing here or at the cloud; YES leaves the account and deletes the copy.
TEST_F(LogoutProcessTest, TheAnswerTypedOnATerminalDecides) {
  const std::string device = seed_syncing_device();
  constexpr std::string_view kQuestion = "Type yes to go on: ";
  struct Case {
    const char* what;
    std::optional<std::string> typed;  // none: the end of input
    int status;
    std::string out;
    std::string screen;  // shown on the terminal after the question
  };
  const Case kept[] = {
      {"y", "y", 0, "Nothing was changed.\n", "y\r\n"},
      {"no", "no", 0, "Nothing was changed.\n", "no\r\n"},
      {"the end of input", std::nullopt, 1, "",
       "Error: twk logout needs a yes.\r\nFix: Run it in a terminal, or add --yes.\r\n"},
  };
  for (const Case& c : kept) {
    SCOPED_TRACE(c.what);
    cloud_->clear_log();
    const TerminalRun run = run_twk_on_a_terminal({"logout"}, env(), kQuestion, c.typed);
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_EQ(run.out, c.out) << run.screen;
    const size_t asked = run.screen.find(kQuestion);
    ASSERT_NE(asked, std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("twk logout removes \""), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("  " + data().string() + "\r\n"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.substr(asked + kQuestion.size()), c.screen);
    EXPECT_TRUE(fs::exists(data() / "main.sqlite"));
    EXPECT_TRUE(*store()->get(sync_client::sync_key_item_name(device)));
    EXPECT_TRUE(cloud_->device_registered(device));
    EXPECT_TRUE(cloud_->requests().empty());
  }

  const TerminalRun yes = run_twk_on_a_terminal({"logout"}, env(), kQuestion, "YES");
  EXPECT_EQ(yes.status, 0) << yes.screen;
  EXPECT_EQ(yes.out, std::string(kSignedOutLine) + "\n") << yes.screen;
  EXPECT_TRUE(yes.screen.ends_with(std::string(kQuestion) + "YES\r\n")) << yes.screen;
  EXPECT_FALSE(cloud_->device_registered(device));
  EXPECT_FALSE(fs::exists(data() / "main.sqlite"));
  EXPECT_EQ(store()->get(sync_client::sync_key_item_name(device)), sync_client::CredentialRead(std::nullopt));
}

TEST_F(LogoutProcessTest, ALogoutLeavesTheAccountAndDeletesOnlyWhatTwkMade) {
  const std::string device = seed_syncing_device();
  std::ofstream(data() / "notes of my own.txt") << "mine";
  const ProgramRun run = twk({"logout", "--yes"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, std::string(kSignedOutLine) + "\n");

  std::vector<std::string> calls;
  for (const auto& request : cloud_->requests()) calls.push_back(request.method + " " + request.path);
  const auto at = [&](std::string_view call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  const std::string removal = "POST /api/sync/v1/devices";
  const std::string deletion = "DELETE /api/devices/" + device;
  ASSERT_LT(at(removal), static_cast<long>(calls.size())) << ::testing::PrintToString(calls);
  EXPECT_LT(at(removal), at(deletion)) << ::testing::PrintToString(calls);
  EXPECT_LT(at(deletion), at("POST /api/auth/sign-out")) << ::testing::PrintToString(calls);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), removal), 1);
  EXPECT_FALSE(cloud_->device_registered(device));

  EXPECT_FALSE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(fs::exists(data() / "notes of my own.txt"));
  EXPECT_EQ(store()->get(sync_client::sync_key_item_name(device)), sync_client::CredentialRead(std::nullopt));
  EXPECT_EQ(store()->get(sync_client::kSessionItemName), sync_client::CredentialRead(std::nullopt));
}

// "removedAhead" means another device was removed while this one holds its lines: this one is
// still on the account and must leave through the cloud, not just delete its copy.
TEST_F(LogoutProcessTest, ADeviceHaltedBecauseAnotherWasRemovedStillLeavesThroughTheCloud) {
  seed_syncing_device();
  {
    core::Engine engine = open_engine();
    ASSERT_TRUE(engine.write_txn([](core::Connection& c) {
      return core::sync::sync_state_set(c, core::sync::SyncStateKey::kHalted, "removedAhead");
    }));
    engine.close();
  }
  const ProgramRun run = twk({"logout", "--yes"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(cloud_->count(testing::sync_path("/devices")), 1u) << ::testing::PrintToString(cloud_->paths());
}

// A device the cloud removed cannot send what it still holds: --yes alone does not delete it.
TEST_F(LogoutProcessTest, ARemovedDeviceWithChangesOfItsOwnIsNotDeletedUnderYes) {
  const std::string device = seed_syncing_device();
  // The change cannot reach the cloud: the round after the write finds it away.
  testing::PathFault away;
  away.status = 500;
  away.times = 100;
  cloud_->inject_fault(testing::sync_path("/push"), away);
  ASSERT_EQ(twk({"tool", "create_collection", "--args", R"({"name":"Books"})"}).status, 0);
  sync_client::Local local = sync_client::fresh_local(device);
  local.removed = true;
  ASSERT_TRUE(sync_client::save_local(local, data()));
  cloud_->clear_faults();
  cloud_->clear_log();
  const ProgramRun run = twk({"logout", "--yes"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("that never reached it"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(*store()->get(sync_client::sync_key_item_name(device)));
  EXPECT_TRUE(cloud_->requests().empty());
}

}  // namespace
}  // namespace tw::cli
