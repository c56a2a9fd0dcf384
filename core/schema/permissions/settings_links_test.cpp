#include "core/schema/permissions/settings_links.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::schema {
namespace {

// The last eight characters: the FNV-1a digits of the program name.
std::string_view hash_of(std::string_view suffix) { return suffix.substr(suffix.size() - 8); }
// What stands between "mcp-" and "-{hash}"; empty when the suffix is only "mcp-{hash}".
std::string_view slug_of(std::string_view suffix) {
  return suffix.size() > 12 ? suffix.substr(4, suffix.size() - 4 - 9) : std::string_view();
}

TEST(PairedAi, ConnectedSuffixByKeyForm) {
  EXPECT_EQ(connected_setting_suffix("paired:0123456789ab"), "paired-0123456789ab");
  EXPECT_EQ(connected_setting_suffix(""), "");
  EXPECT_EQ(connected_setting_suffix("agent"), "agent");
  EXPECT_EQ(connected_setting_suffix("twk"), "twk");
  // FNV-1a of the empty name is the offset basis.
  EXPECT_EQ(connected_setting_suffix("mcp:"), "mcp-811c9dc5");
  // FNV-1a("a") = 0xe40c292c.
  EXPECT_EQ(connected_setting_suffix("mcp:a"), "mcp-a-e40c292c");
}

TEST(PairedAi, McpSlugFoldsEverythingButLettersAndDigits) {
  EXPECT_EQ(slug_of(connected_setting_suffix("mcp:Claude Desktop")), "claude-desktop");
  EXPECT_EQ(slug_of(connected_setting_suffix("mcp:  --Cursor__IDE 2.0--  ")), "cursor-ide-2-0");
  EXPECT_EQ(slug_of(connected_setting_suffix("mcp:Zed (Ünïcode)")), "zed-n-code");
  // Only signs: nothing is left of the name.
  const std::string signs = connected_setting_suffix("mcp:✨ — ✨");
  EXPECT_EQ(signs.size(), 12u);
  EXPECT_TRUE(signs.starts_with("mcp-"));
  EXPECT_EQ(hash_of(signs).find_first_not_of("0123456789abcdef"), std::string_view::npos);
  // Lower-casing that lands on ASCII: KELVIN SIGN, and the dotted capital I with its dot.
  EXPECT_EQ(slug_of(connected_setting_suffix("mcp:\u212Aey")), "key");
  EXPECT_EQ(slug_of(connected_setting_suffix("mcp:\u0130zmir")), "i-zmir");
}

TEST(PairedAi, NamesDifferingInCaseShareTheSlugNotTheHash) {
  const std::string lower = connected_setting_suffix("mcp:claude");
  const std::string upper = connected_setting_suffix("mcp:CLAUDE");
  EXPECT_EQ(slug_of(lower), "claude");
  EXPECT_EQ(slug_of(upper), "claude");
  EXPECT_NE(hash_of(lower), hash_of(upper));
  EXPECT_EQ(lower, connected_setting_suffix("mcp:claude"));
}

TEST(PairedAi, SlugIsCutToFortyCharacters) {
  const std::string sixty = connected_setting_suffix("mcp:" + std::string(60, 'q'));
  EXPECT_EQ(slug_of(sixty), std::string(40, 'q'));
  EXPECT_EQ(sixty.size(), 4 + 40 + 1 + 8u);
  // The 40th character of the slug is a "-": it is dropped.
  const std::string name = std::string(39, 'a') + " tail";
  EXPECT_EQ(slug_of(connected_setting_suffix("mcp:" + name)), std::string(39, 'a'));
}

TEST(PairedAi, SettingsLinks) {
  EXPECT_EQ(tool_settings_link("log_entry"), "tarnwick://settings/security/ai/log_entry");
  EXPECT_EQ(group_settings_link("trash_collections"), "tarnwick://settings/security/ai/group/trash_collections");
  EXPECT_EQ(connected_settings_link("mcp:Claude Desktop"),
            "tarnwick://settings/security/ai/connected/mcp%3AClaude%20Desktop");
  EXPECT_EQ(shared_connected_settings_link("mcp:Claude Desktop"), "tarnwick://settings/security/ai/connected/unpaired");
  EXPECT_EQ(shared_connected_settings_link("twk"), "tarnwick://settings/security/ai/connected/unpaired");
  EXPECT_EQ(connected_settings_link("twk"), "tarnwick://settings/security/ai/connected/twk");
  EXPECT_EQ(shared_connected_settings_link("paired:0123456789ab"),
            "tarnwick://settings/security/ai/connected/paired%3A0123456789ab");
}

TEST(PairedAi, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b/c?d=e&f%"), "a%20b%2Fc%3Fd%3De%26f%25");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_encode(std::string_view("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
}  // namespace tw::schema
