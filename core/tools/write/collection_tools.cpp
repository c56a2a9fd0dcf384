/*
 * Carries out the tool calls that create, update and delete collections and global collections,
 * and describes their arguments in schemas. Each call reads its arguments, resolves names to rows,
 * builds its commands and passes them to commit_with_header in one go, then adds ids and names to
 * the answer that comes back. Argument and name errors return before that commit, so nothing has
 * been sent when one occurs. Creating a collection may also end early with a normal answer that
 * points to a similarly named one.
 */
#include "core/tools/write/collection_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/core-pure/view_filters_fold.h"
#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/collection_colours.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/read/answer_rows.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/write/frame.h"
#include "core/tools/write/presets.h"
#include "core/tools/write/property_tools.h"

namespace tw::tools {
namespace {

constexpr std::string_view kCollectionArg =
    "Collection name or id (list_collections shows them). Names match without case.";

// The white-space runs of a text made one space each, none at the ends.
std::string single_spaced(std::string_view text) {
  std::string out;
  // A gap is only remembered here and written just before the next kept character, so runs at
  // either end leave nothing: "  a   b " gives "a b".
  bool gap = false;
  while (!text.empty()) {
    std::string_view before = text;
    // decode_utf8 moves text past the character it read, which is why the position before the call
    // is kept.
    auto c = schema::decode_utf8(text);
    if (c && schema::is_unicode_white_space(*c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    if (!c) {
      // A malformed byte is kept as it is, one byte at a time.
      out += before.front();
      // Restarting from before makes the step exactly one byte whatever the failed decode did to
      // text, so the loop always moves on.
      text = before.substr(1);
      continue;
    }
    // The difference in length is the number of bytes the character took, so a two-byte letter
    // such as é is copied whole.
    out.append(before.substr(0, before.size() - text.size()));
  }
  return out;
}

// The optional "icon" and "description" of a create command, stored as given.
template <class Create>
Result<void> read_icon_and_description(const ToolArgs& args, Create& create) {
  // Both arguments are read before either is stored, so an error leaves create as it was. It is a
  // template because the commands for plain and global collections both have these two fields.
  auto icon = get_string_arg(args, "icon");
  if (!icon) return fail(std::move(icon.error()));
  auto description = get_string_arg(args, "description");
  if (!description) return fail(std::move(description.error()));
  create.icon = std::move(*icon);
  create.description = std::move(*description);
  return {};
}

json::Value name_id(std::string_view id, std::string_view name) { return json::Object{{"id", id}, {"name", name}}; }

}  // namespace

// Gives names that differ only in case, spacing or a plural ending the same key. "Runs" and "run"
// both become run. The key is for comparing, not for showing.
std::string collection_name_key(std::string_view name) {
  std::string key = single_spaced(pure::lower_text(schema::trim_unicode_space(name)));
  // After x or s the whole "es" goes, so "Boxes" becomes box and meets "Box"; otherwise only the s
  // goes, so "notes" becomes note. The length test keeps the index size() - 3 inside the text.
  if (key.size() > 2 && key.ends_with("es") && (key[key.size() - 3] == 'x' || key[key.size() - 3] == 's')) {
    key.resize(key.size() - 2);
  } else if (key.ends_with("s")) {
    key.pop_back();
  }
  return key;
}

std::string pick_collection_colour(const ToolCatalogue& cat) {
  // Counts the colours that assign_collection_colours returns for the collections, not the color
  // fields of their settings.
  const std::map<std::string, std::string> shown = core::assign_collection_colours(cat.collections);
  size_t best = 0;
  size_t best_count = SIZE_MAX;
  for (size_t i = 0; i < core::kCollectionPalette.size(); ++i) {
    size_t count = 0;
    for (const auto& [id, colour] : shown) count += colour == core::kCollectionPalette[i] ? 1 : 0;
    // The strict comparison lets the earlier palette entry win a tie: counts of 2, 1, 1 pick the
    // second. With no collections every count is 0 and the first entry is taken. Colours outside
    // the palette add to no count.
    if (count < best_count) {
      best = i;
      best_count = count;
    }
  }
  return std::string(core::kCollectionPalette[best]);
}

json::Value create_collection_schema() {
  json::Value properties = json::Object{
      {"type", "array"},
      {"items", json::Object{{"type", "object"}}},
      {"description",
       "Properties: [{\"name\": \"Distance\", \"kind\": \"number\", \"unit\": \"km\"}, {\"name\": \"Type\", \"kind\": "
       "\"tags\", \"options\": [\"Easy\", \"Long\"], \"multiple\": true}, {\"name\": \"Project\", \"kind\": "
       "\"relation\", \"targets\": [\"Projects\"]}, {\"name\": \"Pace\", \"kind\": \"formula\", \"formula\": "
       "\"…\"}]."}};
  // Only name is required. The colour names are written out by hand here and in
  // update_collection_schema, so a change to the palette has to be repeated in both.
  return object_schema(
      {{"name", string_schema("Title-case display name, e.g. 'Push-ups'.")},
       {"icon", string_schema("Optional single emoji.")},
       {"description", string_schema("Optional markdown description.")},
       {"properties", std::move(properties)},
       {"tree", bool_schema("Entries can hold sub-entries shown as a tree in the sidebar.")},
       {"color", string_schema("color: the collection's colour on the calendar and its colour dot: a palette name "
                               "(blue, red, green, orange, purple, teal, pink, yellow, indigo, brown, gray) or "
                               "#rrggbb; omit to get the automatic colour fewest collections use.")},
       {"force_create", bool_schema("Create even when a similarly named Collection exists (default false).")}},
      {"name"});
}

ToolAnswer create_collection_tool(ToolContext& ctx, const ToolArgs& args) {
  auto name = require_string_arg(args, "name");
  if (!name) return fail(std::move(name.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto force = get_bool_arg(args, "force_create");
  if (!force) return fail(std::move(force.error()));
  // force_create skips the whole comparison, so a second collection with a similar name can be
  // made on purpose.
  if (!force->value_or(false)) {
    const std::string key = collection_name_key(*name);
    // The first collection with the same key ends the call. That is a normal answer with created
    // false, not an error, and it carries the id to reuse.
    for (const core::CollectionRow& c : (*cat)->collections) {
      if (collection_name_key(c.name) != key) continue;
      // Only a near match shows a count, so only then are they read.
      auto counted = counted_catalogue(ctx);
      if (!counted) return fail(std::move(counted.error()));
      return json::Value(json::Object{
          {"created", false},
          {"fix", "Reuse near_match.id. Pass force_create: true only if the user wants a separate collection."},
          {"near_match", json::Object{{"entries", static_cast<uint64_t>(catalogue_entry_count(**counted, c.id))},
                                      {"id", c.id},
                                      {"name", c.name}}}});
    }
  }

  core::CreateCollection create;
  // The id is made here, not taken from the answer, so the property commands in the same batch can
  // already refer to the collection.
  create.id = new_id_text();
  auto tree = get_bool_arg(args, "tree");
  if (!tree) return fail(std::move(tree.error()));
  auto colour = collection_colour_arg(args);
  if (!colour) return fail(std::move(colour.error()));
  create.name = *name;
  if (auto r = read_icon_and_description(args, create); !r) return fail(std::move(r.error()));
  core::CollectionSettings settings;
  settings.tree = tree->value_or(false);
  // Without a colour argument the automatic choice is made now, from the catalogue read above, and
  // stored in the settings like a chosen one.
  settings.color = *colour ? std::move(**colour) : pick_collection_colour(**cat);
  create.settings = std::move(settings);
  // Copied now because create is moved into the command list below, while the id is still needed
  // for the properties and the answer.
  const std::string id = create.id;

  std::vector<core::Command> commands;
  // The collection goes in first, so the commands that add properties to it come after it in the
  // batch.
  commands.emplace_back(std::move(create));
  // Names of the properties defined so far in this call. Each further definition is given the
  // list, and the page test below reads it.
  std::vector<std::string> made;
  if (const json::Value* properties = json_map_get(args.args, "properties");
      properties != nullptr && properties->is_array()) {
    for (const json::Value& definition : properties->as_array()) {
      auto more = property_definition_commands(ctx, id, definition, made);
      if (!more) return fail(std::move(more.error()));
      for (core::Command& c : *more) commands.push_back(std::move(c));
      // back() is valid because the collection's command is already in the list. Only the last
      // command is looked at for a property name.
      if (const auto* p = std::get_if<core::CreateProperty>(&commands.back())) made.push_back(p->name);
    }
  }
  // A document property of any name counts as the page, and so does a property called page in any
  // case and of any kind. The second test keeps a collection from getting an added "Page" beside,
  // say, a text property named "PAGE".
  const bool has_page =
      std::any_of(commands.begin(), commands.end(),
                  [](const core::Command& c) {
                    const auto* p = std::get_if<core::CreateProperty>(&c);
                    return p != nullptr && p->kind == core::PropertyKind::Document;
                  }) ||
      std::any_of(made.begin(), made.end(), [](const std::string& n) { return pure::lower_text(n) == "page"; });
  if (!has_page) {
    core::CreateProperty page;
    page.id = new_id_text();
    page.collection_id = id;
    page.name = "Page";
    page.kind = core::PropertyKind::Document;
    commands.emplace_back(std::move(page));
  }

  auto out = commit_with_header(ctx, std::move(commands));
  if (!out) return out;
  // Read again after the commit, because the catalogue fetched at the start was taken before the
  // new collection and its properties existed.
  auto after = context_catalogue(ctx);
  if (!after) return fail(std::move(after.error()));
  out->set("collection", name_id(id, *name));
  out->set("created", true);
  out->set("properties", property_rows_json(collection_properties(**after, id)));
  return out;
}

json::Value update_collection_schema() {
  // The entries that accept null are those the tool can clear: null removes the value, while
  // leaving the key out keeps it. For title, one_entry_called and tree there is no removal.
  return object_schema(
      {{"collection", string_schema(kCollectionArg)},
       {"title", string_schema("New name.")},
       {"icon", nullable_string_schema("New emoji; null removes it.")},
       {"description", nullable_string_schema("The whole new Description (markdown; describe_collection's description "
                                              "is the current one); null removes it. The AI instructions are separate "
                                              "(ai_instructions).")},
       {"one_entry_called", string_schema("What one entry is called (\"Run\", \"Book\").")},
       {"tree", bool_schema("Entries can hold sub-entries shown as a tree.")},
       {"ai_instructions",
        nullable_string_schema("New AI instructions (short, plain rules); null or \"\" removes them.")},
       {"color", nullable_string_schema("color: the collection's colour on the calendar and its colour dot: a palette "
                                        "name (blue, red, green, orange, purple, teal, pink, yellow, indigo, brown, "
                                        "gray) or #rrggbb; empty = automatic (null or \"\").")},
       {"card_layout",
        json::Object{{"type", json::Array{"object", "null"}},
                     {"description",
                      "The card and entry-page design, the whole document (describe_collection shows the current one "
                      "as card_layout): e.g. {\"elements\": [{\"property\": \"Stage\"}, {\"property\": \"Project\"}]}. "
                      "Properties by name or id (turned into ids for you). null removes it."}}},
       {"presets",
        json::Object{
            {"type", "array"},
            {"items", json::Object{{"type", "object"}}},
            {"description",
             "The whole list of presets (starting values for a new entry; [] removes them all): [{\"name\": \"Quick "
             "task\", \"icon\": \"⚡\", \"values\": {\"Stage\": [\"Inbox\"], \"Project\": [\"Launch\"], \"@title\": "
             "\"Call …\"}, \"children\": [{\"collection\": \"Sets\", \"count\": 3, \"values\": {\"Reps\": 10}}], "
             "\"blocks\": {\"Notes\": \"markdown\"}}]. Values by property name or id: tags by option name, relations "
             "by entry title or id. Keep a preset's id to change it (describe_collection lists them)."}}}},
      {"collection"});
}

ToolAnswer update_collection_tool(ToolContext& ctx, const ToolArgs& args) {
  auto collection_text = require_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  auto collection = resolve_plain_collection(ctx, *collection_text);
  if (!collection) return fail(std::move(collection.error()));
  core::UpdateCollection update;
  update.id = collection->id;
  // Records changes to the command's own fields, that is name, icon and description. Changes
  // inside the settings have a flag of their own below.
  bool passed = false;

  auto title = get_string_arg(args, "title");
  if (!title) return fail(std::move(title.error()));
  if (*title) {
    update.name = **title;
    passed = true;
  }
  // Presence is tested first because a missing key and a null both come back without text. Missing
  // means no change, null clears the field, and text sets it. The pointers let one loop body fill
  // both fields.
  for (auto [key, field] : {std::pair{"icon", &update.icon}, std::pair{"description", &update.description}}) {
    if (!json_map_has(args.args, key)) continue;
    auto text = get_string_arg(args, key);
    if (!text) return fail(std::move(text.error()));
    *field = *text ? core::ThreeState<std::string>(std::move(**text)) : core::ThreeState<std::string>::cleared();
    passed = true;
  }

  // Edits are made on a copy of the current settings, so parts this call does not mention, such as
  // the views, are sent back unchanged and not lost.
  core::CollectionSettings settings = collection->settings;
  bool settings_passed = false;
  auto called = get_string_arg(args, "one_entry_called");
  if (!called) return fail(std::move(called.error()));
  if (*called) {
    settings.one_entry_called = std::move(**called);
    settings_passed = true;
  }
  auto tree = get_bool_arg(args, "tree");
  if (!tree) return fail(std::move(tree.error()));
  if (*tree) {
    settings.tree = **tree;
    settings_passed = true;
  }
  if (json_map_has(args.args, "ai_instructions")) {
    auto text = get_string_arg(args, "ai_instructions");
    if (!text) return fail(std::move(text.error()));
    // Null, empty text and text of only spaces all end as no instructions. trimmed is a view into
    // text, so it must be copied into the settings while text is alive.
    std::string_view trimmed = *text ? schema::trim_unicode_space(**text) : std::string_view();
    settings.ai_instructions = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    settings_passed = true;
  }
  if (json_map_has(args.args, "color")) {
    auto colour = collection_colour_arg(args);
    if (!colour) return fail(std::move(colour.error()));
    // An empty result is stored as well: it takes away the chosen colour. No automatic one is
    // picked here, unlike at creation.
    settings.color = std::move(*colour);
    settings_passed = true;
  }
  if (const json::Value* layout = json_map_get(args.args, "card_layout")) {
    if (layout->is_null()) {
      settings.card_layout.reset();
    } else {
      // What gets stored is the form check_card_layout returns, not the layout that was sent.
      auto checked = check_card_layout(ctx, collection->id, *layout);
      if (!checked) return fail(std::move(checked.error()));
      settings.card_layout = std::move(*checked);
    }
    settings_passed = true;
  }
  if (const json::Value* presets = json_map_get(args.args, "presets")) {
    // The new list replaces the old one, so a preset missing from it is dropped and [] removes
    // them all. check_preset is given the stored presets along with each new one.
    std::vector<core::Preset> checked;
    if (presets->is_array()) {
      for (const json::Value& p : presets->as_array()) {
        auto preset = check_preset(ctx, collection->id, p, collection->settings.presets);
        if (!preset) return fail(std::move(preset.error()));
        checked.push_back(std::move(*preset));
      }
    }
    settings.presets = std::move(checked);
    settings_passed = true;
  }
  // Clearing a value counts as a change, since the flags follow what was passed and not whether
  // the value differs. Only a call that names no field ends here.
  if (!passed && !settings_passed) {
    return fail(invalid_error("Nothing to change.",
                              "Pass title, icon, description, one_entry_called, tree, "
                              "ai_instructions, color, card_layout or presets."));
  }
  // The settings travel only when one of them was passed, so a call that just renames the
  // collection carries none.
  if (settings_passed) update.settings = std::move(settings);

  auto out = commit_with_header(ctx, {core::Command(std::move(update))});
  if (!out) return out;
  // The row was read before the commit and still has the old name, so a new title takes its place
  // in the answer.
  out->set("collection", name_id(collection->id, *title ? **title : collection->name));
  return out;
}

json::Value delete_collection_schema() {
  return object_schema({{"collection", string_schema(kCollectionArg)}}, {"collection"});
}

ToolAnswer delete_collection_tool(ToolContext& ctx, const ToolArgs& args) {
  auto text = require_string_arg(args, "collection");
  if (!text) return fail(std::move(text.error()));
  // Resolves plain collections only; global ones have a tool of their own.
  auto collection = resolve_plain_collection(ctx, *text);
  if (!collection) return fail(std::move(collection.error()));
  core::DeleteCollection del;
  del.id = collection->id;
  auto out = commit_with_header(ctx, {core::Command(std::move(del))});
  if (!out) return out;
  // The id and name come from the row resolved before the commit, so they are still at hand once
  // the collection is deleted.
  out->set("collection", name_id(collection->id, collection->name));
  out->set("restore", fmt::format("restore_item with kind collection and id {} brings it back.", collection->id));
  return out;
}

json::Value create_global_collection_schema() {
  return object_schema(
      {{"name", string_schema("Its name.")},
       {"icon", string_schema("An emoji.")},
       {"description", string_schema("A short description (markdown).")},
       {"collections", string_list_schema("The Collections it shows (names or ids). Leave out for all.")}},
      {"name"});
}

ToolAnswer create_global_collection_tool(ToolContext& ctx, const ToolArgs& args) {
  auto name = require_string_arg(args, "name");
  if (!name) return fail(std::move(name.error()));
  auto texts = get_string_list_arg(args, "collections");
  if (!texts) return fail(std::move(texts.error()));
  std::vector<std::string> ids;
  if (*texts) {
    for (const std::string& t : **texts) {
      auto c = resolve_plain_collection(ctx, t);
      if (!c) return fail(std::move(c.error()));
      // Duplicates are found by resolved id, so a collection given once by name and once by id
      // becomes one member.
      if (std::find(ids.begin(), ids.end(), c->id) == ids.end()) ids.push_back(c->id);
    }
  }
  core::CreateGlobalCollection create;
  create.id = new_id_text();
  create.name = *name;
  if (auto r = read_icon_and_description(args, create); !r) return fail(std::move(r.error()));
  core::GlobalCollectionSettings settings;
  // With no ids the members keep their default, so an empty list has the same effect as leaving
  // the argument out, which the schema describes as showing all. Include is set only together with
  // at least one id.
  if (!ids.empty()) {
    settings.members.mode = core::MembersMode::Include;
    settings.members.ids = std::move(ids);
  }
  create.settings = std::move(settings);
  const std::string id = create.id;
  auto out = commit_with_header(ctx, {core::Command(std::move(create))});
  if (!out) return out;
  out->set("global_collection", name_id(id, *name));
  return out;
}

json::Value delete_global_collection_schema() {
  return object_schema({{"collection", string_schema("The global collection: name or id.")}}, {"collection"});
}

ToolAnswer delete_global_collection_tool(ToolContext& ctx, const ToolArgs& args) {
  auto text = require_string_arg(args, "collection");
  if (!text) return fail(std::move(text.error()));
  // Resolves either kind of collection, so a plain one can be recognised and answered with the
  // name of the right tool.
  auto resolved = resolve_collection(ctx, *text);
  if (!resolved) return fail(std::move(resolved.error()));
  // The pointer aims into resolved, which therefore has to stay alive until the answer is filled
  // in.
  const auto* global = std::get_if<core::GlobalCollectionRow>(&*resolved);
  if (global == nullptr) {
    return fail(
        invalid_error(fmt::format("\"{}\" is a Collection, not a global collection.", json::shown_in_message(*text)),
                      "Use delete_collection for a Collection."));
  }
  core::DeleteGlobalCollection del;
  del.id = global->id;
  auto out = commit_with_header(ctx, {core::Command(std::move(del))});
  if (!out) return out;
  out->set("global_collection", name_id(global->id, global->name));
  out->set("restore", fmt::format("restore_item with kind global_collection and id {} brings it back.", global->id));
  return out;
}

}  // namespace tw::tools
