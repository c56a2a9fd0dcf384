/*
 * Turns a tag's name or id into one rename or delete command and commits it. Both tools check
 * their arguments first, then resolve the tag, then commit, and a failed step returns its error
 * before anything is written. The commit gives back the answer's header, to which each tool adds
 * an object that says what it changed.
 */
#include "core/tools/write/tag_option_tools.h"

#include <fmt/format.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/write/frame.h"
#include "core/tools/write/property_tools.h"

namespace tw::tools {
namespace {

// The tag named by the argument "tag" among all tags, not only those one property offers.
Result<core::TagRow> find_tag_arg(ToolContext& ctx, const ToolArgs& args) {
  auto text = require_string_arg(args, "tag");
  if (!text) return fail(std::move(text.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  const core::TagRow* tag = find_tag(**cat, *text);
  if (tag == nullptr) return fail(tag_not_found_error(**cat, *text));
  // The row is copied out of the catalogue, so the callers can still read the old id and name once
  // the commit has run.
  return *tag;
}

}  // namespace

json::Value rename_tag_option_schema() {
  return object_schema(
      {{"tag", string_schema("The tag option's current name or id.")}, {"title", string_schema("The corrected name.")}},
      {"tag", "title"});
}

ToolAnswer rename_tag_option_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tag = find_tag_arg(ctx, args);
  if (!tag) return fail(std::move(tag.error()));
  auto title = require_string_arg(args, "title");
  if (!title) return fail(std::move(title.error()));
  core::UpdateTag update;
  update.id = tag->id;
  update.name = *title;
  auto out = commit_with_header(ctx, {core::Command(std::move(update))});
  if (!out) return out;
  // tag still holds the row as read before the commit, which is where old_name comes from.
  out->set("tag", json::Object{{"id", tag->id}, {"name", *title}, {"old_name", tag->name}});
  return out;
}

json::Value delete_tag_option_schema() {
  return object_schema(
      {{"collection", string_schema("Collection name or id (list_collections shows them). Names match without case.")},
       {"property", string_schema("Property name or id (describe_collection shows them).")},
       {"tag", string_schema("The tag option's name or id (describe_collection lists the options).")}},
      {"collection", "property", "tag"});
}

ToolAnswer delete_tag_option_tool(ToolContext& ctx, const ToolArgs& args) {
  auto property = find_property_arg(ctx, args);
  if (!property) return fail(std::move(property.error()));
  // Checked before the tag is looked up, so a property of another kind is the error the caller
  // sees even when the tag is wrong too.
  if (property->kind != core::PropertyKind::Tags) {
    return fail(invalid_error(fmt::format("\"{}\" is not a tags property.", property->name),
                              "Pick a tags property (describe_collection shows each kind)."));
  }
  auto tag = find_tag_arg(ctx, args);
  if (!tag) return fail(std::move(tag.error()));
  // The command carries the tag's id alone. The property is checked and shown in the answer but
  // does not narrow the delete, since tags are shared by all properties.
  core::DeleteTag del;
  del.id = tag->id;
  auto out = commit_with_header(ctx, {core::Command(std::move(del))});
  if (!out) return out;
  out->set("deleted", json::Object{{"id", tag->id}, {"name", tag->name}, {"property", property->name}});
  return out;
}

}  // namespace tw::tools
