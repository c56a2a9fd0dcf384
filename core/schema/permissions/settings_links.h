// Where an AI's choices live and how to point the person at them: the setting-key suffix of an
// AI's connected-AI record ("Privacy/connected/" + suffix) and the app links
// "tarnwick://settings/security/ai/..." that refusals and approval questions carry.
#pragma once

#include <string>
#include <string_view>

namespace tw::schema {

inline constexpr std::string_view kConnectedSettingPrefix = "Privacy/connected/";

// "paired:<id>" gives "paired-<id>"; the empty key the empty text; "mcp:<program>" gives
// "mcp-<slug>-<hash>" (the slug: the program name lower-cased, runs of anything but ASCII
// letters and digits as one "-", at most 40 characters; the hash: FNV-1a of the name as given,
// 8 hex digits) or "mcp-<hash>" when nothing is left of the name; any other key unchanged.
// Names that differ only in case share the slug but not the hash.
std::string connected_setting_suffix(std::string_view ai_key);

// "tarnwick://settings/security/ai/<tool>" and ".../ai/group/<group>", the names as given.
std::string tool_settings_link(std::string_view tool);
std::string group_settings_link(std::string_view group);
// ".../ai/connected/<key>", the AI key percent-encoded as it is.
std::string connected_settings_link(std::string_view ai_key);
// The same for the record the key shares ("unpaired" for the command line and MCP clients).
std::string shared_connected_settings_link(std::string_view ai_key);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

}  // namespace tw::schema
