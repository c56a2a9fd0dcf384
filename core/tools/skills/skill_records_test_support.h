// A Skills collection for the tests of the tools that read skills: the built-in collection's
// fixed id and its properties with their fixed ids, made through the engine's write path, and
// the commands that give one skill entry its values.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/catalogue/builtin_skills.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tools/skills/skill_records.h"

namespace tw::tools::test_support {

// Applies the command texts as one change group by `as`; a text that does not read, or a write
// the engine refuses, fails the test.
inline void apply_command_texts(core::Engine& engine, const core::Actor& as, const std::vector<std::string>& texts) {
  std::vector<core::Command> commands;
  for (const std::string& t : texts) {
    auto c = core::command_from_text(t);
    ASSERT_TRUE(c) << t << ": " << c.error().text();
    commands.push_back(std::move(*c));
  }
  auto applied = core::apply_commands(engine, as, std::nullopt, std::move(commands));
  ASSERT_TRUE(applied) << applied.error().text();
}

// Tag options of "Kind".
inline constexpr std::string_view kKindSkill = "01890000-0000-7000-8000-000000000a01";
inline constexpr std::string_view kKindProcedure = "01890000-0000-7000-8000-000000000a02";

// The fixed id of a built-in Skills property, by its name as the schema writes it.
inline std::string skill_property_id(std::string_view name) {
  const core::BuiltinSkillProperty* p = core::find_builtin_skill_property(name);
  return p != nullptr ? std::string(p->id) : std::string();
}

// The commands that make the Skills collection (name "Skills", or `name`) with every built-in
// property, "Kind" offering Skill and Procedure.
inline std::vector<std::string> skills_collection_command_texts(std::string_view id = kSkillsCollectionFixedId,
                                                                std::string_view name = "Skills") {
  std::vector<std::string> out = {
      fmt::format(R"({{"op":"createTag","id":"{}","name":"Skill"}})", kKindSkill),
      fmt::format(R"({{"op":"createTag","id":"{}","name":"Procedure"}})", kKindProcedure),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"{}"}})", id, name),
  };
  for (const core::BuiltinSkillProperty& p : core::builtin_skill_properties()) {
    if (p.kind == core::PropertyKind::Relation) continue;  // "Guide" needs a target; no test reads it
    std::string extra;
    if (p.name == "Kind") extra = fmt::format(R"(,"tagOptions":["{}","{}"])", kKindSkill, kKindProcedure);
    out.push_back(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"{}","kind":"{}"{}}})",
                              p.id, id, p.name, core::property_kind_name(p.kind), extra));
  }
  return out;
}

// What one skill entry is given; unset members are left without a value.
struct SkillSeed {
  std::string id{};
  std::string title{};
  std::optional<std::string> kind_tag{};  // a tag id of "Kind"
  std::optional<std::string> description{};
  std::optional<std::string> instructions{};
  std::vector<std::string> applies_to{};
  std::optional<double> uses{};
  std::optional<bool> pinned{};
  std::optional<bool> enabled{};
  std::optional<bool> slash_command{};
};

// The commands that make the entry in the collection `collection` and set its values.
inline std::vector<std::string> skill_command_texts(const SkillSeed& s,
                                                    std::string_view collection = kSkillsCollectionFixedId) {
  std::vector<std::string> out = {
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}"}})", s.id, collection, s.title)};
  auto set = [&](std::string_view property, const std::string& value) {
    out.push_back(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{}}})", s.id,
                              skill_property_id(property), value));
  };
  auto flag = [&](std::string_view property, std::optional<bool> v) {
    if (v) set(property, fmt::format(R"({{"bool":{}}})", *v ? "true" : "false"));
  };
  if (s.kind_tag) {
    out.push_back(fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                              s.id, skill_property_id("Kind"), *s.kind_tag));
  }
  if (s.description) set("Description", fmt::format(R"({{"text":"{}"}})", *s.description));
  if (s.instructions) {
    out.push_back(fmt::format(
        R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"{}"}}}})",
        s.id, skill_property_id("Instructions"), *s.instructions));
  }
  if (!s.applies_to.empty()) {
    std::string items;
    for (const std::string& a : s.applies_to) items += (items.empty() ? "\"" : ",\"") + a + "\"";
    set("Applies to", fmt::format(R"({{"json":[{}]}})", items));
  }
  if (s.uses) set("Uses", fmt::format(R"({{"num":{}}})", *s.uses));
  flag("Pinned", s.pinned);
  flag("Enabled", s.enabled);
  flag("Slash command", s.slash_command);
  return out;
}

}  // namespace tw::tools::test_support
