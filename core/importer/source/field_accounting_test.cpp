/*
 * Pins what becomes of individual v1 table and field pairs. The first test runs each pair through
 * field_accounting and then field_fate_text, so the decision and its report wording are checked as
 * one string. The second compares FieldFate values directly, which tells a wrong note apart from a
 * wrong prefix. The notes are compared letter for letter, so rewording one in the table means
 * changing it here too.
 */
#include "core/importer/source/field_accounting.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::importer {
namespace {

// Several rows show one field name with different outcomes by table. For created_at, ai_turns
// keeps it, tags converts it and attachment_blobs drops it. A deleted_at is converted even under
// no_such_table, while title there is unaccounted, so the time rule does not depend on a known
// table. In ai_turns an arbitrary name is kept, yet user_id is still dropped.
TEST(FieldAccountingTable, GivesEachDecisionInRuleOrder) {
  struct Case {
    std::string_view table;
    std::string_view field;
    std::string text;
  };
  // Near misses matter as much as hits: "Name" must not match "name", "relation" must not match
  // the longer relation_target_collection_id, and storage_path counts for attachments but not for
  // attachment_blobs.
  const Case cases[] = {
      {"ai_turns", "user_id", "dropped: one file = one user (no user_id in v2)"},
      {"ai_turns", "created_at", "kept"},
      {"ai_turns", "banner_attachment_id", "kept"},
      {"ai_turns", "anything", "kept"},
      {"tags", "created_at", "converted: ISO time → UTC ms"},
      {"no_such_table", "deleted_at", "converted: ISO time → UTC ms"},
      {"no_such_table", "title", "UNACCOUNTED"},
      {"collections", "banner_attachment_id", "converted: banner (attachment, preset, position, scale)"},
      {"collections", "Name", "UNACCOUNTED"},
      {"collections", "name", "kept"},
      {"collections", "title_display_order", "converted: titleLayout"},
      {"collections", "visibility", "dropped: Library publishing state, not user data"},
      {"attachments", "storage_path", "converted: kept in Settings/Import/attachments"},
      {"attachments", "sha256", "kept"},
      {"attachment_blobs", "storage_path", "UNACCOUNTED"},
      {"attachment_blobs", "created_at", "dropped: v2 values, members, tiles and blocks carry no own times"},
      {"attachment_blobs", "deleted_at", "converted: ISO time → UTC ms"},
      {"agents", "sort_order", "converted: order key"},
      {"agents", "system_prompt", "kept"},
      {"property_settings", "relation_target_collection_id",
       "converted: relation config (targets, multiple, reverse label)"},
      {"property_settings", "relation", "UNACCOUNTED"},
      {"property_settings", "closed_values_override", "dropped: always empty in v1"},
      {"chat_messages", "updated_at", "dropped: v2 messages have no updatedAt (a message is never edited)"},
      {"chat_messages", "created_at", "converted: ISO time → UTC ms"},
      {"chat_sessions", "updated_at", "converted: ISO time → UTC ms"},
      {"chat_sessions", "closed_at", "converted: ISO time → UTC ms"},
      {"user_agent_personalities", "updated_at", "dropped: merged into the agent entry, which keeps its own times"},
      {"user_agent_personalities", "deleted_at", "converted: ISO time → UTC ms"},
      {"user_agent_personalities", "id",
       "dropped: merged into the agent entry (its id is used only when no agent matches)"},
      {"user_agent_personalities", "tone", "kept"},
      {"memory_facts", "dedup_key", "dropped: derived key"},
      {"memory_facts", "content", "kept"},
      {"tags", "property_setting_id", "converted: tag options of that property"},
      {"dashboard_items", "grid_row_span",
       "converted: tile place: 24 → 12 columns (an odd place keeps v1's numbers in grid24)"},
      {"user_themes", "tokens", "kept"},
      {"user_themes", "user_id", "dropped: one file = one user (no user_id in v2)"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the table.field suffix
  // names the row that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(field_fate_text(field_accounting(c.table, c.field)), c.text) << c.table << "." << c.field;
  }
}

// Equality covers both kind and note, so the stored note must be the bare "Entry date"; the
// "converted: " in front is added only by field_fate_text.
TEST(FieldAccountingTable, NotesAreTheFixedTextsWithoutTheirPrefix) {
  EXPECT_EQ(field_accounting("entries", "event_at"), FieldFate::converted("Entry date"));
  EXPECT_EQ(field_accounting("entries", "nope"), FieldFate::unaccounted());
  EXPECT_EQ(field_accounting("favorites", "item_id"), FieldFate::kept());
}

}  // namespace
}  // namespace tw::importer
