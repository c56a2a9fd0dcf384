/*
 * Answers, for a v1 table and field, whether the import keeps, converts or drops it, and with what
 * note. field_accounting goes from general to particular: rules that hold across tables come
 * first, then the table's own line in table_lines, read by from_line. What no rule covers comes
 * back as unaccounted instead of being guessed, so a gap in the lists can be seen. field_fate_text
 * turns the answer into report text. The order of the checks is part of the rules, because an
 * earlier one hides what a table's line says about the same field.
 */
#include "core/importer/source/field_accounting.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

namespace tw::importer {
namespace {

// Shared by the table lines and the general time rule, so both give the same note.
constexpr std::string_view kIsoTime = "ISO time → UTC ms";

// One decision of a table's line: the fields it names and what becomes of them. A rule with no
// fields applies to every field the line does not name otherwise.
struct FieldRule {
  // Table lines fill these members by position, so a change to their order would change the
  // meaning of the rules below.
  FieldFate::Kind kind;
  std::string_view note;
  // An initializer_list does not own its elements: a copied rule still points at the lists of the
  // table it came from.
  std::initializer_list<std::string_view> fields;
  // A rule with a prefix has an empty field list as well, so from_line must test the prefix before
  // it takes such a rule for the catch-all.
  std::string_view prefix = {};  // a rule for every field beginning with this text
};

// A table should have one line: field_accounting stops at the first match, and a second line for
// the same name would not be reached.
struct TableLine {
  std::string_view table;
  // Named and prefix rules are tried in this order. The catch-all is looked for afterwards, so its
  // place in the list does not matter.
  std::initializer_list<FieldRule> rules;
};

using K = FieldFate::Kind;

// Tables whose every other field is kept, times and banner_ fields included.
constexpr std::array<std::string_view, 8> kKeptWhole = {
    "ai_turns", "ai_actions", "notifications", "user_metadata", "chat_placements", "calendar_placements",
    "provider_connections", "sync_stream_mappings"};

// Tables whose created_at and updated_at carry nothing the current rows keep.
constexpr std::array<std::string_view, 8> kTimesWithoutOwnTimes = {
    "favorites", "entry_values", "chart_widgets", "entry_relations", "dashboard_items", "attachment_blobs",
    "entry_attachments", "collection_tag_assignments"};

// Built on the first accounting, which only an import makes: as a table of the file, its lists
// would be filled in at every start of every program that links the importer.
std::span<const TableLine> table_lines() {
  // A line that ends in a rule without fields, as for "agents" or "user_themes", also covers
  // fields added later, and those will not show up as unaccounted. A line without one, as for
  // "entries", leaves a new field unaccounted until it is named here. Fields called user_id, the
  // three time fields and names beginning with banner_ are settled before this table is read, so
  // naming them here has no effect. page_background does not begin with banner_, which is why it
  // has rules of its own.
  static const TableLine lines[] = {
      {"agents", {{K::Converted, "order key", {"sort_order"}}, {K::Kept, {}, {}}}},
      {"agent_skills", {{K::Dropped, "derived", {"stale", "usage_count"}}, {K::Kept, {}, {}}}},
      {"attachment_blobs",
       {{K::Kept, {}, {"id", "sha256", "byte_size", "mime_type"}},
        {K::Dropped, "v1 upload queue state",
         {"attempts", "entry_id", "intent_id", "last_error", "sync_status", "next_retry_at"}}}},
      {"attachments",
       {{K::Kept,
         {},
         {"id", "width", "height", "sha256", "byte_size", "mime_type", "description", "extracted_text",
          "original_filename"}},
        {K::Converted, "kept in Settings/Import/attachments", {}}}},
      {"automations",
       {{K::Kept, {}, {"id", "name", "timezone", "system_key", "trigger_kind", "collection_id"}},
        {K::Converted, "switched off; v1 state kept as enabledInV1", {"enabled"}},
        {K::Converted, "automation document, binding keys → property ids", {"document"}},
        {K::Dropped, "run state is derived in v2",
         {"last_run_at", "next_run_at", "active_run_id", "last_run_note", "last_run_status", "suspended_reason",
          "consecutive_failures"}}}},
      {"chart_widgets",
       {{K::Kept, {}, {"id", "title", "config"}},
        {K::Converted, "placement comes from dashboard items", {"dashboard_id"}}}},
      {"chat_messages",
       {{K::Kept, {}, {"id", "turn_id", "session_id"}},
        {K::Converted, "role", {"role"}},
        {K::Converted, "message parts", {"content"}},
        {K::Converted, "ref parts", {"metadata"}},
        {K::Converted, "meta.extra.aiActionId", {"ai_action_id"}}}},
      {"chat_sessions",
       {{K::Kept, {}, {"id", "title", "summary", "continued_from_session_id"}},
        {K::Converted, "agent entry id", {"agent_key"}},
        {K::Converted, kIsoTime, {"closed_at"}},
        {K::Converted, "incognito", {"remembers"}},
        {K::Dropped, "old chat segments and modes (decision 80)", {"origin", "boundary_kind"}},
        {K::Dropped, "v1 screen state", {"cleared_at"}},
        {K::Dropped, "placements become views (decision 72)", {"placement_id"}},
        {K::Dropped, "chat backgrounds are a page look in v2", {"background_preset_key", "background_attachment_id"}}}},
      {"collection_tag_assignments",
       {{K::Kept, {}, {"tag_id"}},
        {K::Converted, "collection tags list", {"collection_id"}},
        {K::Dropped, "join row: v2 keeps tag ids on the collection", {"id"}}}},
      {"collections",
       {{K::Kept, {}, {"id", "name", "emoji", "description"}},
        {K::Converted, "typed views, binding keys → property ids", {"views"}},
        {K::Converted, "card layout, binding keys → property ids", {"layout"}},
        {K::Converted, "presets re-keyed by property id", {"presets"}},
        {K::Converted, "the protected Page collection becomes Notes (decision 130)", {"is_protected"}},
        {K::Converted, "banner.pageBackground", {"page_background"}},
        {K::Converted, "childColumns", {"subentry_columns"}},
        {K::Converted, "titleLayout", {"title_column_span", "title_display_order"}},
        {K::Converted, "aiInstructions (decision 198)", {"agent_instructions"}},
        {K::Dropped, "v2 has one kind of collection", {"kind"}},
        {K::Dropped, "Document is a property kind now (decision 92)", {"body_mode"}},
        {K::Dropped, "derived count", {"entry_count"}},
        {K::Dropped, "Library publishing state, not user data",
         {"icon_url", "visibility", "is_copyable", "times_copied", "original_collection_id"}}}},
      {"dashboard_items",
       {{K::Kept,
         {},
         {"id", "phone", "chart_id", "entry_id", "entry_source", "collection_id", "global_view_id",
          "collection_view_id"}},
        {K::Converted, "tile place: 24 → 12 columns (an odd place keeps v1's numbers in grid24)",
         {"grid_col", "grid_row", "position", "grid_span", "grid_row_span"}},
        {K::Converted, "tileChrome, when set", {"chrome"}},
        {K::Converted, "Chart, View or Entry block", {"item_kind"}},
        {K::Converted, "the Grid of that dashboard's entry", {"dashboard_id"}},
        {K::Dropped, "legacy size; only a tile v1 never pinned (auto) takes its width from it", {"size"}}}},
      {"dashboards",
       {{K::Kept, {}, {"id", "icon", "name", "layout"}},
        {K::Converted, "order key", {"position"}},
        {K::Converted, "Home hub's first tab (decision 136)", {"is_default"}}}},
      {"entries",
       {{K::Kept, {}, {"id", "name", "emoji", "order_key", "collection_id", "parent_entry_id"}},
        {K::Converted, "all-day Entry date at 00:00 UTC of its UTC day", {"all_day"}},
        {K::Converted, "Entry date", {"event_at"}},
        {K::Converted, "folder note becomes the Parent", {"folder_id"}},
        {K::Converted, "banner.pageBackground", {"page_background"}},
        {K::Dropped, "the writer is recorded in the log; the importer writes", {"created_by", "updated_by"}},
        {K::Dropped, "derived copy of entry_values", {"values_snapshot"}}}},
      {"entry_attachments",
       {{K::Kept, {}, {"entry_id", "attachment_id", "property_settings_id"}},
        {K::Converted, "body: a link in the Document; primary: a media member", {"role"}},
        {K::Converted, "member order key", {"position"}},
        {K::Converted, "config.multiple", {"cardinality"}},
        {K::Dropped, "v2 members are keyed by entry, property and member", {"id"}}}},
      {"entry_relations",
       {{K::Kept, {}, {"to_entry_id", "from_entry_id", "property_settings_id"}},
        {K::Converted, "member order key", {"position"}},
        {K::Converted, "config.multiple", {"relation_cardinality"}},
        {K::Dropped, "v2 members are keyed by entry, property and member", {"id"}},
        {K::Dropped, "derived from the target entry", {"to_collection_id"}}}},
      {"entry_values",
       {{K::Kept,
         {},
         {"entry_id", "json_value", "text_value", "boolean_value", "numeric_value", "property_settings_id"}},
        {K::Converted, "date value (or Entry date with an end) in UTC ms",
         {"date_value", "date_end_value", "datetime_value", "datetime_end_value"}},
        {K::Dropped, "v2 values are keyed by entry and property", {"id"}},
        {K::Dropped, "the property (binding) decides (decision 79)", {"property_id"}},
        {K::Dropped, "the property kind decides", {"value_kind"}},
        {K::Dropped, "derived search text", {"search_tsv", "search_tsv_simple"}}}},
      {"favorites",
       {{K::Kept, {}, {"item_id"}},
        {K::Converted, "sidebar favorites kind", {"item_type"}},
        {K::Dropped, "v2 favorites are a list in Settings/sidebar", {"id"}}}},
      {"folders",
       {{K::Kept, {}, {"id", "name", "emoji", "order_key", "parent_folder_id"}},
        {K::Converted, "the root is the sidebar itself", {"is_root"}}}},
      {"global_views",
       {{K::Kept, {}, {"id", "name", "emoji", "builtin_key", "description"}},
        {K::Converted, "members and typed views", {"document"}},
        {K::Converted, "order key", {"position"}},
        {K::Converted, "banner.pageBackground", {"page_background"}},
        {K::Converted, "aiInstructions", {"agent_instructions"}},
        {K::Converted, "banner.pageBackground.presetKey (the old chat picture)", {"background_preset_key"}}}},
      {"memory_facts",
       {{K::Converted, kIsoTime, {"approved_at", "archived_at", "rejected_at"}},
        {K::Converted, "Replaced by (relation)", {"supersedes_id"}},
        {K::Dropped, "derived key", {"dedup_key"}},
        {K::Kept, {}, {}}}},
      {"persona_versions", {{K::Converted, "child of the agent entry", {"agent_key"}}, {K::Kept, {}, {}}}},
      {"properties",
       {{K::Kept, {}, {"name", "unit", "emoji", "description"}},
        {K::Converted, "the shared catalog splits into one property per collection (decision 79)", {"id"}},
        {K::Converted, "28 v1 kinds → 14 v2 kinds", {"data_type"}},
        {K::Dropped, "Library publishing state, not user data", {"icon_url"}},
        {K::Dropped, "no shared catalog in v2 (decision 79)", {"is_shared"}},
        {K::Dropped, "totals are chosen per view in v2", {"aggregation_mode"}},
        {K::Dropped, "v2 property names are always editable", {"allow_editing_display_name"}}}},
      {"property_settings",
       {{K::Kept, {}, {"id", "collection_id", "custom_display_name"}},
        {K::Converted, "property config", {"config"}},
        {K::Converted, "binding key → property id in every document", {"binding_key"}},
        {K::Converted, "catalog row merged into the property", {"property_id"}},
        {K::Converted, "config.required", {"is_required"}},
        {K::Converted, "config.default", {"default_value"}},
        {K::Converted, "order key", {"display_order"}},
        {K::Converted, "config.display", {"column_span", "column_width", "page_visibility", "is_visible_by_default"}},
        {K::Converted, "config.targetMs (minutes → ms)", {"target_duration_minutes"}},
        {K::Converted, "relation config (targets, multiple, reverse label)", {}, "relation_"},
        {K::Dropped, "always empty in v1", {"validation_rules", "closed_values_override"}}}},
      {"tags",
       {{K::Kept, {}, {"id", "name", "color"}},
        {K::Converted, "tag options of that property", {"property_setting_id"}},
        {K::Converted, "option order", {"sort_order"}},
        {K::Dropped, "every v2 tag belongs to the user", {"is_system"}}}},
      {"user_agent_personalities",
       {{K::Converted, "the agent entry", {"agent_key"}},
        {K::Dropped, "merged into the agent entry (its id is used only when no agent matches)", {"id"}},
        {K::Kept, {}, {}}}},
      {"user_themes", {{K::Kept, {}, {}}}},
  };
  // The span refers to the static array, so it stays good after the function returns.
  return lines;
}

// Compares whole names. An empty list names nothing, so prefix rules and catch-alls fall through
// to the later tests.
bool names(std::initializer_list<std::string_view> list, std::string_view field) {
  return std::find(list.begin(), list.end(), field) != list.end();
}

FieldFate fate_of(const FieldRule& rule) { return FieldFate{rule.kind, rule.note}; }

// Goes over the rules twice, so that a rule naming the field beats the catch-all wherever that
// stands. For "agents", "sort_order" is converted by the first pass, while "name" is not listed
// and is kept by the second.
FieldFate from_line(const TableLine& line, std::string_view field) {
  for (const FieldRule& rule : line.rules) {
    if (names(rule.fields, field)) return fate_of(rule);
    // An empty prefix has to be ruled out first, because every text starts with the empty text and
    // the first rule would then match any field. With "relation_", the property_settings field
    // "relation_cardinality" counts as relation config.
    if (!rule.prefix.empty() && field.starts_with(rule.prefix)) return fate_of(rule);
  }
  // A rule naming no fields (and no prefix) covers every field the line does not name.
  for (const FieldRule& rule : line.rules) {
    // Both tests are needed: without the one on the prefix, the "relation_" rule would pass for a
    // catch-all and property_settings would have no unaccounted fields.
    if (rule.fields.size() == 0 && rule.prefix.empty()) return fate_of(rule);
  }
  // The table is known but its line does not mention the field, for instance a column added to
  // "tags" later.
  return FieldFate::unaccounted();
}

// The array's size is a template parameter, so a list can grow without a change here.
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view table) {
  return std::find(list.begin(), list.end(), table) != list.end();
}

}  // namespace

