/*
 * Finds the entry that a key, slug or entry id refers to among the entries of the agents
 * collection. The collection is located first, then its deciding properties, and each live entry
 * is then judged on whether it is an agent and under which keys it answers. Stored and asked keys
 * are brought to the same form before they are compared. A storage error ends the search at once,
 * while finding nothing is a success with an empty result.
 */
#include "core/tarnwick-core/automations/agents.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core::automations {
namespace {

// Only A to Z are folded; other bytes must match exactly. Passing both ends to std::equal makes
// texts of different length unequal instead of reading past the shorter one.
bool same_ascii_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool trimmed_name_is(std::string_view name, std::string_view wanted) {
  return same_ascii_letters(schema::trim_unicode_space(name), wanted);
}

// The live property with the fixed id, else the first whose name is exactly `name`.
const PropertyRow* known_property(const std::vector<PropertyRow>& live, std::string_view fixed_id,
                                  std::string_view name) {
  // The id is searched through the whole list before names are tried, so a property that merely
  // has the name cannot win over the one with the fixed id. The returned pointer leads into
  // `live`.
  auto by_id = std::find_if(live.begin(), live.end(), [&](const PropertyRow& p) { return p.id == fixed_id; });
  if (by_id != live.end()) return &*by_id;
  auto by_name = std::find_if(live.begin(), live.end(), [&](const PropertyRow& p) { return p.name == name; });
  return by_name != live.end() ? &*by_name : nullptr;
}

// The properties of the agents collection that decide which entries are agents.
struct AgentProperties {
  // A null pointer means that the collection lacks the property, and the readers below take that
  // as no value. The pointers lead into the vector given to agent_properties, which must stay
  // alive and unchanged while they are used.
  const PropertyRow* key = nullptr;
  const PropertyRow* slug = nullptr;
  const PropertyRow* persona = nullptr;
  const PropertyRow* active = nullptr;
  const PropertyRow* persona_source = nullptr;
  const PropertyRow* first_message = nullptr;
  const PropertyRow* instructions = nullptr;
};

AgentProperties agent_properties(const std::vector<PropertyRow>& live) {
  return AgentProperties{
      .key = known_property(live, kAgentKeyPropertyId, "Key"),
      .slug = known_property(live, kAgentSlugPropertyId, "Slug"),
      .persona = known_property(live, kAgentPersonaPropertyId, "Persona"),
      .active = known_property(live, kAgentActivePropertyId, "Active"),
      .persona_source = known_property(live, kAgentPersonaSourcePropertyId, "Persona source"),
      .first_message = known_property(live, kAgentFirstMessagePropertyId, "First message"),
      .instructions = known_property(live, kAgentInstructionsPropertyId, "Instructions"),
  };
}

// The value row's text when it is not empty; none without the property or the text.
Result<std::optional<std::string>> agent_text(Connection& conn, std::string_view entry_id, const PropertyRow* property) {
  if (property == nullptr) return std::optional<std::string>();
  auto value = read_value_row(conn, entry_id, property->id);
  if (!value) return fail(std::move(value.error()));
  // A missing row, a row without text and an empty text all count as none, so callers need only
  // one check. A text of blanks still counts as a value.
  if (!*value || !(*value)->text || (*value)->text->empty()) return std::optional<std::string>();
  return std::move((*value)->text);
}

Result<bool> has_document(Connection& conn, std::string_view entry_id, const PropertyRow* property) {
  if (property == nullptr) return false;
  auto doc = read_document_row(conn, entry_id, property->id);
  if (!doc) return fail(std::move(doc.error()));
  // Only the row's existence counts, so a document with empty text is a document too.
  return doc->has_value();
}

// A value row for the property, or failing that a document row.
Result<bool> has_agent_value(Connection& conn, std::string_view entry_id, const PropertyRow* property) {
  if (property == nullptr) return false;
  auto value = read_value_row(conn, entry_id, property->id);
  if (!value) return fail(std::move(value.error()));
  // The row alone is enough, whatever it holds; a cleared value that still has its row also
  // counts.
  if (*value) return true;
  return has_document(conn, entry_id, property);
}

// The entry's main key, or none when it is no agent.
Result<std::optional<std::string>> main_agent_key(Connection& conn, const EntryRow& entry, const AgentProperties& props,
                                                  const std::set<std::string_view>& entry_ids,
                                                  const std::optional<std::string>& slug) {
  // With a Key the entry is an agent unless it looks like a plain row. Title "Coach" with Key
  // "Coach" and no slug needs an instructions document or a first message to count; with Key
  // "coach" it counts at once, since the comparison is exact.
  auto key = agent_text(conn, entry.id, props.key);
  if (!key) return fail(std::move(key.error()));
  if (*key) {
    // An entry that only repeats its title as its Key, with nothing else of an agent, is a plain
    // row of the collection.
    if (slug || entry.title != **key) return std::move(*key);
    auto instructions = has_document(conn, entry.id, props.instructions);
    if (!instructions) return fail(std::move(instructions.error()));
    if (*instructions) return std::move(*key);
    auto first = agent_text(conn, entry.id, props.first_message);
    if (!first) return fail(std::move(first.error()));
    if (*first) return std::move(*key);
    return std::optional<std::string>();
  }
  // From here on the entry has no Key. One nested under a live entry of this collection is no
  // agent; a parent that is not among those entries does not rule it out.
  if (entry.parent_id && entry_ids.contains(*entry.parent_id)) return std::optional<std::string>();
  // Without a Key, any of these markers rules the entry out rather than in. Properties the
  // collection lacks are null here and has_agent_value answers false for them.
  for (const PropertyRow* marker : {props.persona, props.active, props.persona_source}) {
    auto has = has_agent_value(conn, entry.id, marker);
    if (!has) return fail(std::move(has.error()));
    if (*has) return std::optional<std::string>();
  }
  // The key is made from the entry id: hyphens are dropped and the first 12 characters kept, so
  // "1234abcd-5678-90ef" gives "agent_1234abcd5678". A shorter id is used whole.
  std::string compact;
  for (char c : entry.id) {
    if (c != '-') compact += c;
  }
  return std::optional<std::string>("agent_" + compact.substr(0, 12));
}

}  // namespace

