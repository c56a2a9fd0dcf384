// v1 agents as entries of Agents. agent_index maps every normalised key an agent can be named
// by (its key, its slug, its row id) to its entry, the first agent to claim a key keeping it,
// so personal instructions, persona versions and chats written against any of them find it.
#include "core/importer/convert/agents.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/importer/convert/command_builders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {

namespace {

constexpr std::string_view kAgents = "agents";
constexpr std::string_view kPersonalities = "user_agent_personalities";
constexpr std::string_view kPersonaVersions = "persona_versions";
constexpr int64_t kMsPerDay = 86400000;

// The id follows from the name alone, so the name must be spelled as in the property list of
// convert_agents, or the value goes to an id that the list does not define.
std::string agents_property(std::string_view name) {
  std::string key = "agents/";
  key.append(name);
  return import_row_id("property", key);
}

// A missing member gives the same empty text as an empty one, so rows without a key are treated as
// sharing the key "".
std::string agent_text_or_empty(const json::Value& doc, std::string_view key) {
  const std::string* s = text_member(doc, key);
  return s != nullptr ? *s : std::string();
}

// "Persona " and the UTC day; a time the date writer cannot write leaves the day out.
std::string persona_title(int64_t ms) {
  std::string title = "Persona ";
  // Rounds down, not towards zero, so times before 1970 get the right day: -1 ms is day -1,
  // 1969-12-31. 2024-03-05T23:30Z is 1709681400000 ms, day 19787, and gives "Persona 2024-03-05".
  const pure::CivilDate day = pure::civil_from_days(pure::floor_div(ms, kMsPerDay));
  if (ms >= pure::kMinInstantMs && ms <= pure::kMaxInstantMs && day.year >= -9999 && day.year <= 9999) {
    title += pure::date_text(day);
  }
  return title;
}

// An Agents entry made for a key no agent had, with its Key value.
void make_key_entry(ConversionOutputs& out, core::CreateEntry record, const std::string& raw_key) {
  // Copied first, because the record is moved away on the next line and the id is still needed
  // twice.
  const std::string id = record.id;
  out.entries.push_back(std::move(record));
  set_value(out, id, agents_property("Key"), text_value(raw_key));
  // The Key value keeps the spelling of the source while the index holds the normalised form.
  // Later rows that name the key differently but normalise alike then find this entry.
  out.agent_index.emplace(normalise_agent_key(raw_key), id);
}

}  // namespace

