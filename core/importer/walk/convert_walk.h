// The one walk that turns a whole v1 database, as read into memory, into the commands that
// rebuild it in the current model, the files to place and the books of what became of every v1
// row. The walk visits the v1 tables in a fixed order: first passes that only fill the state's
// lookups, then phases that append commands and record row fates. It never touches an engine or
// a file and never fails; rows it cannot carry over get a dropped fate with a reason.
//
// The same V1Copy gives the same commands in the same order and the same made ids on every run.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/importer/convert/accounting_report.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/actor.h"

namespace tw::importer {

struct ConversionResult {
  std::vector<core::Command> commands;             // ready to apply, in this order
  std::vector<AttachmentFile> attachment_files;    // the files to place under Attachments/
  AccountingReport report;                         // with its command counts and file figures
  std::set<std::pair<std::string, std::string>> dropped_rows;  // (v1 table, v1 row id) dropped
  std::set<ReplacedField> replaced_fields;
  std::set<std::string, std::less<>> rewritten_keys;  // v1 binding keys that got an id
  // Set when the walk met a fault of the program itself; the commands must not be applied.
  std::optional<std::string> internal_fault;
};

// Runs every phase over `copy` (borrowed for the call) and assembles the result.
ConversionResult convert_v1_rows(const V1Copy& copy, const ConvertOptions& options);

// The phases of the walk in their order, on a state whose `v1` and `options` are set. Exposed so
// that tests can look at the state between the walk and the assembling.
void run_conversion_phases(ConversionState& state);

// The result of a walked state: the lists concatenated in slot order (entries as createEntry),
// the accounting report with its per-op command counts and file figures, the dropped rows, the
// replaced fields and the rewritten keys. Leaves the state's lists and tally empty.
ConversionResult assemble_conversion(ConversionState& state);

// The actor the import's commands are applied under: kind import, program "v1 import", the
// device name the caller's engine gives, and a reason naming only the import id.
core::Actor v1_import_actor(std::string name, std::string import_id);

}  // namespace tw::importer
