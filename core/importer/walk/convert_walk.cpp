// The walk's frame: its phases in their fixed order, and the result assembled from the state
// they leave.
#include "core/importer/walk/convert_walk.h"

#include <unordered_set>
#include <utility>

#include "core/importer/convert/agents.h"
#include "core/importer/convert/chats.h"
#include "core/importer/convert/dashboards.h"
#include "core/importer/convert/memory_facts.h"
#include "core/importer/convert/property_settings.h"
#include "core/importer/convert/skills.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {

void run_conversion_phases(ConversionState& state) {
  // Lookups first: nothing below appends a command before every pass has run.
  run_prepasses(state);

  // From here on the inputs are only read: each phase is handed the parts it may touch.
  const ConversionInputs& in = state;
  ConversionOutputs& out = state;
  const ConversionStep step(state);

  CollectionTags collection_tags = convert_tags(in, out);
  convert_collections(in, out, collection_tags);
  convert_property_settings(step);
  // Views and layouts name properties, so they wait until every property is made.
  convert_collection_views(step);
  convert_global_collections(step);
  convert_attachments(in, out);
  convert_folders(in, out);
  std::vector<FiledEntry> root_filed_entries = convert_entries(in, out);
  convert_entry_values(step);
  convert_relations(in, out);
  convert_entry_files(in, out);

  // The rows the AI side of v1 kept; the chats read the agents the agents step made.
  convert_dashboards(step);
  convert_memory_facts(in, out);
  convert_agents(in, out);
  convert_skills(in, out);
  convert_chats(in, out);
  // An automation may name an agent by its v1 key, so it follows the agents.
  convert_automations(step);
  convert_sidebar_theme_and_copies(in, out, std::move(root_filed_entries));
  drop_tables_not_imported(in, out);
  end_walk(step);
}

ConversionResult assemble_conversion(ConversionState& state) {
  static const V1Copy kNoTables;
  const V1Copy& v1 = state.v1 != nullptr ? *state.v1 : kNoTables;
  ConversionResult out;
  out.commands = take_commands(state);
  out.attachment_files = std::move(state.attachment_files);
  out.replaced_fields = std::move(state.replaced_fields);
  out.internal_fault = std::move(state.internal_fault);
  out.rewritten_keys = state.keys->rewritten_keys;
  for (const auto& [key, fate] : state.tally.row_fates) {
    if (fate.kind == RowFate::Kind::Dropped) out.dropped_rows.emplace(key.table, key.id);
  }
  out.report = build_accounting_report(v1, std::move(state.tally));
  state.tally = {};

  for (const core::Command& command : out.commands) ++out.report.commands[std::string(core::command_op_name(command))];
  FilesAccount& files = out.report.files;
  std::unordered_set<std::string_view> digests;
  for (const AttachmentFile& file : out.attachment_files) {
    ++files.records;
    digests.insert(file.sha256);
    ++(file.has_bytes ? files.with_bytes : files.missing_bytes);
  }
  files.distinct = digests.size();
  return out;
}

ConversionResult convert_v1_rows(const V1Copy& copy, const ConvertOptions& options) {
  ConversionState state;
  state.v1 = &copy;
  state.options = options;
  run_conversion_phases(state);
  return assemble_conversion(state);
}

core::Actor v1_import_actor(std::string name, std::string import_id) {
  core::Reason reason;
  reason.import_id = std::move(import_id);
  return core::Actor::make(schema::ActorKind::Import, "v1 import", std::move(name)).with_reason(std::move(reason));
}

}  // namespace tw::importer
