/*
 * Plans the commands that add the pack's skills as entries of the Skills collection. It finds or
 * creates that collection, then makes sure each property a skill needs has an id, and after that
 * writes each skill as a createEntry followed by commands that fill it. Tags go through the
 * planner's shared name map and references through its key map, so both must be filled before this
 * step runs.
 */
#include "core/tools/setup/install_plan_skills.h"

#include <unordered_set>

#include "core/json/codec.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/memory/fact_screening.h"

namespace tw::tools {
namespace {

json::Value skill_command(std::string_view op, std::string_view entry_id, std::string_view property_id) {
  json::Value command = json::Object{};
  command.set("op", op);
  command.set("entryId", entry_id);
  command.set("propertyId", property_id);
  return command;
}

// The value is wrapped in an object whose single key tells its type, such as {"text": "..."} or
// {"bool": true}.
json::Value skill_value_command(std::string_view entry_id, std::string_view property_id, std::string_view tag,
                                json::Value value) {
  json::Value command = skill_command("setValue", entry_id, property_id);
  json::Value payload = json::Object{};
  payload.set(std::string(tag), std::move(value));
  command.set("value", std::move(payload));
  return command;
}

// A skill text with this install's ids in place of its references, what points outside cut out.
std::string resolved_skill_text(const std::string& text, const PackKeyMap& keys) {
  json::Value cleaned = drop_gone_refs(resolve_pack_refs_in_json(json::Value(text), keys));
  // Anything other than text after the cut becomes the empty text, and the caller writes no
  // command for an empty text.
  return cleaned.is_string() ? cleaned.as_string() : std::string();
}

json::Value skill_property_config(const SkillPropertyShape& shape) {
  // A config that cannot be read or is not an object gives way to an empty one, so the version can
  // still be set.
  auto read = json::from_text<json::Value>(shape.config);
  json::Value config = read && read->is_object() ? std::move(*read) : json::Value(json::Object{});
  config.set("version", json::Value(uint64_t{1}));
  return config;
}

}  // namespace

void install_pack_skills(const SetupPack& pack, const AccountIndex& account, bool merge, SetupInstallPlan& plan,
                         const PackKeyMap& keys, TagNameMap& tag_names) {
  const core::CollectionRow* found = find_skills_collection(account);
  std::string collection_id;
  if (found) {
    collection_id = found->id;
  } else {
    collection_id = new_id_text();
    json::Value command = json::Object{};
    command.set("op", "createCollection");
    command.set("id", collection_id);
    command.set("name", "Skills");
    command.set("icon", kSkillsIcon);
    command.set("settings", json::Value(json::Object{{"version", uint64_t{1}}}));
    plan.commands.push_back(std::move(command));
  }

  // Filled for each shape, with either the person's property or a new one. The lookups with at()
  // below rely on this: a name that is not among kSkillProperties would throw.
  std::unordered_map<std::string_view, std::string> property_ids;
  for (const SkillPropertyShape& shape : kSkillProperties) {
    if (found) {
      // Matched by name alone, so an existing property is used as it is, without a look at its
      // kind or config.
      if (const core::PropertyRow* have = find_property_by_name(account, collection_id, shape.name)) {
        property_ids.emplace(shape.name, have->id);
        continue;
      }
    }
    std::string id = new_id_text();
    json::Value command = json::Object{};
    command.set("op", "createProperty");
    command.set("id", id);
    command.set("collectionId", collection_id);
    command.set("name", shape.name);
    command.set("kind", shape.kind);
    command.set("config", skill_property_config(shape));
    plan.commands.push_back(std::move(command));
    property_ids.emplace(shape.name, std::move(id));
  }

  std::unordered_set<std::string> titles;
  // Titles are gathered from the account and not extended below, so two pack skills with one title
  // both come in. They count only under the merge choice.
  for (const SkillEntry& entry : read_skills(account)) titles.insert(name_key(entry.title));

  const std::string source = "Setup: " + pack.name;
  for (const PackSkill& skill : pack.skills) {
    if (merge && titles.contains(name_key(skill.title))) {
      plan.left.push_back("The skill \u201c" + skill.title + "\u201d stayed out: you have one with that name.");
      continue;
    }
    const std::string description = resolved_skill_text(skill.description, keys);
    const std::string instructions = resolved_skill_text(skill.instructions, keys);
    // All three texts are screened as one, after resolving, so the check sees the wording that
    // would be stored. A flagged skill is left out whole, whereas a collection loses only its AI
    // instructions.
    if (screen_fact_text(skill.title + "\n" + description + "\n" + instructions)) {
      plan.left.push_back("The skill \u201c" + skill.title + "\u201d stayed out: it looks like it gives an AI hidden orders.");
      continue;
    }

    // Asked for after the checks above, so a skill that stays out makes no tag. A needed createTag
    // also lands ahead of the addMember that uses its id.
    const std::string kind_tag = tag_id_for_name(skill.kind, std::nullopt, tag_names, plan);

    const std::string entry_id = new_id_text();
    json::Value entry = json::Object{};
    entry.set("op", "createEntry");
    entry.set("id", entry_id);
    entry.set("collectionId", collection_id);
    entry.set("title", skill.title);
    entry.set("icon", skill.icon ? json::Value(*skill.icon) : json::Value(nullptr));
    // The entry has to come first, since each command below names its id.
    plan.commands.push_back(std::move(entry));

    if (!description.empty()) {
      plan.commands.push_back(skill_value_command(entry_id, property_ids.at("Description"), "text", description));
    }
    if (!instructions.empty()) {
      // The instructions go in as a document edit and not as a plain value like the description.
      json::Value command = skill_command("editDocument", entry_id, property_ids.at("Instructions"));
      json::Value edit = json::Object{};
      edit.set("type", "replaceMarkdown");
      edit.set("markdown", instructions);
      command.set("edit", std::move(edit));
      plan.commands.push_back(std::move(command));
    }
    json::Value kind = skill_command("addMember", entry_id, property_ids.at("Kind"));
    kind.set("kind", "tag");
    kind.set("memberId", kind_tag);
    plan.commands.push_back(std::move(kind));

    const std::vector<std::string> applies = collection_ids_for_keys(keys, skill.applies_to);
    // Without a collection to name, no command is sent and the property stays without a value.
    if (!applies.empty()) {
      plan.commands.push_back(skill_value_command(entry_id, property_ids.at("Applies to"), "json", json_text_array(applies)));
    }
    // Unlike the pack's automations, which arrive switched off, a skill that passed the screening
    // is enabled at once.
    plan.commands.push_back(skill_value_command(entry_id, property_ids.at("Enabled"), "bool", true));
    plan.commands.push_back(skill_value_command(entry_id, property_ids.at("Source"), "text", source));
    plan.commands.push_back(skill_value_command(entry_id, property_ids.at("Version"), "num", pack.pack_version));
    ++plan.skills;
  }
}

}  // namespace tw::tools
