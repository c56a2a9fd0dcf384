/*
 * Pins the three key checks with tables of accepted and refused keys, printing the key when one
 * fails. The cases sit on the borders of the rules: U+009F against U+00A0, a blank segment against
 * one that only begins with a space, and a protected name against the same name with something
 * added.
 */
#include "core/schema/settings/setting_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::schema {
namespace {

struct KeyCase {
  // A std::string and not a C string, so that a case can hold a NUL inside the key.
  std::string key;
  bool valid;
};

TEST(SettingKeys, WellFormedKeys) {
  const std::vector<KeyCase> cases = {
      {"sidebar", true},
      {"Hubs/Home", true},
      {"a/b/c", true},
      {" leading/segment", true},  // a segment that only begins with a space
      {"trailing /x", true},
      {"Hubs/ ..", true},  // "." and ".." are compared as written
      {"Hubs/...", true},
      {"caf\u00e9/\u65e5\u672c", true},
      {"", false},
      {"   ", false},
      {"\u3000", false},  // ideographic space is white space too
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"/", false},
      {"a/ /b", false},
      {"a/\u00a0/b", false},
      {"a/./b", false},
      {"a/..", false},
      {"../a", false},
      {"a:b", false},
      {":", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\u0085b", false},  // C1 control
      {"a\u009fb", false},
      {"a\u00a0b", true},  // just above the C1 controls
      {"bad\xff", false},  // not UTF-8
      {"bad\xc3", false},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(is_valid_setting_key(c.key), c.valid) << "\"" << c.key << "\"";
  }
}

TEST(SettingKeys, ProtectedAreasByFirstSegment) {
  for (const char* key : {"ai", "AI", "Ai/memory", "link", "keys/x", "privacy", "Privacy/paired/0123456789ab",
                          "PAIRING", "sharing/a", "security", "publishing", "account", "secrets/x", "import/v1"}) {
    EXPECT_TRUE(is_protected_setting_key(key)) << key;
  }
  // " ai" fails to match because nothing is trimmed, "/ai" because its first segment is empty, and
  // "theme/ai" because the name stands in the second segment.
  for (const char* key : {"", " ai", "ai ", "aim", "ai-x/y", "sidebar", "theme/ai", "/ai", "automations", "privacyx"}) {
    EXPECT_FALSE(is_protected_setting_key(key)) << key;
  }
}

TEST(SettingKeys, AutomationsAreaIgnoresCaseAndSurroundingSpace) {
  // Unlike the protected areas, this check trims first, so " AUTOMATIONS /x" and a trailing
  // no-break space still match.
  for (const char* key : {"automations", "Automations/abc", " AUTOMATIONS /x", "automations\u00a0"}) {
    EXPECT_TRUE(is_automations_setting_key(key)) << key;
  }
  for (const char* key : {"", "automation", "automations2", "x/automations", "auto mations"}) {
    EXPECT_FALSE(is_automations_setting_key(key)) << key;
  }
}

}  // namespace
}  // namespace tw::schema
