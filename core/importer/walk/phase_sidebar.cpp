// What has no table of its own in the current model but still matters to the person: the
// sidebar, the themes, and copies of v1 tables the current system cannot use yet. The copies are
// plain settings that AI and the visible folder can read, so credentials never go into them.
#include <string>
#include <utility>

#include "core/importer/convert/presets_views.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {

namespace {

// Pairs a v1 table with the settings key its copy is written under. A table added to the list
// below gets the copy, the dropped credentials and the row fates without further code.
struct KeptTable {
  std::string_view table;
  std::string_view key;
};
constexpr KeptTable kKeptTables[] = {
    {"ai_turns", "Import/aiTurns"},
    {"ai_actions", "Import/aiActions"},
    {"notifications", "Import/notifications"},
    {"calendar_placements", "Import/calendarPlacements"},
    {"chat_placements", "Import/chatPlacements"},
    {"provider_connections", "Import/providerConnections"},
    {"sync_stream_mappings", "Import/syncStreamMappings"},
    {"user_metadata", "Import/userMetadata"},
};

// Only `text` is folded, so `lower_needle` must already be lower case; a capital in it would never
// match. Bytes outside A to Z are compared as they are.
bool contains_ascii_folded(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.size() > text.size()) return false;
  for (size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < lower_needle.size() && same; ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == lower_needle[k];
    }
    if (same) return true;
  }
  return false;
}

// A copy without credential members at any depth; `dropped` counts them. A number, true/false or
// null under such a name is a count or a flag ("input_tokens": 12, "has_password": true), never a
// credential, and stays.
json::Value without_secrets(const json::Value& value, uint64_t& dropped) {
  // Lists keep their length and order, because an element has no key of its own to judge; only
  // objects inside it can lose members.
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& item : value.as_array()) out.push_back(without_secrets(item, dropped));
    return json::Value(std::move(out));
  }
  if (!value.is_object()) return value;
  json::Object out;
  for (const auto& [key, member] : value.as_object()) {
    // The member goes with everything below it and counts once: "tokens": {"access": "a"} adds 1
    // to `dropped`, however much the object holds.
    if (is_secret_key(key) && (member.is_string() || member.is_object() || member.is_array())) {
      ++dropped;
      continue;
    }
    out.emplace_back(key, without_secrets(member, dropped));
  }
  return json::Value(std::move(out));
}

// The envelope shared by all the "Import/" copies written here: the rows, the v1 place they came
// from and a format version.
json::Value settings_record(std::string_view source, json::Array rows) {
  return json::Value(json::Object{{"rows", json::Value(std::move(rows))},
                                  {"source", json::Value(source)},
                                  {"version", json::Value(int64_t{1})}});
}

void set_setting(ConversionOutputs& out, std::string key, json::Value document) {
  out.slot(Slot::Settings).emplace_back(core::SetSetting{std::move(key), std::move(document)});
}

}  // namespace

bool is_secret_key(std::string_view key) {
  // A word may stand anywhere in the key, so "Refresh_TOKEN" and "passwordHint" both match. The
  // words must stay lower case for the folded comparison.
  for (std::string_view word : {"token", "secret", "password", "apikey", "api_key"}) {
    if (contains_ascii_folded(key, word)) return true;
  }
  return false;
}

void convert_sidebar_theme_and_copies(const ConversionInputs& in, ConversionOutputs& out,
                                      std::vector<FiledEntry> root_filed_entries) {
  json::Array favorites;
  for (const V1Row* row : created_order(v1_table(in, "favorites"))) {
    favorites.push_back(favorite_item(row->doc));
    record_row_fate(out, "favorites", row->id, RowFate::converted("Settings/sidebar favorites"));
  }
  // The list is taken by value, so it can be sorted here and its ids moved out below without
  // touching the caller's.
  sort_filed_entries(root_filed_entries);
  json::Array filed;
  for (FiledEntry& f : root_filed_entries) filed.emplace_back(std::move(f.entry_id));
  // With neither favourites nor filed entries no "sidebar" setting is written; with one of them,
  // the empty member is left out instead of written as an empty list.
  if (!favorites.empty() || !filed.empty()) {
    json::Object sidebar{{"version", json::Value(int64_t{1})}};
    if (!favorites.empty()) sidebar.emplace_back("favorites", json::Value(std::move(favorites)));
    if (!filed.empty()) sidebar.emplace_back("filed", json::Value(std::move(filed)));
    set_setting(out, "sidebar", json::Value(std::move(sidebar)));
  }

  const auto& theme_rows = v1_table(in, "user_themes");
  json::Array layers;
  for (json::Value& layer : theme_inputs(theme_rows)) layers.push_back(std::move(layer));
  for (const V1Row& row : theme_rows) record_row_fate(out, "user_themes", row.id, RowFate::converted("Settings/theme"));
  const auto& metadata = v1_table(in, "user_metadata");
  std::optional<json::Value> preferences;
  // Only the first metadata row supplies the preferences. The column may hold JSON as text:
  // "{\"mode\":\"dark\"}" arrives in the setting as an object.
  if (!metadata.empty()) preferences = json_column(metadata.front().doc, "theme_preferences");
  // Preferences alone are enough for a "theme" setting; "themes" is then written as an empty list.
  if (!layers.empty() || preferences) {
    json::Object theme{{"themes", json::Value(std::move(layers))}, {"version", json::Value(int64_t{2})}};
    if (preferences) theme.emplace_back("preferences", std::move(*preferences));
    set_setting(out, "theme", json::Value(std::move(theme)));
  }

  // One running total over all the kept tables, so the note below gives a single sum.
  uint64_t secrets = 0;
  for (const auto& [table, key] : kKeptTables) {
    const auto& rows = v1_table(in, table);
    if (rows.empty()) continue;
    json::Array kept;
    kept.reserve(rows.size());
    // The user id is taken out first and does not count among the dropped credentials.
    for (const V1Row& row : rows) kept.push_back(without_secrets(doc_without_user_id(row.doc), secrets));
    set_setting(out, std::string(key), settings_record(table, std::move(kept)));
    const std::string rule = "kept in Settings/" + std::string(key) + " (no v2 home yet)";
    // The "user_metadata" rows get this fate too, even when their preferences also went into
    // "theme".
    for (const V1Row& row : rows) record_row_fate(out, table, row.id, RowFate::converted(rule));
  }
  add_to_note(out, "secretMembersDroppedFromKeptCopies", secrets);

  // The value conversion fills this list, so this phase has to run after it or the texts set aside
  // would get no setting.
  if (!out.kept_document_copies.empty()) {
    json::Array copies(out.kept_document_copies.begin(), out.kept_document_copies.end());
    set_setting(out, "Import/documentTextCopies", settings_record("entry_values.text_value", std::move(copies)));
  }
}

}  // namespace tw::importer
