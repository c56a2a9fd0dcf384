// The automations step of the install planner, the last of the batch: each pack automation
// becomes one setSetting under a free "Automations/..." key, switched off, with a new id, the
// install's time and a time zone. An automation that points at something the pack does not
// bring stays out with a note; one note says when any of them runs code. Under the merge choice
// an automation the person already has by name is matched as a skill is: it stays out with a
// note, so installing the same pack again never leaves two automations that one name finds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/setup/account_index.h"
#include "core/tools/setup/install_plan.h"

namespace tw::tools {

// The text with "-" in place of \ / : * ? " < > | and of every control character (U+0000 to
// U+001F, U+007F to U+009F); everything else kept.
std::string file_name_safe_text(std::string_view text);

// Appends the automations' commands and notes to `plan`. `account` gives the keys already taken
// and, with `merge`, the names of the person's automations.
void plan_pack_automations(const std::vector<PackAutomation>& automations, const AccountIndex& account, bool merge,
                           const PackKeyMap& keys, std::string_view time_zone, int64_t now, SetupInstallPlan& plan);

}  // namespace tw::tools
