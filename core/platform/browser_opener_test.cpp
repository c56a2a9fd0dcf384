#include "core/platform/browser_opener.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tw::platform
