#include "core/platform/system_zone.h"

#include <gtest/gtest.h>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

TEST(SystemZone, TheTzVariableWinsAndLosesItsLeadingColon) {
  struct Case {
    const char* tz;
    const char* text;
  };
  const Case cases[] = {{"Europe/Vilnius", "Europe/Vilnius"},
                        {":America/New_York", "America/New_York"},
                        {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0"},
                        {"", ""}};
  for (const Case& c : cases) {
    ScopedEnvVar tz("TZ", std::string(c.tz));
    auto setting = system_zone_setting();
    ASSERT_TRUE(setting) << c.tz;
    EXPECT_TRUE(setting->from_variable) << c.tz;
    EXPECT_EQ(setting->text, c.text);
  }
}

TEST(SystemZone, WithoutTzTheSystemFilesGiveAZoneName) {
  ScopedEnvVar tz("TZ", std::nullopt);
  auto setting = system_zone_setting();
  // A machine may have no zone set up at all; when it has one, it is a name, never a path.
  if (setting) {
    EXPECT_FALSE(setting->from_variable);
    EXPECT_FALSE(setting->text.empty());
    EXPECT_FALSE(setting->text.starts_with('/'));
  }
}

}  // namespace
}  // namespace tw::platform
