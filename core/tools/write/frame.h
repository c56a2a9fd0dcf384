// What every write tool shares on its road from arguments to answer: the `entry` argument
// resolved (with its optional `collection`), the commands applied as one change group with the
// write answer header built from the outcome, and, for a tool that changed one entry, that entry
// read back into the answer.
//
// Nothing is written before the apply, and the apply writes the whole batch or nothing, so a
// failing call leaves the data as it was. Once the batch is written, the read-back never fails
// the call: the change stands and can be undone by the group the answer names.
#pragma once

#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// Reads the optional "collection" argument, then the required "entry", and resolves the entry
// (by link, id or exact title within the collection when given), read in detail.
Result<core::EntryView> resolve_entry_args(ToolContext& ctx, const ToolArgs& args);

// Reads the required "property" argument and resolves it (id, else name) among the properties of
// the entry's collection.
Result<core::PropertyRow> resolve_entry_property_arg(ToolContext& ctx, const core::EntryView& entry, const ToolArgs& args);

// The header of the outcome plus "entry": the entry re-read in the concise form; when that read
// fails or answers another kind, {"id": entry_id} alone.
json::Value apply_and_read_back(ToolContext& ctx, std::string_view entry_id, const core::ApplyOutcome& outcome);

// Applies the commands as one change group and answers with the write answer header; the
// engine's refusal unchanged.
ToolAnswer commit_with_header(ToolContext& ctx, std::vector<core::Command> commands);

// Applies the commands as one change group and answers as apply_and_read_back does for
// `entry_id`.
ToolAnswer commit_and_read_back(ToolContext& ctx, std::vector<core::Command> commands, std::string_view entry_id);

}  // namespace tw::tools
