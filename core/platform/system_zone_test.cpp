/*
 * Checks where the zone setting is taken from: the TZ variable first, then the zone files. The
 * first two tests ask about the machine's own files, while the third points the lookup at a
 * private folder and changes a link and a text file between asks. Each test sets or clears TZ
 * before asking, because a set TZ is answered before the files are looked at. The asks in the
 * third test share one thread and the same two paths, so they share one kept answer and their
 * order matters.
 */
#include "core/platform/system_zone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

// Each change to the zone files, one after another, is seen by the very next ask.
TEST(SystemZone, EveryChangeOfTheZoneFilesIsSeenAtTheNextAsk) {
  namespace fs = std::filesystem;
  ScopedEnvVar tz("TZ", std::nullopt);
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("twk-zone-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string link = (dir / "localtime").string();
  const std::string named = (dir / "timezone").string();
  auto ask = [&] { return system_zone_setting_from(link, named); };
  auto write_named = [&](const std::string& text) {
    std::ofstream(named, std::ios::trunc) << text << "\n";
  };

  EXPECT_EQ(ask(), std::nullopt) << "neither file is there";
  // The ask before this kept an answer of nothing, with both files stamped as absent. Creating the
  // file turns its stamp to present, and that mismatch forces a new read.
  write_named("Europe/Paris");
  EXPECT_EQ(ask(), (SystemZoneSetting{false, "Europe/Paris"}));
  EXPECT_EQ(ask(), (SystemZoneSetting{false, "Europe/Paris"})) << "asked again, unchanged";
  write_named("America/Sao_Paulo");
  EXPECT_EQ(ask(), (SystemZoneSetting{false, "America/Sao_Paulo"})) << "edited in place";
  write_named("Asia/Tokyo");
  EXPECT_EQ(ask(), (SystemZoneSetting{false, "Asia/Tokyo"})) << "edited in place, shorter";

  fs::create_symlink("/usr/share/zoneinfo/Europe/Vilnius", link);
  EXPECT_EQ(ask(), (SystemZoneSetting{false, "Europe/Vilnius"})) << "the link wins over the file";
  fs::remove(link);
  fs::create_symlink("/usr/share/zoneinfo/Africa/Lagos", link);
  EXPECT_EQ(ask(), (SystemZoneSetting{false, "Africa/Lagos"})) << "the link replaced";
  fs::remove(link);
  // This target has no "zoneinfo/" in it, so the lookup falls through to the text file, which
  // still holds the last name written.
  fs::create_symlink("/nowhere/in/particular", link);
  EXPECT_EQ(ask(), (SystemZoneSetting{false, "Asia/Tokyo"})) << "a link without a zone name leaves the file";
  fs::remove(link);
  fs::remove(named);
  EXPECT_EQ(ask(), std::nullopt) << "both gone";
  {
    // TZ is answered before the files' kept answer is consulted or changed, so the ask after this
    // block is again decided by the files.
    ScopedEnvVar set("TZ", std::string(":Europe/Lisbon"));
    EXPECT_EQ(ask(), (SystemZoneSetting{true, "Europe/Lisbon"})) << "the variable set between asks";
  }
  EXPECT_EQ(ask(), std::nullopt) << "and unset again";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw::platform