// Gives the form in which keys are compared: " Daily-Coach " becomes "daily_coach". Spaces inside
// the text remain, so "daily coach" is a different key.
std::string agent_key_form(std::string_view text) {
  std::string form = pure::lower_text(schema::trim_unicode_space(text));
  std::replace(form.begin(), form.end(), '-', '_');
  return form;
}

Result<std::optional<CollectionRow>> agents_collection(Connection& conn) {
  auto fixed = read_collection_row(conn, kAgentsCollectionId);
  if (!fixed) return fail(std::move(fixed.error()));
  // A deleted collection with the fixed id is passed over, and the search by name below takes its
  // place.
  if (*fixed && !(*fixed)->deleted_at) return std::move(*fixed);
  static const std::string sql =
      fmt::format("SELECT {} FROM collection WHERE deleted_at IS NULL ORDER BY order_key", kCollectionColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  // All live collections are read because the name test, with its trimming and case folding, is
  // done here and not in SQL. The first match by order_key wins.
  auto rows = mapped(query_rows(*st, {}, map_collection_row));
  if (!rows) return fail(std::move(rows.error()));
  for (CollectionRow& row : *rows) {
    if (trimmed_name_is(row.name, "agents")) return std::optional<CollectionRow>(std::move(row));
  }
  return std::optional<CollectionRow>();
}

Result<std::optional<Agent>> find_agent(Connection& conn, std::string_view key) {
  auto collection = agents_collection(conn);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return std::optional<Agent>();
  auto properties = list_collection_properties(conn, (*collection)->id);
  if (!properties) return fail(std::move(properties.error()));
  // Points into `properties`, which therefore has to stay untouched until the loop below is done.
  const AgentProperties props = agent_properties(*properties);

  static const std::string sql =
      fmt::format("SELECT {} FROM entry WHERE collection_id = ?1 AND deleted_at IS NULL", kEntryColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto entries = mapped(query_rows(*st, {(*collection)->id}, map_entry_row));
  if (!entries) return fail(std::move(entries.error()));
  // Holds views of the ids inside `entries`, so that vector must not change while the set is in
  // use. It is filled completely before the loop because a parent may come after its child.
  std::set<std::string_view> entry_ids;
  for (const EntryRow& e : *entries) entry_ids.insert(e.id);

  // The id is only trimmed and must match in exact case, while keys are compared in their folded
  // form.
  const std::string_view asked_id = schema::trim_unicode_space(key);
  const std::string asked_form = agent_key_form(key);
  for (const EntryRow& entry : *entries) {
    // Read once and used twice: it helps main_agent_key judge an entry that repeats its title, and
    // it becomes the agent's second key.
    auto slug = agent_text(conn, entry.id, props.slug);
    if (!slug) return fail(std::move(slug.error()));
    auto main = main_agent_key(conn, entry, props, entry_ids, *slug);
    if (!main) return fail(std::move(main.error()));
    // This comes before the id comparison, so asking by the id of an entry that is no agent finds
    // nothing.
    if (!*main) continue;
    // The main key comes first in the list, and the slug, when there is one, follows it.
    Agent agent{entry.id, {agent_key_form(**main)}};
    if (*slug) agent.keys.push_back(agent_key_form(**slug));
    if (entry.id == asked_id || std::find(agent.keys.begin(), agent.keys.end(), asked_form) != agent.keys.end()) {
      return std::optional<Agent>(std::move(agent));
    }
  }
  return std::optional<Agent>();
}

// The id is passed on as given, without the trimming and key matching of find_agent, so a caller
// that holds only a key has to look up the entry first.
Result<std::optional<AgentModel>> agent_model(Connection& conn, std::string_view entry_id) {
  // The engine's services find the agents collection through agents_collection above.
  return agent_model_of(conn, default_write_services(), entry_id);
}

}  // namespace tw::core::automations