// Unknown tables are accepted too: the rules on user_id, times and banner_ fields still answer for
// them, and their other fields are unaccounted.
FieldFate field_accounting(std::string_view table, std::string_view field) {
  // Stands before the kept-whole tables, so user_id is dropped from those as well.
  if (field == "user_id") return FieldFate::dropped("one file = one user (no user_id in v2)");
  // Must come before the time and banner_ rules: created_at of "ai_turns" is kept as it is, while
  // the time rule would call it converted.
  if (listed(kKeptWhole, table)) return FieldFate::kept();
  // Settled here for the remaining tables, ahead of their lines. The line of "user_themes" keeps
  // every field, yet its created_at is reported as converted. Other times, such as closed_at of
  // "chat_sessions", are left to the table's line.
  if (field == "created_at" || field == "updated_at" || field == "deleted_at") {
    if (listed(kTimesWithoutOwnTimes, table)) {
      // The lack of own times concerns creation and update; a deletion time is still carried over,
      // even for these tables.
      if (field == "deleted_at") return FieldFate::converted(kIsoTime);
      return FieldFate::dropped("v2 values, members, tiles and blocks carry no own times");
    }
    if (table == "chat_messages") {
      if (field == "updated_at") return FieldFate::dropped("v2 messages have no updatedAt (a message is never edited)");
      // Reached for created_at and deleted_at, since updated_at has left just above.
      return FieldFate::converted(kIsoTime);
    }
    // The exception for deleted_at lets it go on to the general answer below and be converted.
    if (table == "user_agent_personalities" && field != "deleted_at")
      return FieldFate::dropped("merged into the agent entry, which keeps its own times");
    return FieldFate::converted(kIsoTime);
  }
  // A prefix test, so it covers the banner fields of any table that was not kept whole, with no
  // need to list them in its line.
  if (field.starts_with("banner_")) return FieldFate::converted("banner (attachment, preset, position, scale)");
  for (const TableLine& line : table_lines()) {
    // Returns even when the line has no rule for the field; from_line then gives the unaccounted
    // answer itself.
    if (line.table == table) return from_line(line, field);
  }
  return FieldFate::unaccounted();
}

// The text goes into the report as it is. For example, sort_order of "agents" gives "converted:
// order key". A kept field has no reason to show, so its note is left out.
std::string field_fate_text(const FieldFate& fate) {
  switch (fate.kind) {
    case FieldFate::Kind::Kept: return "kept";
    case FieldFate::Kind::Converted: return "converted: " + std::string(fate.note);
    case FieldFate::Kind::Dropped: return "dropped: " + std::string(fate.note);
    // Leaves the switch for the return at the end, which also gives the function a result for a
    // kind value that no case names.
    case FieldFate::Kind::Unaccounted: break;
  }
  // build_accounting_report compares with this exact text to count the gaps, so the two must be
  // changed together.
  return "UNACCOUNTED";
}

}  // namespace tw::importer
