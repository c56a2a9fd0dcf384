// The end of the walk: the v1 tables that have no place in the current model accounted for, a
// measure of how much of v1's mention list the Documents carry, and the entry records ordered
// so that every parent the import creates comes before its children.
#include <string>
#include <unordered_set>

#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"
#include "core/importer/walk/walk_orders.h"

namespace tw::importer {

namespace {

constexpr std::string_view kAccountRecord = "account record: lives in the account service, not the engine";
constexpr std::string_view kUnusedTable = "unused v1 table";

struct DroppedTable {
  std::string_view table;
  std::string_view reason;
};
// The reason is written into the fate of each row of the table, and the tests compare some of
// these texts word for word. A table that neither stands here nor has its rows accounted for by a
// phase is reported as unaccounted.
constexpr DroppedTable kDroppedTables[] = {
    {"entry_links", "derived: mentions are read from the Documents (checked, see notes)"},
    {"property_value_rollups", "derived: server-side daily totals (decision 80)"},
    {"sync_log", "plumbing: v1 sync run summaries"},
    {"sync_dead_letters", "plumbing: failed writes that v1 rolled back"},
    {"pending_mutations", "plumbing: v1 sync queue"},
    {"media_cache_index", "plumbing: v1 media cache"},
    {"attachment_thumbs", "derived: thumbnails"},
    {"item_tags", kUnusedTable},
    {"agent_scheduled_tasks", kUnusedTable},
    {"ai_proposals", kUnusedTable},
    {"users", kAccountRecord},
    {"user_entitlements", kAccountRecord},
    {"ai_credit_balances", kAccountRecord},
};

// A missing or non-text member reads as an empty string, so a damaged link row is still counted
// below.
std::string link_field(const json::Value& doc, std::string_view key) {
  const std::string* s = text_member(doc, key);
  return s != nullptr ? *s : std::string();
}

}  // namespace

// Needs document_texts to be filled already, since the mention check searches the finished texts.
// Link rows are dropped whatever the check finds; it only feeds the two counters.
void drop_tables_not_imported(const ConversionInputs& in, ConversionOutputs& out) {
  for (const auto& [table, reason] : kDroppedTables) {
    for (const V1Row& row : v1_table(in, table))
      record_row_fate(out, table, row.id, RowFate::dropped(std::string(reason)));
  }
  uint64_t found = 0;
  uint64_t not_found = 0;
  for (const V1Row& row : v1_table(in, "entry_links")) {
    const std::string needle = "twk://entry/" + link_field(row.doc, "to_entry_id");
    auto text = out.document_texts.find(link_field(row.doc, "from_entry_id"));
    // The conditional picks one of the two counters itself, not a copy, and the increment applies
    // to that one. An entry without a text counts as not found.
    ++(text != out.document_texts.end() && text->second.find(needle) != std::string::npos ? found : not_found);
  }
  add_to_note(out, "mentionPairsFoundInDocuments", found);
  add_to_note(out, "mentionPairsNotFoundInDocuments", not_found);
}

void end_walk(ConversionStep step) {
  // All ids are collected before any parent is looked up, because a child may stand ahead of its
  // parent until the sort below.
  std::unordered_set<std::string_view> created;
  created.reserve(step.out.entries.size());
  for (const core::CreateEntry& e : step.out.entries) created.insert(e.id);
  uint64_t missing = 0;
  for (const core::CreateEntry& e : step.out.entries) {
    // A parent that no record creates is only counted; the entry keeps its parent_id.
    if (e.parent_id && !created.contains(*e.parent_id)) ++missing;
  }
  // The set holds views into the id strings of the records. Sorting moves those strings, so the
  // views are dropped first.
  created.clear();
  sort_parents_first(step.out.entries);
  add_to_note(step.out, "entryParentMissingKeptAsSoftReference", missing);
  for (const auto& [label, count] : step.keys.unmatched) add_to_note(step.out, "unresolvedReference: " + label, count);
}

}  // namespace tw::importer
