/*
 * Turns each call into one engine command that moves, deletes, restores or duplicates. A tool
 * resolves its entry, or takes a kind and an id for a restore, builds the command, commits it and
 * adds what the caller needs next to the answer. Move and duplicate answer with the entry read
 * back after the commit, delete and restore with the commit's header and a few members of their
 * own. Argument errors return before the commit, so they write nothing.
 */
#include "core/tools/write/place_tools.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/json/message_text.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/write/frame.h"

namespace tw::tools {
namespace {

constexpr std::string_view kPlaceEntryText = "Entry id, or its exact title (add collection to narrow a title).";
constexpr std::string_view kPlaceNarrowText = "Optional: the collection's name or id, to narrow an entry title.";

// Shared by the move, delete and duplicate schemas, so the three describe the argument in the same
// words.
SchemaProperty entry_property() { return {"entry", string_schema(kPlaceEntryText)}; }
SchemaProperty narrow_property() { return {"collection", string_schema(kPlaceNarrowText)}; }

// The restore command of each kind restore_item takes, in the schema's order.
Result<core::Command> restore_command(std::string_view kind, std::string id) {
  // The words are compared exactly, so "Entry" falls through to the refusal. Each branch returns,
  // so the id is moved at most once.
  if (kind == "entry") return core::Command(core::RestoreEntry{{std::move(id)}});
  if (kind == "collection") return core::Command(core::RestoreCollection{{std::move(id)}});
  if (kind == "property") return core::Command(core::RestoreProperty{{std::move(id)}});
  if (kind == "tag") return core::Command(core::RestoreTag{{std::move(id)}});
  if (kind == "global_collection") return core::Command(core::RestoreGlobalCollection{{std::move(id)}});
  if (kind == "chat") return core::Command(core::RestoreChat{{std::move(id)}});
  // The argument check keeps other words out; this answers a caller that skipped it.
  return fail(invalid_error(fmt::format("\"{}\" is not a kind of item in the Trash.", json::shown_in_message(kind)),
                            "Pass entry, collection, property, tag, global_collection or chat."));
}

}  // namespace

// The parent is required although it may be null: a caller has to ask for the top level outright
// and cannot get it by forgetting the argument.
json::Value move_entry_input_schema() {
  return object_schema({entry_property(), narrow_property(),
                        {"parent", nullable_string_schema("The new parent (id or title), or null for top level.")},
                        {"order_key", string_schema("Optional position among the new siblings.")}},
                       {"entry", "parent"});
}

// The default named in this text has to stay in step with the value_or(true) in delete_entry_tool.
json::Value delete_entry_input_schema() {
  return object_schema({entry_property(), narrow_property(),
                        {"with_children", bool_schema("Also move its sub-entries (all levels) to the Trash. Default "
                                                      "true; false moves them to the top level.")}},
                       {"entry"});
}

// The kinds listed here must match the branches of restore_command; a word added only here would
// pass the check and then be refused there.
json::Value restore_item_input_schema() {
  return object_schema({{"kind", enum_schema({"entry", "collection", "property", "tag", "global_collection", "chat"},
                                             "What kind of item.")},
                        {"id", string_schema("Its id.")}},
                       {"kind", "id"});
}

json::Value duplicate_entry_input_schema() { return object_schema({entry_property(), narrow_property()}, {"entry"}); }

ToolAnswer move_entry_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_args(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  auto parent_text = get_string_arg(args, "parent");
  if (!parent_text) return fail(std::move(parent_text.error()));
  core::MoveEntry move;
  move.id = entry->ref.id;
  // A null parent arrives as an unset optional. It leaves parent_id unset, which puts the entry at
  // the top level.
  if (*parent_text) {
    // The parent may stand in any collection: the collection argument narrows the entry only.
    auto parent = resolve_entry(ctx, **parent_text);
    if (!parent) return fail(std::move(parent.error()));
    move.parent_id = parent->ref.id;
  }
  auto order_key = get_string_arg(args, "order_key");
  if (!order_key) return fail(std::move(order_key.error()));
  // Handed on as it is: without an order_key the command carries none, and the place among the
  // siblings is left to the engine.
  move.order_key = std::move(*order_key);
  // The id was copied into the command, not moved, because it is needed again here to read the
  // entry back.
  return commit_and_read_back(ctx, {core::Command(std::move(move))}, entry->ref.id);
}

ToolAnswer delete_entry_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_args(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  auto with_children = get_bool_arg(args, "with_children");
  if (!with_children) return fail(std::move(with_children.error()));
  // A value of the wrong type has already returned as an error, so the default covers only an
  // argument left out: a plain delete takes the sub-entries along.
  auto answer = commit_with_header(ctx, {core::Command(core::DeleteEntry{entry->ref.id, with_children->value_or(true)})});
  if (!answer) return answer;
  // The reference was read before the delete, so the answer can still name an entry that is now in
  // the Trash.
  answer->set("entry", entry_ref_json(entry->ref));
  answer->set("restore", fmt::format("restore_item with kind entry and id {} brings it back.", entry->ref.id));
  return answer;
}

ToolAnswer restore_item_tool(ToolContext& ctx, const ToolArgs& args) {
  auto id = require_string_arg(args, "id");
  if (!id) return fail(std::move(id.error()));
  auto kind = require_string_arg(args, "kind");
  if (!kind) return fail(std::move(kind.error()));
  // Kind and id are copied into the command, since the answer repeats both after the commit.
  auto command = restore_command(*kind, *id);
  if (!command) return fail(std::move(command.error()));
  auto answer = commit_with_header(ctx, {std::move(*command)});
  if (!answer) return answer;
  answer->set("kind", *kind);
  answer->set("id", *id);
  return answer;
}

ToolAnswer duplicate_entry_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_args(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  // The copy's id is made before the commit, so the same id goes into the command and into the
  // read-back, and the new entry need not be searched for.
  const std::string copy_id = new_id_text();
  auto answer = commit_and_read_back(ctx, {core::Command(core::DuplicateEntry{entry->ref.id, copy_id})}, copy_id);
  if (!answer) return answer;
  answer->set("copy_of", entry_ref_json(entry->ref));
  return answer;
}

}  // namespace tw::tools
