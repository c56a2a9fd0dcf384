// What one tool call carries: the checked arguments (ToolArgs) and the per-call context
// (ToolContext). A context is made after the arguments pass their check, lives for that one call
// on the caller's thread and is dropped when the call ends. Only its catalogue is shared: the
// engine keeps that snapshot for the calls that follow, and it is never changed once made.
//
// The host is the engine itself: the host operations are the free functions of tool_host.h and
// write/batch_write.h, which take the engine. Handlers read through those and write only through
// commit_commands, so that every line a tool writes carries the caller and the tool's name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::core {
class Engine;
struct Command;
}  // namespace tw::core

namespace tw::tools {

using ToolHost = core::Engine;

// The names the calling AI may see, loaded once per call by the name lookups and shared by
// reference; defined beside them.
struct ToolCatalogue;

// The tool's name (for messages) and its argument object after the check: alias keys moved to
// the names the schema uses, nothing else changed. `args` is always a JSON object.
struct ToolArgs {
  std::string tool;
  json::Value args;
};

// An entry the call resolved by link, id or title, with its collection.
struct ResolvedEntry {
  std::string entry_id;
  std::string collection_id;
  bool operator==(const ResolvedEntry&) const = default;
};

struct ToolContext {
  // A copy of the caller with its reason present and the reason's tool set to this tool, so
  // every line the call writes names the tool whatever the front end passed.
  core::Actor caller;
  // The collections the call worked on, each once, in the order met.
  std::vector<std::string> collections_used;
  std::vector<ResolvedEntry> entries_resolved;
  // Borrowed for the call; never null.
  ToolHost* host = nullptr;
  // None until a lookup needs it; dropped after every write, because the names may have changed
  // (the next lookup then gets one that reflects the write).
  std::shared_ptr<const ToolCatalogue> catalogue;

  ToolHost& engine() const { return *host; }
};

// A new context for `tool`; cannot fail. Also used outside a tool call (the brief's builders).
ToolContext make_tool_context(ToolHost& host, const core::Actor& caller, std::string_view tool);

// Adds a collection to collections_used unless it is there already.
void note_collection_used(ToolContext& ctx, std::string_view collection_id);

// Applies the commands, in order, as one change group in the caller's name with no group text,
// then drops the cached catalogue (whether the write succeeded or not). The apply's answer is
// given back unchanged, among its errors "No commands to apply." and "Nothing to write.".
Result<core::ApplyOutcome> commit_commands(ToolContext& ctx, std::vector<core::Command> commands);

// The second step of commit_commands, for a handler that applies its commands another way.
void drop_catalogue(ToolContext& ctx);

}  // namespace tw::tools