// Runs three passes whose order matters. Agents claim their keys first; personal instructions then
// fold into those entries or make new ones; persona versions come last, so they can also attach to
// an entry that only a personal instruction made.
void convert_agents(const ConversionInputs& in, ConversionOutputs& out) {
  const auto& agents = v1_table(in, kAgents);
  const auto& personalities = v1_table(in, kPersonalities);
  const auto& personas = v1_table(in, kPersonaVersions);
  // Without any source rows no collection is made, which agent_entry_for_key later detects and
  // answers with an empty id.
  if (agents.empty() && personalities.empty() && personas.empty()) return;

  const std::string collection =
      create_builtin_collection(out, "agents", "Agents", "\U0001F916", "agent", "agents", true);
  // The table below points at these two configs, so they have to live until the loop over it is
  // done.
  core::PropertyConfig colour;
  colour.format = core::Format::Color;
  core::PropertyConfig picture;
  picture.accept = "image";
  struct Made {
    std::string_view name;
    core::PropertyKind kind;
    const core::PropertyConfig* config;
  };
  const Made made[] = {
      {"Key", core::PropertyKind::Text, nullptr},
      {"Slug", core::PropertyKind::Text, nullptr},
      {"Avatar", core::PropertyKind::Text, nullptr},
      {"Accent colour", core::PropertyKind::Text, &colour},
      {"Instructions", core::PropertyKind::Document, nullptr},
      {"Original instructions", core::PropertyKind::Document, nullptr},
      {"First message", core::PropertyKind::Text, nullptr},
      {"Built in", core::PropertyKind::Checkbox, nullptr},
      {"Default", core::PropertyKind::Checkbox, nullptr},
      {"Catalog key", core::PropertyKind::Text, nullptr},
      {"Background", core::PropertyKind::Text, nullptr},
      {"Background picture", core::PropertyKind::Media, &picture},
      {"Persona", core::PropertyKind::Document, nullptr},
      {"Active", core::PropertyKind::Checkbox, nullptr},
      {"Persona source", core::PropertyKind::Text, nullptr},
      {"Model", core::PropertyKind::Text, nullptr},
      {"Effort", core::PropertyKind::Text, nullptr},
  };
  // Positions follow the order of the table: Key is 0, Effort is 16. Moving a line there moves the
  // property.
  int64_t position = 0;
  for (const Made& m : made) {
    define_collection_property(out, collection, "agents", m.name, m.kind, position++,
                               m.config != nullptr ? std::optional<core::PropertyConfig>(*m.config) : std::nullopt);
  }

  // Entry id -> instructions; ordered so the documents come out by entry id.
  std::map<std::string, std::string> instructions;

  for (const V1Row& row : agents) {
    const json::Value& doc = row.doc;
    core::CreateEntry record = new_entry_record(row.id, collection);
    // An empty display name counts as missing, so the agent key becomes the title; with neither,
    // the title is empty.
    if (const std::string* name = non_empty_text_member(doc, "display_name")) {
      record.title = *name;
    } else {
      record.title = agent_text_or_empty(doc, "agent_key");
    }
    record.date = created_entry_date(in, doc);
    // A sort_order that is no number leaves the order key unset instead of sorting the agent as 0.
    if (auto order = v1_whole_number(doc.find("sort_order"))) record.order_key = property_order_key(*order);
    record.created_at = time_column_ms(doc, "created_at");
    record.updated_at = time_column_ms(doc, "updated_at");
    // Only a row with a readable deletion time is marked deleted; the time from the options, when
    // given, replaces the row's own.
    if (auto deleted = time_column_ms(doc, "deleted_at"))
      record.deleted_at = in.options.deletion_time.value_or(*deleted);
    // The record is gone after this line; what follows refers to the entry by row.id.
    out.entries.push_back(std::move(record));

    // emplace leaves an existing key alone. If two agents both have the slug "trips", the earlier
    // row keeps it and the later one is found by its other keys.
    for (std::string_view column : {"agent_key", "slug"}) {
      if (const std::string* key = text_member(doc, column)) out.agent_index.emplace(normalise_agent_key(*key), row.id);
    }
    out.agent_index.emplace(normalise_agent_key(row.id), row.id);

    // Plain text columns and the property each one fills. Empty or missing texts make no value.
    for (auto [column, name] : {std::pair<std::string_view, std::string_view>{"agent_key", "Key"},
                                {"slug", "Slug"},
                                {"avatar", "Avatar"},
                                {"accent_color", "Accent colour"},
                                {"seed_message", "First message"},
                                {"source_catalog_key", "Catalog key"},
                                {"default_background_preset_key", "Background"}}) {
      if (const std::string* v = non_empty_text_member(doc, column)) {
        set_value(out, row.id, agents_property(name), text_value(*v));
      }
    }
    // Only a real JSON boolean is taken, and false is stored as well as true.
    if (const json::Value* b = doc.find("is_builtin"); b != nullptr && b->is_bool()) {
      set_value(out, row.id, agents_property("Built in"), flag_value(b->as_bool()));
    }
    // The picture is linked as a file member by its attachment id, not stored as text.
    if (const std::string* picture_id = non_empty_text_member(doc, "default_background_attachment_id")) {
      add_member(out, row.id, agents_property("Background picture"), core::MemberKind::File, *picture_id, std::nullopt);
    }
    // Held back instead of written now, because a personal instruction in the next pass may
    // replace it.
    if (const std::string* prompt = non_empty_text_member(doc, "system_prompt")) instructions[row.id] = *prompt;
    record_row_fate(out, kAgents, row.id, RowFate::converted("agent → an entry in Agents (decision 74)"));
  }

  // Order keys of agents made in this pass start at position 1000, after agents whose sort_order
  // is smaller.
  int64_t counter = 1000;
  for (const V1Row& row : personalities) {
    const json::Value& doc = row.doc;
    const std::string raw_key = agent_text_or_empty(doc, "agent_key");
    std::string target;
    // Any indexed name will do: agent key, slug or row id. A row without a key looks up "", so the
    // first such row makes an entry and the next one folds into it.
    if (auto found = out.agent_index.find(normalise_agent_key(raw_key)); found != out.agent_index.end()) {
      target = found->second;
    } else {
      core::CreateEntry record = new_entry_record(row.id, collection);
      record.title = raw_key;
      record.date = created_entry_date(in, doc);
      record.order_key = property_order_key(counter++);
      record.created_at = time_column_ms(doc, "created_at");
      record.updated_at = time_column_ms(doc, "updated_at");
      target = row.id;
      make_key_entry(out, std::move(record), raw_key);
    }
    if (const std::string* prompt = non_empty_text_member(doc, "system_prompt")) {
      // An entry without instructions simply takes this prompt. With "A" from the agent and "B"
      // here, "A" goes to Original instructions and "B" becomes the text to write; if both are
      // equal, no original is kept.
      auto [it, inserted] = instructions.try_emplace(target, *prompt);
      if (!inserted && it->second != *prompt) {
        set_document(out, target, agents_property("Original instructions"), it->second);
        it->second = *prompt;
      }
    }
    // Only true is written: a false or missing flag leaves Default without a value.
    if (const json::Value* d = doc.find("is_default"); d != nullptr && d->is_bool() && d->as_bool()) {
      set_value(out, target, agents_property("Default"), flag_value(true));
    }
    record_row_fate(out, kPersonalities, row.id,
                    RowFate::converted("personal instructions → the agent entry's Instructions"));
  }

  const std::string instructions_property = agents_property("Instructions");
  // Has to wait until all personal instructions are folded in; each entry then gets one
  // Instructions document. The texts are moved out, so the map is of no use afterwards.
  for (auto& [entry, text] : instructions) set_document(out, entry, instructions_property, std::move(text));

  for (const V1Row& row : personas) {
    const json::Value& doc = row.doc;
    const std::string raw_key = agent_text_or_empty(doc, "agent_key");
    std::string agent;
    if (auto found = out.agent_index.find(normalise_agent_key(raw_key)); found != out.agent_index.end()) {
      agent = found->second;
    } else {
      // The id is derived from the key as written, so it is the same on each run and can be
      // recomputed from the key.
      agent = import_row_id("agent", raw_key);
      // The index maps keys to ids, so finding an id means scanning the values. An entry that
      // already has this id is used instead of being created twice.
      const bool known = std::any_of(out.agent_index.begin(), out.agent_index.end(),
                                     [&](const auto& pair) { return pair.second == agent; });
      if (!known) {
        core::CreateEntry record = new_entry_record(agent, collection);
        record.title = raw_key;
        record.date = created_entry_date(in, doc);
        make_key_entry(out, std::move(record), raw_key);
      }
    }
    // Stays optional: title and date fall back to 0, giving "Persona 1970-01-01", while created_at
    // remains unset to show that the time is unknown.
    const std::optional<int64_t> created = time_column_ms(doc, "created_at");
    core::CreateEntry persona = new_entry_record(row.id, collection);
    // The parent was either found in the index or queued above, so its create command comes before
    // this one.
    persona.parent_id = agent;
    persona.title = persona_title(created.value_or(0));
    persona.date = core::EntryDate{created.value_or(0), std::nullopt, in.import_time_zone, false};
    persona.created_at = created;
    out.entries.push_back(std::move(persona));
    if (const std::string* body = non_empty_text_member(doc, "body")) {
      set_document(out, row.id, agents_property("Persona"), *body);
    }
    // A text such as "true" is no boolean and leaves Active without a value.
    if (const json::Value* a = doc.find("active"); a != nullptr && a->is_bool()) {
      set_value(out, row.id, agents_property("Active"), flag_value(a->as_bool()));
    }
    if (const std::string* source = non_empty_text_member(doc, "source")) {
      set_value(out, row.id, agents_property("Persona source"), text_value(*source));
    }
    record_row_fate(out, kPersonaVersions, row.id, RowFate::converted("persona version → a child entry of its agent"));
  }
}

