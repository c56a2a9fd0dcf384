#include "core/platform/browser_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

TEST(BrowserOpener, OnlyAConfiguredBrowserAndNoVeto) {
  struct Case {
    const char* what;
    std::optional<std::string> browser;
    std::optional<std::string> veto;
    std::optional<std::string> opener;
  };
  const Case cases[] = {
      {"nothing configured", std::nullopt, std::nullopt, std::nullopt},
      {"blank browser", "  ", std::nullopt, std::nullopt},
      {"configured", " firefox ", std::nullopt, "firefox"},
      {"veto with a value", "firefox", "1", std::nullopt},
      {"empty veto still vetoes", "firefox", "", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnvVar browser("BROWSER", c.browser);
    ScopedEnvVar veto("TWK_NO_BROWSER", c.veto);
    EXPECT_EQ(browser_opener(), c.opener) << c.what;
  }
}

TEST(BrowserOpener, NothingConfiguredStartsNothing) {
  ScopedEnvVar browser("BROWSER", std::nullopt);
  // Returns at once without starting a program (no child is left to reap).
  open_in_browser("https://cloud.test/link-cli?code=ABCD-EFGH");
  EXPECT_FALSE(browser_opener());
}

// The browser is started outside twk's session, so signals meant for the terminal's foreground
// group (Ctrl-C, a closed terminal) do not reach it, and it is given the link as its argument.
TEST(BrowserOpener, TheBrowserRunsInASessionOfItsOwnWithTheLink) {
  char dir_template[] = "/tmp/twk-browser-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  const std::filesystem::path script = dir / "browser";
  const std::filesystem::path out = dir / "seen";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n"
      << "{ cat /proc/$$/stat; echo; echo \"$1\"; } > '" << out.string() << ".part'\n"
      << "mv '" << out.string() << ".part' '" << out.string() << "'\n";
  }
  ::chmod(script.c_str(), 0700);
  ScopedEnvVar browser("BROWSER", script.string());
  ScopedEnvVar veto("TWK_NO_BROWSER", std::nullopt);
  open_in_browser("https://cloud.test/link-cli?code=ABCD-EFGH");

  // The browser is a process of its own that twk does not wait for: look for what it wrote,
  // for a bounded while.
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::stringstream seen;
  seen << in.rdbuf();
  const std::string text = seen.str();
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(text.empty()) << "the browser program did not run";
  // The session id is the sixth field of the process's stat line, counted after its name.
  const std::size_t name_end = text.rfind(')');
  ASSERT_NE(name_end, std::string::npos);
  std::istringstream fields(text.substr(name_end + 1));
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
  EXPECT_NE(text.find("\nhttps://cloud.test/link-cli?code=ABCD-EFGH\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw::platform
