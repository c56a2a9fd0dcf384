// Checks on the text keys of the `setting` table ("sidebar", "theme", "Hubs/Home"), shared by
// the setSetting command, the privacy rules, the tools and the visible folder. A key is made of
// segments separated by "/"; its first segment names its area.
#pragma once

#include <string_view>

namespace tw::schema {

// Whether `key` is well formed: valid UTF-8, not blank, free of control characters
// (U+0000..U+001F, U+007F..U+009F), ":" and "\", and every "/" segment non-blank and neither
// "." nor ".." (those two compared as written, so " .." is a name like any other).
bool is_valid_setting_key(std::string_view key);

// Whether the first segment, as written and with its ASCII letters lower-cased, names an area
// only the person may change (ai, link, keys, privacy, pairing, sharing, security, publishing,
// account, secrets, import). " ai" and "aim" are not protected; "AI" and "Privacy/x" are.
bool is_protected_setting_key(std::string_view key);

// Whether the first segment, trimmed of Unicode white space, is "automations" in any ASCII case.
bool is_automations_setting_key(std::string_view key);

}  // namespace tw::schema