// Needs convert_agents to have run on the same outputs, since it relies on the index and the
// collection command left there. A known key returns at once and changes nothing.
std::string agent_entry_for_key(const ConversionInputs& in, ConversionOutputs& out, std::string_view raw_key) {
  const std::string normalised = normalise_agent_key(raw_key);
  if (auto found = out.agent_index.find(normalised); found != out.agent_index.end()) return found->second;
  const std::string collection = import_row_id("collection", "agents");
  const auto& collections = out.slot(Slot::Collections);
  // Looks through the queued commands for the collection, because convert_agents makes it only
  // when there was something to convert.
  const bool have_agents = std::any_of(collections.begin(), collections.end(), [&](const core::Command& c) {
    const auto* create = std::get_if<core::CreateCollection>(&c);
    return create != nullptr && create->id == collection;
  });
  if (!have_agents) {
    count_note(out, "chatWithUnknownAgentNoAgentsCollection");
    return {};
  }
  core::CreateEntry record = new_entry_record(import_row_id("agent", raw_key), collection);
  record.title = std::string(raw_key);
  // Only a key is at hand, no row to take a time from, so the date is time 0.
  record.date = core::EntryDate{0, std::nullopt, in.import_time_zone, false};
  const std::string id = record.id;
  // Also indexes the key, so the next chat with it returns at the lookup above and the note below
  // counts placeholders, not chats.
  make_key_entry(out, std::move(record), std::string(raw_key));
  count_note(out, "placeholderAgentForUnknownKey");
  return id;
}

}  // namespace tw::importer
