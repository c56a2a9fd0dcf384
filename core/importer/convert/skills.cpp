// v1 skills and slash commands as entries of Skills. The collection and its seventeen
// properties take the ids the running system knows its built-in Skills by, so the skills hook
// and the skill tools find what was imported.
#include "core/importer/convert/skills.h"

#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/references.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/tarnwick-core/catalogue/builtin_skills.h"
#include "core/tarnwick-core/read/property_lookup.h"

namespace tw::importer {

namespace {

// Used both to read the table and to record what became of its rows, so the two cannot drift
// apart.
constexpr std::string_view kAgentSkills = "agent_skills";

// Holds views only, so the texts must have static storage, as the literals below do.
struct SkillTag {
  std::string_view name;
  std::string_view id;
};
// These ids are fixed rather than made per import. The same table feeds the tags created and the
// options of the "Kind" property, in this order.
constexpr SkillTag kKindTags[] = {{"Skill", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d11"},
                                  {"Procedure", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d12"},
                                  {"Guideline", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d13"}};

// Gives an empty id for a name that is not in the built-in catalogue, and callers use the result
// unchecked. The names passed in this file must therefore match the catalogue exactly.
std::string skill_property(std::string_view name) {
  const core::BuiltinSkillProperty* p = core::find_builtin_skill_property(name);
  return p != nullptr ? std::string(p->id) : std::string();
}

// Null, an empty text, an empty list and an empty object count as nothing. Numbers and booleans
// count as content, including 0 and false.
bool has_json_content(const json::Value* v) {
  if (v == nullptr || v->is_null()) return false;
  if (v->is_string()) return !v->as_string().empty();
  if (v->is_array()) return !v->as_array().empty();
  if (v->is_object()) return !v->as_object().empty();
  return true;
}

// Slash commands have no table of their own: they sit in the preferences of the first
// user_metadata row, under log_routing.commands. A missing step on that path, or commands that are
// not a list, gives an empty result.
std::vector<json::Value> slash_commands(const ConversionInputs& in) {
  const auto& meta = v1_table(in, "user_metadata");
  if (meta.empty()) return {};
  std::optional<json::Value> prefs = json_column(meta.front().doc, "preferences");
  if (!prefs) return {};
  // These pointers reach into the local prefs value, which is why the list is returned as a copy.
  const json::Value* routing = prefs->find("log_routing");
  const json::Value* commands = routing != nullptr ? routing->find("commands") : nullptr;
  if (commands == nullptr || !commands->is_array()) return {};
  return commands->as_array();
}

// Creates the properties in catalogue order. Entry values refer to them by the same catalogue ids,
// through skill_property.
void make_skill_properties(ConversionOutputs& out, const std::string& collection) {
  int64_t position = 0;
  for (const core::BuiltinSkillProperty& row : core::builtin_skill_properties()) {
    core::CreateProperty p;
    p.id = std::string(row.id);
    p.collection_id = collection;
    p.name = std::string(row.name);
    p.kind = row.kind;
    if (row.config) {
      auto config = core::property_config_from_text(*row.config);
      if (!config) {
        // Made without it, "Uses" and "Last used" would lose their protection unnoticed.
        if (!out.internal_fault) {
          // Only the first fault is kept, so a later one cannot replace its message.
          out.internal_fault = "the built-in configuration of the Skills property " + std::string(row.name) +
                               " does not read: " + config.error().text();
        }
        // Skipping here comes before the position is advanced, so a property left out makes no gap
        // in the order keys.
        continue;
      }
      p.config = std::move(*config);
    }
    // "Kind" is the one property with tag options. Its tags are created first, and the property
    // then lists their ids.
    if (row.name == "Kind") {
      std::vector<std::string> options;
      for (const SkillTag& tag : kKindTags) {
        create_tag_once(out, tag.id, tag.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        options.emplace_back(tag.id);
      }
      p.tag_options = std::move(options);
    }
    p.order_key = property_order_key(position++);
    // Has to come before the next line, which moves the property and its id away.
    out.property_kinds[p.id] = p.kind;
    out.slot(Slot::Properties).emplace_back(std::move(p));
  }
}

}  // namespace

// Makes the collection and its properties first, then one entry per skill row and one per slash
// command, with their values written under the entry's id.
void convert_skills(const ConversionInputs& in, ConversionOutputs& out) {
  const auto& skills = v1_table(in, kAgentSkills);
  const std::vector<json::Value> commands = slash_commands(in);
  // With neither skills nor commands nothing is created, so such an import gets no Skills
  // collection from here.
  if (skills.empty() && commands.empty()) return;

  const std::string collection(core::kSkillsCollectionId);
  create_collection_with_id(out, collection, "Skills", "\U0001F6E0\uFE0F", "skill", "skills", false);
  make_skill_properties(out, collection);
  const std::string instructions = skill_property("Instructions");
  const std::string enabled = skill_property("Enabled");
  const auto& tz = in.import_time_zone;

  for (const V1Row& row : skills) {
    const json::Value& doc = row.doc;
    // The entry takes over the v1 row id, while a slash command may need a made one.
    core::CreateEntry record = new_entry_record(row.id, collection);
    const std::string* name = non_empty_text_member(doc, "name");
    record.title = name != nullptr ? *name : std::string();
    record.date = created_entry_date(in, doc);
    record.created_at = time_column_ms(doc, "created_at");
    record.updated_at = time_column_ms(doc, "updated_at");
    // A deletion time given in the options replaces the row's own, but only for rows that are
    // deleted. Live rows are not touched by it.
    if (auto deleted = time_column_ms(doc, "deleted_at"))
      record.deleted_at = in.options.deletion_time.value_or(*deleted);
    // The record is moved away here, so the steps below use row.id.
    out.entries.push_back(std::move(record));

    if (const std::string* d = non_empty_text_member(doc, "description")) {
      set_value(out, row.id, skill_property("Description"), text_value(*d));
    }
    if (const std::string* body = non_empty_text_member(doc, "body")) set_document(out, row.id, instructions, *body);
    for (auto [column, property] : {std::pair<std::string_view, std::string_view>{"enabled", "Enabled"},
                                    {"pinned", "Pinned"}}) {
      // A stored false is written as a value. An absent or non-boolean column writes none, which
      // keeps "off" distinct from "not given".
      if (const json::Value* b = doc.find(column); b != nullptr && b->is_bool()) {
        set_value(out, row.id, skill_property(property), flag_value(b->as_bool()));
      }
    }
    for (auto [column, property] : {std::pair<std::string_view, std::string_view>{"source", "Source"},
                                    {"system_key", "System key"}}) {
      if (const std::string* t = non_empty_text_member(doc, column)) {
        set_value(out, row.id, skill_property(property), text_value(*t));
      }
    }
    // Topics are carried over as the JSON they are, without being split up or checked for shape.
    if (const json::Value* topics = doc.find("topics"); has_json_content(topics)) {
      core::ValueData v;
      v.json = *topics;
      set_value(out, row.id, skill_property("Topics"), std::move(v));
    }
    for (auto [column, property] : {std::pair<std::string_view, std::string_view>{"version", "Version"},
                                    {"digest_of_guide_version", "Guide version"}}) {
      if (auto n = v1_number(doc.find(column))) set_value(out, row.id, skill_property(property), number_value(*n));
    }
    // The guide is another entry, so it is added as a relation member and not as a text value.
    if (const std::string* guide = non_empty_text_member(doc, "guide_entry_id")) {
      add_member(out, row.id, skill_property("Guide"), core::MemberKind::Relation, *guide, std::nullopt);
    }
    // Recorded once per skill row. Slash commands are not rows of a table and are counted by a
    // note instead.
    record_row_fate(out, kAgentSkills, row.id, RowFate::converted("skill → an entry in Skills (decision 43)"));
  }

  // Runs by index because the index becomes part of a made id.
  for (size_t i = 0; i < commands.size(); ++i) {
    const json::Value& command = commands[i];
    const std::string* given = text_member(command, "id");
    std::string id;
    if (given != nullptr && is_hyphenated_uuid(*given)) {
      id = *given;
    } else {
      // The index keeps commands apart that have no id or share one: "save" at index 2 is made
      // from "2/save", and a command without an id at index 0 from "0/". A made id therefore
      // changes when the command moves within the list.
      id = import_row_id("slash-command", std::to_string(i) + "/" + (given != nullptr ? *given : std::string()));
    }
    core::CreateEntry record = new_entry_record(id, collection);
    const std::string* name = non_empty_text_member(command, "name");
    record.title = name != nullptr ? *name : std::string();
    // No time is read from a command, so the date is built from a fixed 0 in the import time zone,
    // where a skill gets its date from its row.
    record.date = core::EntryDate{0, std::nullopt, tz, false};
    out.entries.push_back(std::move(record));

    // Set for commands only, which is what tells them from imported skills within the same
    // collection.
    set_value(out, id, skill_property("Slash command"), flag_value(true));
    if (const std::string* text = non_empty_text_member(command, "instructions")) {
      set_document(out, id, instructions, *text);
    }
    if (const json::Value* b = command.find("enabled"); b != nullptr && b->is_bool()) {
      set_value(out, id, enabled, flag_value(b->as_bool()));
    }
    if (const std::string* action = text_member(command, "action")) {
      set_value(out, id, skill_property("Command action"), text_value(*action));
    }
    // The target collection is kept as plain text, not as a relation. The member name is camel
    // case, unlike the v1 column names used for skills.
    if (const std::string* target = text_member(command, "collectionId")) {
      set_value(out, id, skill_property("Command collection"), text_value(*target));
    }
    count_note(out, "slashCommandToSkill");
  }
}

}  // namespace tw::importer
