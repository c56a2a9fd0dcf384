/*
 * Checks the folder and computer-name lookups by setting environment variables for the length of a
 * scope and comparing the answer with a written-out path or name. ScopedEnvVar takes nullopt for
 * "unset" and a string, possibly empty, for "set", because the lookups treat the two differently
 * from one variable to the next. The first test checks that guard itself, since the later ones
 * rely on it to put the process environment back.
 */
#include "core/platform/user_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;

TEST(LocationEnvironment, ScopedVariableIsRestoredToSetOrUnset) {
  {
    ScopedEnvVar outer("TWK_TEST_VARIABLE", "outer");
    {
      // The inner guard unsets a variable that the outer one had set, so its end must bring
      // "outer" back and not merely clear the name.
      ScopedEnvVar inner("TWK_TEST_VARIABLE", std::nullopt);
      EXPECT_EQ(env_var("TWK_TEST_VARIABLE"), std::nullopt);
    }
    EXPECT_EQ(env_var("TWK_TEST_VARIABLE"), "outer");
    {
      ScopedEnvVar empty("TWK_TEST_VARIABLE", "");
      EXPECT_EQ(env_var("TWK_TEST_VARIABLE"), "");
      // A variable set to "" has a value for env_var but counts as absent for env_var_nonempty.
      EXPECT_EQ(env_var_nonempty("TWK_TEST_VARIABLE"), std::nullopt);
    }
    EXPECT_EQ(env_var("TWK_TEST_VARIABLE"), "outer");
  }
  EXPECT_EQ(env_var("TWK_TEST_VARIABLE"), std::nullopt);
}

TEST(LocationUserFolders, HomeFolderSkipsUnsetAndEmptyVariables) {
  struct Case {
    Env userprofile, home;
    fs::path want;
  };
  // When neither variable holds anything the answer is ".", so a caller never gets an empty path.
  const std::vector<Case> cases = {
      {"/profile", "/home/me", "/profile"},
      {"", "/home/me", "/home/me"},
      {std::nullopt, "/home/me", "/home/me"},
      {"", "", "."},
      {std::nullopt, std::nullopt, "."},
  };
  for (const auto& c : cases) {
    ScopedEnvVar a("USERPROFILE", c.userprofile);
    ScopedEnvVar b("HOME", c.home);
    EXPECT_EQ(home_folder(), c.want) << c.userprofile.value_or("<unset>") << " " << c.home.value_or("<unset>");
  }
}

TEST(LocationUserFolders, RoamingFolderPrefersAppDataThenXdgThenHomeWhereEmptyCountsAsSet) {
  struct Case {
    Env appdata, xdg, home, userprofile;
    fs::path want;
  };
  // An empty APPDATA falls through to XDG_DATA_HOME, which in turn is passed over when it is empty
  // or relative: "relative/xdg" gives "/home/me/.local/share".
  const std::vector<Case> cases = {
      {"/roaming", "/xdg", "/home/me", "/profile", "/roaming"},
      {"", "/xdg", "/home/me", std::nullopt, "/xdg"},
      {std::nullopt, "relative/xdg", "/home/me", std::nullopt, "/home/me/.local/share"},
      {std::nullopt, "", "/home/me", "/profile", "/home/me/.local/share"},
      // HOME comes before USERPROFILE here, and an empty HOME gives a relative folder.
      {std::nullopt, std::nullopt, "", "/profile", ".local/share"},
      {std::nullopt, std::nullopt, std::nullopt, "/profile", "/profile/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "./.local/share"},
  };
  for (const auto& c : cases) {
    // Each case sets or unsets the four variables together, so a value from the machine that runs
    // the test cannot decide the result.
    ScopedEnvVar a("APPDATA", c.appdata);
    ScopedEnvVar x("XDG_DATA_HOME", c.xdg);
    ScopedEnvVar h("HOME", c.home);
    ScopedEnvVar u("USERPROFILE", c.userprofile);
    EXPECT_EQ(roaming_app_data_folder(), c.want) << c.want;
  }
}

TEST(LocationUserFolders, LocalAppDataHasNoFallback) {
  {
    ScopedEnvVar v("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(local_app_data_folder(), std::nullopt);
  }
  {
    ScopedEnvVar v("LOCALAPPDATA", "");
    EXPECT_EQ(local_app_data_folder(), std::nullopt);
  }
  ScopedEnvVar v("LOCALAPPDATA", "/local");
  EXPECT_EQ(local_app_data_folder(), fs::path("/local"));
}

TEST(LocationUserFolders, ComputerNameTakesTheFirstValidVariableEvenWhenEmpty) {
  {
    ScopedEnvVar a("COMPUTERNAME", "");
    ScopedEnvVar b("HOSTNAME", "box");
    EXPECT_EQ(computer_name(), "");
  }
  {
    // The byte 0xFF never occurs in UTF-8, so this value is passed over and HOSTNAME answers, with
    // its spaces kept.
    ScopedEnvVar a("COMPUTERNAME", std::string("bad\xff", 4));
    ScopedEnvVar b("HOSTNAME", " box ");
    EXPECT_EQ(computer_name(), " box ");
  }
  {
    // Without either variable the kernel's name stands in.
    ScopedEnvVar a("COMPUTERNAME", std::nullopt);
    ScopedEnvVar b("HOSTNAME", std::nullopt);
    char host[256] = {};
    // One byte is held back from gethostname so that the zeroed last byte still ends the name if
    // it is cut short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::optional<std::string> want = host[0] != '\0' ? std::optional<std::string>(host) : std::nullopt;
    EXPECT_EQ(computer_name(), want);
  }
}

}  // namespace
}  // namespace tw::platform
