// The skills step of the install planner: makes sure the Skills collection and its eight
// properties exist and adds one Skills entry per pack skill, switched on and never pinned, with
// where it came from ("Setup: " and the pack's name) and the pack's edition. A skill whose texts
// look like hidden orders to an AI, or (when merging) one the person already has by title, stays
// out with a note. Appends commands to the plan; never fails.
#pragma once

#include <array>
#include <string_view>

#include "core/tools/setup/install_plan.h"

namespace tw::tools {

// One property the Skills collection needs, with the configuration it gets when made.
struct SkillPropertyShape {
  std::string_view name;
  std::string_view kind;
  std::string_view config;  // JSON text; "version": 1 is added
};

inline constexpr std::array<SkillPropertyShape, 8> kSkillProperties = {{
    {"Description", "text", "{}"},
    {"Instructions", "document", "{}"},
    {"Kind", "tags", "{}"},
    {"Applies to", "json", R"({"display":{"options":{"pick":"collections"}}})"},
    {"Pinned", "checkbox", "{}"},
    {"Enabled", "checkbox", "{}"},
    {"Source", "text", "{}"},
    {"Version", "number", "{}"},
}};

// The fixed icon of a Skills collection the install makes (U+1F6E0 U+FE0F).
inline constexpr std::string_view kSkillsIcon = "\xF0\x9F\x9B\xA0\xEF\xB8\x8F";

void install_pack_skills(const SetupPack& pack, const AccountIndex& account, bool merge, SetupInstallPlan& plan,
                         const PackKeyMap& keys, TagNameMap& tag_names);

}  // namespace tw::tools
