/*
 * Finds the collection that holds the remembered facts, creates what it lacks, and maps its
 * properties to the names in kMemoryProperties. ensure_memory_collection looks the collection up,
 * gathers a create command for each missing piece, commits them together and reads the catalogue
 * again, so the returned ids include what was just written. With nothing missing it commits
 * nothing.
 */
#include "core/tools/memory/memory_collection.h"

#include "core/tarnwick-core/catalogue/importer_ids.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/near_names.h"

namespace tw::tools {
namespace {

core::CollectionSettings memory_settings() {
  core::CollectionSettings s;
  s.version = 1;
  s.one_entry_called = "memory fact";
  s.several_called = "memory facts";
  s.tree = false;
  return s;
}

}  // namespace

// Computed on the first call and kept for the life of the program, so views of it stay valid.
const std::string& memory_collection_id() {
  static const std::string id = core::importer_row_id("collection", "memory");
  return id;
}

Result<std::optional<core::CollectionRow>> find_memory_collection(ToolContext& ctx) {
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  // The ids form the outer loop so that the current id wins over the older one, whatever the order
  // of the catalogue.
  for (std::string_view id : {std::string_view(memory_collection_id()), kOlderMemoryCollectionId}) {
    for (const auto& c : (*cat)->collections) {
      if (c.id == id && !c.deleted_at) return std::optional<core::CollectionRow>(c);
    }
  }
  for (const auto& c : (*cat)->collections) {
    if (equals_ascii_nocase(c.name, "memory") && !c.deleted_at) return std::optional<core::CollectionRow>(c);
  }
  // Finding none is a success holding an empty optional, so a caller must test the Result first
  // and the optional second.
  return std::optional<core::CollectionRow>();
}

MemoryPropertyIds memory_property_ids(const ToolCatalogue& cat, std::string_view collection_id) {
  MemoryPropertyIds ids;
  auto properties = collection_properties(cat, collection_id);
  for (const auto& spec : kMemoryProperties) {
    const core::PropertyRow* found = nullptr;
    for (const auto* p : properties) {
      if (p->id == spec.id) found = p;
    }
    // The name counts only when the fixed id is absent, so a renamed property keeps its role even
    // if another one now bears the old name.
    if (!found) {
      std::string key = name_key(spec.name);
      for (const auto* p : properties) {
        if (name_key(p->name) == key) {
          found = p;
          break;
        }
      }
    }
    // A name without a property is left out, which is how ensure_memory_collection knows what to
    // create.
    if (found) ids.emplace(std::string(spec.name), found->id);
  }
  return ids;
}

Result<MemoryCollection> ensure_memory_collection(ToolContext& ctx) {
  auto found = find_memory_collection(ctx);
  if (!found) return fail(std::move(found.error()));
  std::vector<core::Command> commands;
  // A collection found by the older id or by name keeps its own id, and new properties are
  // attached to that one.
  std::string target = *found ? (*found)->id : memory_collection_id();
  MemoryPropertyIds present;
  if (*found) {
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    present = memory_property_ids(**cat, target);
  } else {
    core::CreateCollection create;
    create.id = target;
    create.name = "Memory";
    create.icon = "\xF0\x9F\xA7\xA0";
    create.settings = memory_settings();
    // Pushed before the property commands, which refer to this collection by its id.
    commands.push_back(std::move(create));
  }
  for (const auto& spec : kMemoryProperties) {
    if (present.contains(spec.name)) continue;
    core::CreateProperty p;
    p.id = std::string(spec.id);
    p.collection_id = target;
    p.name = std::string(spec.name);
    p.kind = spec.kind;
    if (spec.kind == core::PropertyKind::Relation) {
      core::PropertyConfig config;
      // The relation points back at the same collection, so a fact can be linked to the facts that
      // replace it.
      config.targets = {target};
      p.config = std::move(config);
    }
    commands.push_back(std::move(p));
  }
  if (!commands.empty()) {
    bool creating = !*found;
    auto applied = commit_commands(ctx, std::move(commands));
    if (!applied) {
      // The lookup saw no collection, yet its id is taken. This is answered as a collection closed
      // to AI, with advice for the user in place of the raw error.
      if (creating && applied.error().code == ErrorCode::AlreadyExists) {
        return fail(tool_error(ErrorCode::Refused, "The Memory collection is closed to AI, so facts cannot be saved there.",
                               "Tell the user; only they can change the Memory collection's AI choice, in the app."));
      }
      return fail(std::move(applied.error()));
    }
    if (creating) {
      // When creating, the first lookup left the optional empty; it must be filled here before it
      // is dereferenced below.
      auto again = find_memory_collection(ctx);
      if (!again) return fail(std::move(again.error()));
      if (!*again) {
        return fail(tool_error(ErrorCode::Internal, "The Memory collection was made but cannot be read.",
                               std::string(kBugFix)));
      }
      found = std::move(again);
    }
  }
  // Read again after the commit, because the ids gathered earlier lack any property that was just
  // added.
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  MemoryCollection out{**found, memory_property_ids(**cat, (*found)->id)};
  // The row read before a write misses nothing the ids need; take the fresh one all the same.
  if (const auto* row = find_catalogue_collection_by_id(**cat, (*found)->id)) out.row = *row;
  return out;
}

}  // namespace tw::tools
