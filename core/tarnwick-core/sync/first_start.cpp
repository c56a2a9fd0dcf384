/*
 * Decides whether a device holds nothing beyond what its first start and onboarding wrote, and
 * empties it when that is so. Both public calls first ask whether the locked schema is attached
 * and build one set of SQL texts for that answer; the check turns them into count statements, and
 * the clearing runs the same check before its first DELETE. Rows are recognised by fixed ids or
 * through the log lines that onboarding left. Since picks are known through the log, those lines
 * must outlive the statements that select by them.
 */
#include "core/tarnwick-core/sync/first_start.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "core/tarnwick-core/catalogue/importer_ids.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync_lookups.h"

namespace tw::core::sync {
namespace {

// The rows a fresh install makes before the person does anything, beside the importer's seven.
constexpr std::string_view kSkillsCollection = "3ade0b75-1f7a-8e46-98b5-1b36dbcc5b6b";
constexpr std::string_view kMemoryCollection = "50a70870-0ab6-8b0b-b503-fbfcdbfb8c1a";
// The setting key a log line's command writes, as the join's selections read it.
constexpr std::string_view kSettingKeyColumn = "json_extract(op_json, '$.command.key')";
// An id left out here makes a fresh device look used, because the property count then rises above
// 0. The 17 Skills ids and 6 further ones give the 23 in the type, and that number has to change
// together with the list: a shorter list would still compile and fill up with empty ids.
constexpr std::array<std::string_view, 23> kFirstStartProperties = {
    // The Skills collection's properties.
    "6225b3ab-4769-8fcc-a1a1-8817df4b2a83", "0909453a-17c7-8f8d-8bdc-6433a9ccb601",
    "6b672220-9bb2-8745-85cd-2f5bf644084f", "05cd985f-e261-8475-87a2-49a346693ac7",
    "c92557b3-8de6-850f-9811-483685889e35", "78b60a50-dddb-8fd6-b5aa-2fe0c58fa38d",
    "f99d4d83-53f7-86df-b294-23dc2093c6a0", "6753e172-c1ef-8ab6-af2c-cffff8ea20b2",
    "828ecac1-954b-8f54-85d5-df80f9a76c1a", "786ac68b-6dfd-81e4-820f-19babaa127ae",
    "d0f65613-0590-8631-86c8-0d5c48d83fc3", "a8d10b91-f186-896f-b364-5887c443ef22",
    "5cd35507-2afc-8970-ac96-60600452442d", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d01",
    "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d02", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d03",
    "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d04",
    // Further built-in properties.
    "724f7e25-4e55-8329-8fb1-9eec61ade629", "4521334e-2fdb-8c37-8b64-e96adcc89987",
    "4d26b851-62ab-83e1-bbe5-337e51a46925", "bf29fc0d-fa2d-8def-ba44-9189ff734cf3",
    "8ab28e66-2f9d-8018-b468-f3e66ca3d913", "f648049d-c11c-8f4c-8cef-5a81c9e9adc1"};
// Skill, Procedure and Guideline.
constexpr std::array<std::string_view, 3> kFirstStartTags = {"1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d11",
                                                              "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d12",
                                                              "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d13"};
// A built-in entry whose values, members and documents are all the first start's.
constexpr std::string_view kFirstStartGuideEntry = "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d21";

// Fixed ids as a list of SQL texts in single quotes; they are constants, never data.
template <class Ids>
std::string quoted_id_list(const Ids& ids) {
  // The ids a and b come out as 'a','b', ready to stand inside IN (...). Nothing is escaped, so an
  // id must not contain a single quote.
  std::string out;
  for (std::string_view id : ids) {
    if (!out.empty()) out += ',';
    out += '\'';
    out += id;
    out += '\'';
  }
  return out;
}

// Every statement both checks need, built once for the files that are open.
struct FirstStartSql {
  bool locked = false;
  std::string builtin_collections;
  std::string builtin_properties;
  std::string builtin_tags;
  // This and look_property are bare ids without quotes, unlike the lists above; the statements
  // that use them add the quotes themselves.
  std::string overview_entry;
  std::string look_property;
  // The picked_ texts are built without a connection, so they are SQL still to be run and not ids
  // already read. Each statement that embeds one works it out against the log and tables as they
  // are at that moment.
  std::string picked_collections;
  std::string picked_entries;
  std::string picked_properties;
  std::string picked_tags;
  std::string onboarding_with_picks;
};

// Runs nothing against the database; it just puts texts together, each later one nesting an
// earlier one. A picked collection leads to the properties inside it, and those lead to the tags
// attached to them, so picked_collections must be set before picked_properties, and that before
// picked_tags.
FirstStartSql first_start_sql(bool locked) {
  const ImporterBuiltinIds& builtin = importer_builtin_ids();
  FirstStartSql sql;
  sql.locked = locked;
  sql.builtin_collections = quoted_id_list(std::array<std::string_view, 4>{
      builtin.notes_collection, builtin.dashboards_collection, kSkillsCollection, kMemoryCollection});
  // The importer's 4 property ids and the 23 above make 27 in one list, so a property is tested
  // against a single NOT IN.
  std::vector<std::string_view> properties{builtin.notes_document, builtin.notes_children, builtin.dashboards_grid,
                                           builtin.dashboards_look};
  properties.insert(properties.end(), kFirstStartProperties.begin(), kFirstStartProperties.end());
  sql.builtin_properties = quoted_id_list(properties);
  sql.builtin_tags = quoted_id_list(kFirstStartTags);
  sql.overview_entry = builtin.dashboards_overview;
  sql.look_property = builtin.dashboards_look;
  sql.picked_collections = person_onboarding_union_sql(locked, "collection_id");
  sql.picked_entries = person_onboarding_union_sql(locked, "entry_id");
  // Properties are exempt by the collection they sit in, whoever made them. One added later to a
  // picked collection passes this count and is caught by its log line instead.
  sql.picked_properties = fmt::format("SELECT id FROM main.property WHERE collection_id IN ({})", sql.picked_collections);
  sql.picked_tags = fmt::format("SELECT tag_id FROM main.property_tag WHERE property_id IN ({})", sql.picked_properties);
  sql.onboarding_with_picks = onboarding_lines_condition(true);
  return sql;
}

// The schemas whose entries, values and log lines count: main, and locked when attached.
std::vector<std::string_view> entry_schemas(const FirstStartSql& sql) {
  // The locked schema may be named only while it is attached, since a statement on an unknown
  // schema fails to prepare.
  if (sql.locked) return {"main", "locked"};
  return {"main"};
}

// The first count above 0, in the order given, tells the device holds data of its own.
std::vector<std::string> own_data_counts(const FirstStartSql& sql) {
  std::vector<std::string> out;
  // A row counts as the person's own when its id is in neither the built-in list nor the picked
  // selection. The property and tag counts below follow the same pattern.
  out.push_back(fmt::format("SELECT count(*) FROM main.collection WHERE id NOT IN ({}) AND id NOT IN ({})",
                            sql.builtin_collections, sql.picked_collections));
  out.push_back(fmt::format("SELECT count(*) FROM main.property WHERE id NOT IN ({}) AND id NOT IN ({})",
                            sql.builtin_properties, sql.picked_properties));
  out.push_back(fmt::format("SELECT count(*) FROM main.tag WHERE id NOT IN ({}) AND id NOT IN ({})", sql.builtin_tags,
                            sql.picked_tags));
  // A link needs both ends known: a built-in property joined to the person's own tag counts, and
  // so does a known tag on an unknown property.
  out.push_back(fmt::format(
      "SELECT count(*) FROM main.property_tag WHERE (property_id NOT IN ({}) AND property_id NOT IN ({}))\n"
      "               OR (tag_id NOT IN ({}) AND tag_id NOT IN ({}))",
      sql.builtin_properties, sql.picked_properties, sql.builtin_tags, sql.picked_tags));
  out.push_back("SELECT count(*) FROM main.global_collection");
  for (std::string_view schema : entry_schemas(sql)) {
    out.push_back(fmt::format("SELECT count(*) FROM {}.entry WHERE id NOT IN ('{}', '{}') AND id NOT IN ({})", schema,
                              sql.overview_entry, kFirstStartGuideEntry, sql.picked_entries));
    // The overview entry is exempt for its look value alone, while the guide entry is exempt for
    // any property. An overview value on the grid property therefore gives a count of 1.
    out.push_back(fmt::format(
        "SELECT count(*) FROM {}.value WHERE NOT (entry_id = '{}' AND property_id = '{}') AND entry_id <> '{}' AND "
        "entry_id NOT IN ({})",
        schema, sql.overview_entry, sql.look_property, kFirstStartGuideEntry, sql.picked_entries));
    for (std::string_view table : {"value_member", "document"}) {
      // The overview has no exemption in these two tables, so a document attached to it counts as
      // own data.
      out.push_back(fmt::format("SELECT count(*) FROM {}.{} WHERE entry_id <> '{}' AND entry_id NOT IN ({})", schema,
                                table, kFirstStartGuideEntry, sql.picked_entries));
    }
    for (std::string_view table : {"attachment", "chat", "chat_message"}) {
      out.push_back(fmt::format("SELECT count(*) FROM {}.{}", schema, table));
    }
    // Catches edits that leave no foreign row behind, such as a new title on a built-in entry. A
    // setting change that names no entry or collection is let through. COALESCE turns a missing op
    // into '', which is not in the list, so such a line counts; a NULL would drop it silently. The
    // condition after NOT has to hold together as one term, or the AND would split it.
    out.push_back(fmt::format(
        "SELECT count(*) FROM {}.log WHERE NOT {} AND (entry_id IS NOT NULL OR collection_id IS NOT NULL\n"
        "               OR COALESCE(json_extract(op_json, '$.command.op'), '') NOT IN ('setSetting', "
        "'patchSetting'))",
        schema, sql.onboarding_with_picks));
  }
  return out;
}

// One-off statements: prepared fresh rather than kept in the statement cache.
Result<int64_t> count_of(Connection& conn, std::string_view statement) {
  auto st = prepare_sql(conn, statement);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  // A count(*) without GROUP BY gives exactly one row, so no matches read as 0 and not as a
  // missing row.
  return mapped(query_row(*st, {}, column<int64_t>(0)));
}

// Gives the number of rows the statement removed. The caller decides whether that enters its
// total; vectors, the vector queue and log lines are left out.
Result<int64_t> rows_removed_by(Connection& conn, std::string_view statement) {
  auto st = prepare_sql(conn, statement);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  return mapped(run_prepared_statement(*st));
}

// Stops at the first count above 0, so later statements run only while nothing has been found. A
// failing statement is passed on as an error and never taken for a yes or a no.
Result<bool> holds_only_first_start(Connection& conn, const FirstStartSql& sql) {
  for (const std::string& statement : own_data_counts(sql)) {
    auto n = count_of(conn, statement);
    if (!n) return fail(std::move(n.error()));
    if (*n > 0) return false;
  }
  // An empty database gets through all the counts with 0, so zeros alone prove nothing. At least
  // one line of this exact origin in the main log must show that the first start ran here.
  auto first_start = count_of(conn, "SELECT count(*) FROM main.log WHERE origin = 'first-start'");
  if (!first_start) return fail(std::move(first_start.error()));
  return *first_start > 0;
}

// The setting keys onboarding lines wrote, without the person's picks: the first start's and the
// AI setup's, which stay.
std::string keys_without_picks_sql(bool locked) {
  const std::string condition = onboarding_lines_condition(false);
  std::string out;
  for (std::string_view schema : locked ? std::vector<std::string_view>{"main", "locked"}
                                        : std::vector<std::string_view>{"main"}) {
    // UNION also drops duplicates, so a key written in both schemas appears once.
    if (!out.empty()) out += " UNION ";
    // The key filter matters because the result stands behind NOT IN. One line without a key, such
    // as a createCollection, would put a NULL in the set, the test would then be true for no row,
    // and no setting would be removed.
    out += fmt::format(
        "SELECT json_extract(op_json, '$.command.key') FROM {}.log WHERE {} AND json_extract(op_json, "
        "'$.command.key') IS NOT NULL",
        schema, condition);
  }
  return out;
}

}  // namespace

Result<bool> holds_only_first_start_data(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  return holds_only_first_start(conn, first_start_sql(*locked));
}

Result<int64_t> clear_first_start_data(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  const FirstStartSql sql = first_start_sql(*locked);
  // The check runs on the same connection and SQL texts as the deletes, ahead of all of them. The
  // deletes from the entry and collection tables carry no WHERE, so this answer is all that stands
  // between them and the person's data.
  auto only = holds_only_first_start(conn, sql);
  if (!only) return fail(std::move(only.error()));
  if (!*only) {
    return fail(EngineError::make(ErrorCode::Refused, std::string(kOwnDataMessage), std::string(kOwnDataFix)));
  }

  // Settings go first because their selection reads the log lines that the loop below deletes. If
  // picks wrote "sidebar" and "theme" and the first start also wrote "theme", then "sidebar" goes
  // and adds 1 here, while "theme" stays.
  int64_t removed = 0;
  auto count_removed = [&](std::string_view statement) -> Result<void> {
    auto n = rows_removed_by(conn, statement);
    if (!n) return fail(std::move(n.error()));
    removed += *n;
    return {};
  };
  // Settings the picks wrote go; those the first start or the AI setup wrote stay, even when a
  // pick wrote them too.
  if (auto r = count_removed(fmt::format("DELETE FROM main.setting WHERE key IN ({}) AND key NOT IN ({})",
                                         onboarding_lines_union_sql(*locked, kSettingKeyColumn, true),
                                         keys_without_picks_sql(*locked)));
      !r) {
    return fail(std::move(r.error()));
  }
  for (std::string_view schema : entry_schemas(sql)) {
    // Rows that point at an entry go before the entry itself.
    for (std::string_view table : {"value_member", "value", "document", "entry", "search_fts"}) {
      if (auto r = count_removed(fmt::format("DELETE FROM {}.{}", schema, table)); !r) return fail(std::move(r.error()));
    }
    // Stored vectors are rebuilt from the entries; a vector store that is not there holds none.
    (void)rows_removed_by(conn, fmt::format("DELETE FROM {}.vec_item", schema == "main" ? "vec" : "locked"));
    // Log lines outside the condition stay, for instance a setting the person changed later. This
    // call goes around count_removed, so the lines do not enter the total.
    if (auto r = rows_removed_by(conn, fmt::format("DELETE FROM {}.log WHERE {}", schema, sql.onboarding_with_picks));
        !r) {
      return fail(std::move(r.error()));
    }
  }
  (void)rows_removed_by(conn, "DELETE FROM main.vec_queue");
  // Links go before the properties and tags they join, and collections last, after the properties
  // that name them. These tables are cleared in main alone, as the counts above also look for them
  // there.
  for (std::string_view table : {"property_tag", "property", "tag", "collection"}) {
    if (auto r = count_removed(fmt::format("DELETE FROM main.{}", table)); !r) return fail(std::move(r.error()));
  }
  return removed;
}

}  // namespace tw::core::sync
