/*
 * Turns a person's edits to a collection's _collection.json into commands on the app's data.
 * read_collection_file first settles which collection the file speaks for, then compares three
 * versions key by key: the file, the base text kept on its record, and what the app would render
 * now. The comparison gathers commands, errors and protected keys in a CollectionFileChanges and
 * applies nothing itself. One error refuses the whole file before any command is applied, and a
 * failed application leaves the record as it was. A collection folder the person renamed is
 * recognized here too, through the id in its file.
 */
#include "core/folder/inbound/collection_read.h"

#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/collection_file.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/folder_json_text.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/format/front_values.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/model/visibility.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/link_renames.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/worker_state.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::folder {

namespace {

// Fix texts shown beside a problem. This one goes with text that does not parse; kFixTheFile goes
// with JSON that parses but holds values that cannot be used.
constexpr std::string_view kFixTheJson = "Fix the JSON; nothing in it is read until then.";
constexpr std::string_view kFixTheFile = "Fix it in _collection.json; nothing in it is read until then.";
constexpr std::string_view kNotThisId = "The `id` in this file is not this collection's id.";
constexpr std::string_view kPutIdBack = "Put the id back as it was.";
constexpr std::string_view kNotACollection = "This folder is not a collection, so its _collection.json is not read.";
constexpr std::string_view kMakeCollectionsInApp = "Make collections in the app; their folders appear here.";
constexpr std::string_view kAppOnlyFix = "Change it in the app (collection settings).";
constexpr std::string_view kConflictWord = "conflict";

// One shared null that lives as long as the program, so member_or_null can return a reference to
// it without the caller having to think about its lifetime.
const json::Value kNullJson;

// A member of an object, or null for a missing key or a value that is no object.
const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  // A found member is returned by reference into `value`, which must outlive the result. A missing
  // key and a key holding null look the same from here on, so deleting a top-level key and writing
  // null for it read as the same edit.
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found ? *found : kNullJson;
}

// Empty text counts as blank as well, because all_of is true for an empty range.
bool is_blank_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// A name the file may set: a string with something besides white space, as written.
std::optional<std::string> usable_name(const json::Value& value) {
  // Blankness only decides whether the name is refused. A name with spaces around it is returned
  // with them, not trimmed.
  if (!value.is_string() || is_blank_text(value.as_string())) return std::nullopt;
  return value.as_string();
}

// Numbers compare as doubles; one that is not finite counts as null.
std::optional<double> finite_number(const json::Value& value) {
  // The kind of the value is not tested here, so a caller must already know it is a number;
  // reads_as_null checks is_number first for that reason.
  const double x = value.as_number();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// Counting NaN and the infinities as null keeps comparisons stable: NaN is not equal to itself, so
// otherwise an untouched one would look like an edit at every reading.
bool reads_as_null(const json::Value& value) { return value.is_null() || (value.is_number() && !finite_number(value)); }

// property id -> property object, for the elements with a string id (a repeated id keeps the
// first element, as the file lists it).
std::map<std::string, json::Value> properties_by_id(const json::Value& document) {
  // Used for the base and the current version, where elements without a string id are simply left
  // out. In the person's file such elements matter, so property_changes walks that list itself and
  // reads them as new properties.
  std::map<std::string, json::Value> by_id;
  for (json::Value& item : value_as_list(member_or_null(document, "properties"))) {
    const json::Value& id = member_or_null(item, "id");
    if (id.is_string()) by_id.emplace(id.as_string(), std::move(item));
  }
  return by_id;
}

std::expected<core::PropertyConfig, std::string> property_config_from_value(const json::Value& value) {
  auto config = json::from_value<core::PropertyConfig>(value);
  if (!config) return std::unexpected(config.error().text());
  return std::move(*config);
}

// The first path of `fresh` that `known` does not hold.
std::optional<std::string> first_new_unknown_key(const std::vector<std::string>& fresh,
                                                 const std::vector<std::string>& known) {
  // Keys the app's current data already carries are tolerated and only newly written ones are
  // reported. With known {"x"} and fresh {"x", "colr"}, the result is "colr", so a typing mistake
  // is refused while an old unknown key passes through.
  for (const std::string& path : fresh) {
    if (std::ranges::find(known, path) == known.end()) return path;
  }
  return std::nullopt;
}

// Builds dotted paths for messages and comparison: prefix "display." and member "x" give
// "display.x". Only the keys count; the values of unknown members are not looked at.
void add_unknown_members(std::vector<std::string>& paths, std::string_view prefix, const json::Unknown& unknown) {
  for (const auto& [key, value] : unknown.members) paths.push_back(fmt::format("{}{}", prefix, key));
}

// A property the model does not hold counts as not closed.
bool property_closed_to_ai(const FolderModel& model, const std::string& property_id) {
  const auto found = model.properties.find(property_id);
  return found != model.properties.end() && found->second.config.no_ai;
}

// One element of "properties" as the reading needs it.
struct PropertyElement {
  // How error messages name the element: its written name, or "a property" when the name is
  // missing or not a string.
  std::string label;
  std::optional<std::string> name;
  std::optional<core::PropertyKind> kind;  // none: missing or not a kind name
  bool config_given = false;
  // Starts out as an error with no text, so it means something only when config_given is true.
  // Test config_given before reading either the value or the error.
  std::expected<core::PropertyConfig, std::string> config = std::unexpected(std::string());
};

// Parses an element without reporting anything. Bad parts are left in the result, and
// changed_property or new_property decides whether they matter, so an invalid kind or config that
// the file did not change raises no error. `current_object` is null for a new property.
PropertyElement read_property_element(const json::Value& element, const json::Value& current_object) {
  PropertyElement out;
  const json::Value& name = member_or_null(element, "name");
  out.label = name.is_string() ? name.as_string() : std::string("a property");
  if (name.is_string()) out.name = name.as_string();
  const json::Value& kind = member_or_null(element, "kind");
  if (!kind.is_null()) {
    auto read = json::from_value<core::PropertyKind>(kind);
    if (read) out.kind = *read;
  }
  const json::Value& config = member_or_null(element, "config");
  // A missing or null config is "not given" rather than "cleared", so removing the key from the
  // file leaves the property's config alone.
  if (config.is_null()) return out;
  out.config_given = true;
  out.config = property_config_from_value(config);
  if (!out.config) return out;
  // Unknown keys of the current config are the accepted ones. For a new property, or when the
  // current config does not parse, this list stays empty and any unknown key is refused.
  std::vector<std::string> known;
  const json::Value& current_config = member_or_null(current_object, "config");
  if (!current_config.is_null()) {
    auto current = property_config_from_value(current_config);
    if (current) known = property_config_unknown_keys(*current);
  }
  if (auto key = first_new_unknown_key(property_config_unknown_keys(*out.config), known)) {
    // The parsed config is replaced by an error, so a config with a new unknown key cannot reach a
    // command even though it parsed.
    out.config = std::unexpected(fmt::format("unknown field `{}`", *key));
  }
  return out;
}

// The collection's own fields: the UpdateCollection, when the file set any of them.
void collection_field_changes(const FolderModel& model, std::string_view collection_id, const json::Value& file,
                              const json::Value& base, const json::Value& current,
                              std::optional<std::string_view> taken_over_folder, CollectionFileChanges& out) {
  core::UpdateCollection update;
  update.id = std::string(collection_id);
  bool any = false;
  // A name edited in the file wins over the folder's name. If the folder was renamed to "Reading"
  // and `name` was changed to "Novels" at the same time, the collection becomes "Novels".
  const bool name_changed = changed_in_file("name", file, base, current);
  if (taken_over_folder && !name_changed) {
    std::string name = strip_id_suffix(*taken_over_folder, collection_id);
    const auto held = model.collections.find(std::string(collection_id));
    // A folder renamed only in letter case, or to the name the collection has, asks for nothing.
    if (held == model.collections.end() || held->second.name != name) {
      update.name = std::move(name);
      any = true;
    }
  }
  if (name_changed) {
    if (auto name = usable_name(member_or_null(file, "name"))) {
      update.name = std::move(*name);
      any = true;
    } else {
      out.errors.emplace_back("`name` must be text.");
    }
  }
  for (const std::string_view key : {std::string_view("icon"), std::string_view("description")}) {
    if (!changed_in_file(key, file, base, current)) continue;
    auto text = yaml_scalar_to_text(member_or_null(file, key));
    // A value with no text form clears the field, which is different from leaving the field unset
    // in the update: unset means the file did not change it.
    core::ThreeState<std::string> field =
        text ? core::ThreeState<std::string>(std::move(*text)) : core::ThreeState<std::string>::cleared();
    (key == "icon" ? update.icon : update.description) = std::move(field);
    any = true;
  }
  if (changed_in_file("tags", file, base, current)) {
    std::vector<std::string> tag_ids;
    for (const json::Value& item : value_as_list(member_or_null(file, "tags"))) {
      auto text = yaml_scalar_to_text(item);
      if (!text) {
        out.errors.emplace_back("`tags` are names.");
        // Going on after a bad tag lets one message list every tag that failed. The shortened tag
        // list that results is never applied, because any error makes read_collection_file refuse
        // the file.
        continue;
      }
      auto tag = resolve_folder_tag(model, "", *text);
      if (tag) {
        tag_ids.push_back(std::move(*tag));
      } else {
        out.errors.push_back(fmt::format("`tags`: {}", tag.error()));
      }
    }
    update.tags = std::move(tag_ids);
    any = true;
  }
  if (changed_in_file("settings", file, base, current)) {
    auto settings = collection_settings_from_value(member_or_null(file, "settings"));
    if (!settings) {
      out.errors.push_back(fmt::format("`settings`: {}", settings.error()));
    } else {
      // Unknown keys are judged against the current settings, as for a property's config: those
      // the app already holds may stay, and a new one is an error.
      std::vector<std::string> known;
      if (auto held = collection_settings_from_value(member_or_null(current, "settings"))) {
        known = collection_settings_unknown_keys(*held);
      }
      if (auto key = first_new_unknown_key(collection_settings_unknown_keys(*settings), known)) {
        out.errors.push_back(fmt::format("`settings`: unknown field `{}`", *key));
      } else {
        update.settings = std::move(*settings);
        any = true;
      }
    }
  }
  // Without this test a file that changed none of these fields would still send an update carrying
  // nothing but the id.
  if (any) out.commands.emplace_back(std::move(update));
}

// An element whose id names a current property: the UpdateProperty of what the file changed.
void changed_property(const FolderModel& model, const std::string& id, const json::Value& element,
                      const json::Value& base_object, const json::Value& current_object, PropertyElement read,
                      CollectionFileChanges& out) {
  // Only the changed fields are filled in, so a kind edited in the file does not overwrite a name
  // the app changed since the base.
  core::UpdateProperty update;
  update.id = id;
  bool any = false;
  if (changed_in_file("name", element, base_object, current_object)) {
    if (auto name = usable_name(member_or_null(element, "name"))) {
      update.name = std::move(*name);
      any = true;
    } else {
      out.errors.emplace_back("a property `name` must be text.");
    }
  }
  if (changed_in_file("kind", element, base_object, current_object)) {
    if (read.kind) {
      update.kind = *read.kind;
      any = true;
    } else {
      out.errors.push_back(fmt::format("\"{}\": unknown `kind`.", read.label));
    }
  }
  // When `config` was changed by removing it, config_given is false and nothing happens: no update
  // and no error.
  if (changed_in_file("config", element, base_object, current_object) && read.config_given) {
    if (read.config) {
      update.config = std::move(*read.config);
      any = true;
    } else {
      out.errors.push_back(fmt::format("\"{}\" `config`: {}", read.label, read.config.error()));
    }
  }
  if (changed_in_file("tagOptions", element, base_object, current_object)) {
    auto options = tag_options_from_value(element, model, id);
    if (!options) {
      // Three outcomes: an error, no `tagOptions` in the element (left unset), or a list, which
      // replaces the options as a whole and may be empty.
      out.errors.push_back(fmt::format("\"{}\": {}", read.label, options.error()));
    } else if (*options) {
      update.tag_options = std::move(**options);
      any = true;
    }
  }
  if (any) out.commands.emplace_back(std::move(update));
}

// An element without a current id: a CreateProperty, when it has a usable name and kind.
void new_property(const FolderModel& model, std::string_view collection_id, const json::Value& element,
                  PropertyElement read, const std::function<std::string()>& new_id, CollectionFileChanges& out) {
  const std::optional<std::string> name = read.name ? usable_name(member_or_null(element, "name")) : std::nullopt;
  if (!name || !read.kind) {
    // Without both a name and a kind there is nothing to create, so this ends here; later config
    // or tag option mistakes are reported only once these two are right.
    out.errors.push_back(
        fmt::format("\"{}\": a new property needs a `name` and a `kind` (see _schema.md).", read.label));
    return;
  }
  core::CreateProperty create;
  // The id is always a fresh one, even if the element carries an id that no current property has.
  // It must be set before the tag options are resolved below, since they are looked up for this
  // property id.
  create.id = new_id();
  create.collection_id = std::string(collection_id);
  create.name = *name;
  create.kind = *read.kind;
  if (read.config_given) {
    if (read.config) {
      create.config = std::move(*read.config);
    } else {
      // The create command is still added after this error, but it goes no further: the caller
      // drops all commands when there are errors.
      out.errors.push_back(fmt::format("\"{}\" `config`: {}", read.label, read.config.error()));
    }
  }
  auto options = tag_options_from_value(element, model, create.id);
  if (!options) {
    out.errors.push_back(fmt::format("\"{}\": {}", read.label, options.error()));
  } else if (*options) {
    create.tag_options = std::move(**options);
  }
  out.commands.emplace_back(std::move(create));
}

void property_changes(const FolderModel& model, std::string_view collection_id, const json::Value& file,
                      const json::Value& base, const json::Value& current,
                      const std::function<std::string()>& new_id, CollectionFileChanges& out) {
  // Three lists are matched by id. The file's elements drive updates and creations, and the base's
  // ids drive deletions.
  const auto base_properties = properties_by_id(base);
  const auto current_properties = properties_by_id(current);
  std::set<std::string> seen;
  for (const json::Value& element : value_as_list(member_or_null(file, "properties"))) {
    const json::Value& id_value = member_or_null(element, "id");
    const auto current_object =
        id_value.is_string() ? current_properties.find(id_value.as_string()) : current_properties.end();
    PropertyElement read =
        read_property_element(element, current_object == current_properties.end() ? kNullJson : current_object->second);
    if (current_object == current_properties.end()) {
      new_property(model, collection_id, element, std::move(read), new_id, out);
      continue;
    }
    const std::string& id = current_object->first;
    // Marked as seen before the closed-to-AI test, and whether or not anything changed, so that a
    // property still listed in the file is not deleted by the loop below.
    seen.insert(id);
    // A property closed to AI shows only that it exists; nothing in the file may change it.
    if (property_closed_to_ai(model, id)) continue;
    const auto base_object = base_properties.find(id);
    changed_property(model, id, element, base_object == base_properties.end() ? kNullJson : base_object->second,
                     current_object->second, std::move(read), out);
  }
  // Only what the base had and the file dropped is deleted: a property the app added since the
  // base is not in the file yet, and must survive the reading.
  for (const auto& [id, object] : base_properties) {
    // For example, with base {a, b}, current {a, b, c} and file {a}, only b is deleted: a was seen
    // and c is not in the base. An id the app has already removed is skipped because there is
    // nothing left to delete. A property closed to AI survives even when its element is dropped.
    if (seen.contains(id) || !current_properties.contains(id) || property_closed_to_ai(model, id)) continue;
    core::DeleteProperty remove;
    remove.id = id;
    out.commands.emplace_back(std::move(remove));
  }
}

// Drops the parse error, for text where a failure just means there is nothing to compare with. The
// person's own file goes through read_json_text directly, because its error is shown.
std::optional<json::Value> parsed_json(std::string_view text) {
  auto value = read_json_text(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Other files still link the collection's entries under the folder's old name until they are
// written again; reading one of them before then must find the same entries, not leave the links
// as plain text.
void remember_links_into_folder(FolderWorker& worker, const std::string& collection_id) {
  // Needs the names index as it was before the rename, so it must run before
  // folder_index_forget_collection. The keys are lower-cased link texts, the form
  // entry_named_by_link looks up when neither the names index nor a file record matches.
  const auto folder = worker.names.collection_folders.find(collection_id);
  if (folder == worker.names.collection_folders.end()) return;
  for (const auto& [entry_id, place] : worker.names.entry_files) {
    if (place.folder == folder->second) worker.link_rename_memory[lower_name(place_link_text(place))] = entry_id;
  }
}

}  // namespace

// Equality as the person would see it, not as the values are stored. The tests run from special to
// general: raw values first, then nulls, then numbers, and only then the kinds, so 1 and 1.0 are
// equal while 1 and "1" are not. Arrays must match in order. Inside nested objects a null member
// is not the same as a missing one, since the sizes differ.
bool json_values_equal(const json::Value& a, const json::Value& b) {
  if (a.is_raw() || b.is_raw()) return json_value_copy(a) == json_value_copy(b);
  if (reads_as_null(a) || reads_as_null(b)) return reads_as_null(a) && reads_as_null(b);
  if (a.is_number() || b.is_number()) return a.is_number() && b.is_number() && a.as_number() == b.as_number();
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const json::Array& x = a.as_array();
    const json::Array& y = b.as_array();
    return x.size() == y.size() && std::ranges::equal(x, y, json_values_equal);
  }
  if (a.is_object()) {
    // Members are held sorted by key, so equal objects line up member by member.
    const json::Object& x = a.as_object();
    const json::Object& y = b.as_object();
    return x.size() == y.size() && std::ranges::equal(x, y, [](const auto& m, const auto& n) {
             return m.first == n.first && json_values_equal(m.second, n.second);
           });
  }
  return a == b;
}

// An edit is a value that differs from both the base and the current one. With base "A" and
// current "B", a file saying "A" is merely old and the app's change stands; "B" already agrees;
// "C" is the person's edit and wins over the app's. Comparing with the base alone would send
// updates that change nothing, and comparing with the current value alone would undo the app's
// changes.
bool changed_in_file(std::string_view key, const json::Value& file, const json::Value& base,
                     const json::Value& current) {
  const json::Value& value = member_or_null(file, key);
  return !json_values_equal(value, member_or_null(base, key)) && !json_values_equal(value, member_or_null(current, key));
}

std::optional<json::Value> collection_settings_value(std::string_view text) { return parsed_json(text); }

std::expected<core::CollectionSettings, std::string> collection_settings_from_value(const json::Value& value) {
  auto settings = json::from_value<core::CollectionSettings>(value);
  if (!settings) return std::unexpected(settings.error().text());
  return std::move(*settings);
}

// Views and presets are named by id rather than position, as in "views[v1].x", so reordering them
// does not make a known key look new.
std::vector<std::string> collection_settings_unknown_keys(const core::CollectionSettings& settings) {
  std::vector<std::string> paths;
  add_unknown_members(paths, "", settings.unknown);
  for (const core::View& view : settings.views) add_unknown_members(paths, fmt::format("views[{}].", view.id), view.unknown);
  for (const core::Preset& preset : settings.presets) {
    add_unknown_members(paths, fmt::format("presets[{}].", preset.id), preset.unknown);
  }
  return paths;
}

std::vector<std::string> property_config_unknown_keys(const core::PropertyConfig& config) {
  std::vector<std::string> paths;
  add_unknown_members(paths, "", config.unknown);
  if (config.display) add_unknown_members(paths, "display.", config.display->unknown);
  return paths;
}

std::expected<std::optional<std::vector<std::string>>, std::string> tag_options_from_value(
    const json::Value& property_object, const FolderModel& model, std::string_view property_id) {
  // A missing or null `tagOptions` returns success with an empty optional, which callers must keep
  // apart from a list without elements. Unlike the collection's `tags`, the first bad option ends
  // the reading with its error.
  const json::Value& options = member_or_null(property_object, "tagOptions");
  if (options.is_null()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> tag_ids;
  for (const json::Value& item : value_as_list(options)) {
    auto text = yaml_scalar_to_text(item);
    if (!text) return std::unexpected(std::string("tag options are names."));
    auto tag = resolve_folder_tag(model, property_id, *text);
    if (!tag) return std::unexpected(std::move(tag.error()));
    tag_ids.push_back(std::move(*tag));
  }
  return std::optional<std::vector<std::string>>(std::move(tag_ids));
}

// Works out the changes without touching the worker. `taken_over_folder` is set only when the
// collection is being matched to a renamed folder, and `new_id` supplies one id for each property
// created. The commands may be used only when `errors` is empty, since they can be incomplete
// otherwise.
CollectionFileChanges collection_file_changes(const FolderModel& model, std::string_view collection_id,
                                              const json::Value& file, const json::Value& base,
                                              const json::Value& current,
                                              std::optional<std::string_view> taken_over_folder,
                                              const std::function<std::string()>& new_id) {
  CollectionFileChanges out;
  // These keys never become commands. An edit to one is reported but is not an error, so the other
  // edits in the file still go through.
  for (const std::string_view key : {"ai", "hidden", "folder"}) {
    if (changed_in_file(key, file, base, current)) out.protected_keys.emplace_back(key);
  }
  collection_field_changes(model, collection_id, file, base, current, taken_over_folder, out);
  property_changes(model, collection_id, file, base, current, new_id, out);
  return out;
}

void read_collection_file(FolderWorker& worker, std::string_view path, std::string_view folder_name,
                          const FileReadState& file, int64_t now_ms) {
  const FileRec* found = folder_index_record(worker.manifest, path);
  // A record of another kind at this path counts as no record, so its id is not mistaken for a
  // collection's.
  const FileRec* record = found && found->kind == FileKind::Collection ? found : nullptr;

  auto parsed = read_json_text(file.text);
  if (!parsed) {
    std::optional<std::string_view> id;
    // The id is taken from the record, because the id in the file cannot be read when the text
    // does not parse.
    if (record) id = record->id;
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, id, ProblemKind::FixThese,
                      fmt::format("This is not valid JSON: {}.", parsed.error().text()), kFixTheJson, now_ms);
    return;
  }
  const json::Value& file_json = *parsed;
  const json::Value& file_id = member_or_null(file_json, "id");

  std::string collection_id;
  bool taken_over = false;
  const auto refuse_other_id = [&] {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, collection_id,
                      ProblemKind::FixThese, kNotThisId, kPutIdBack, now_ms);
  };
  // The record at this path decides first, then the folder's name, and the id written in the file
  // comes last, since a person can copy or edit it.
  if (record) {
    collection_id = record->id;
  } else if (auto named = folder_index_find_by_name(worker.names, folder_name)) {
    collection_id = std::move(*named);
  } else if (file_id.is_string() && collection_in_folder(worker.model, file_id.as_string())) {
    const auto recorded = folder_index_lookup(worker.manifest, FileKind::Collection, file_id.as_string());
    // The written id is accepted only when the collection's recorded file is gone or was never
    // recorded, which is how a renamed folder looks. In a copied folder the original file still
    // exists, so the id stays empty and the copy is refused below instead of taking the collection
    // over.
    if (!recorded || !file_exists_in_folder(worker, *recorded)) {
      collection_id = file_id.as_string();
      taken_over = true;
    }
  }
  if (collection_id.empty()) {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt,
                      ProblemKind::FixThese, kNotACollection, kMakeCollectionsInApp, now_ms);
    return;
  }
  // A missing id, or one that is not a string, is let through. Only a different string id is
  // refused, as when another collection's file was put in this folder.
  if (file_id.is_string() && file_id.as_string() != collection_id) {
    refuse_other_id();
    return;
  }
  // A collection that is not shown in the folder is left without a problem note or a new record.
  if (!collection_in_folder(worker.model, collection_id)) return;
  if (read_only_guard(worker, path, file, now_ms)) return;

  const std::optional<std::string> rendered = render_collection_file(worker.model, collection_id);
  // If the collection cannot be rendered, `current` is null and each of its keys reads as missing.
  const json::Value current = rendered ? parsed_json(*rendered).value_or(json::Value()) : json::Value();

  std::optional<json::Value> base;
  if (record) {
    base = parsed_json(record->base);
  } else if (taken_over) {
    // After a rename the base is still on the record of the former path. Using it lets edits made
    // together with the rename be told from the app's own changes.
    if (auto former = folder_index_lookup(worker.manifest, FileKind::Collection, collection_id)) {
      if (const FileRec* former_record = folder_index_record(worker.manifest, *former)) {
        base = collection_settings_value(former_record->base);
      }
    }
  }

  if (!base) {
    // With nothing to tell the person's edits from the app's, the data wins and the person's
    // version is kept aside when it says something else.
    if (!json_values_equal(file_json, current)) {
      note_conflict(worker.problems, worker.canonical_root, path, collection_id, kConflictWord, now_ms);
    }
    record_read_file(worker, path, collection_id, FileKind::Collection, file, std::string());
    worker.pending.collections.insert(collection_id);
    return;
  }

  std::optional<std::string_view> taken_over_folder;
  if (taken_over) taken_over_folder = folder_name;
  CollectionFileChanges changes = collection_file_changes(worker.model, collection_id, file_json, *base, current,
                                                          taken_over_folder, [] { return core::new_row_id_text(); });
  // Checked before anything is applied. The record keeps its old base, so once the person corrects
  // the file, the good edits made alongside the bad one still count as changes.
  if (!changes.errors.empty()) {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, collection_id,
                      ProblemKind::FixThese, fmt::format("{}", fmt::join(changes.errors, " ")), kFixTheFile, now_ms);
    return;
  }
  if (!changes.commands.empty()) {
    // Applied before the file is recorded: if this fails, the return below leaves the old base in
    // place and the edits are not taken as done.
    auto applied = apply_as_folder(worker, path, std::move(changes.commands));
    if (!applied) {
      note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, collection_id,
                        ProblemKind::FixThese, applied.error(), now_ms);
      return;
    }
  }
  // One key for each path, so a later reading of the same file that leaves the protected keys
  // alone clears the note.
  const std::string protected_key = fmt::format("protected:{}", path);
  if (!changes.protected_keys.empty()) {
    note_problem(worker.problems, protected_key, ProblemKind::AppOnlyChange, path, collection_id,
                 fmt::format("`{}` can only be changed in the app, so the change was undone in this file.",
                             fmt::join(changes.protected_keys, "`, `")),
                 kAppOnlyFix, now_ms);
  } else {
    clear_problem(worker.problems, protected_key);
  }
  if (taken_over) {
    // The order matters. The old link texts are saved while the names index still holds the old
    // folder, then that folder is forgotten, and then the new one is noted, using the model as it
    // stands after the commands were applied.
    remember_links_into_folder(worker, collection_id);
    folder_index_forget_collection(worker.names, collection_id);
    folder_index_note_collection_folder(worker.names, worker.model, collection_id, folder_name);
    worker.pending.full_rewrite = true;
  }
  // Reached only when no error occurred. The text just read becomes the base for the next reading,
  // so the same edits are not found again.
  record_read_file(worker, path, collection_id, FileKind::Collection, file, file.text);
  // Marked even when no command was sent: a protected key may have been edited, and the note tells
  // the person that the change was undone in the file.
  worker.pending.collections.insert(collection_id);
}

}  // namespace tw::folder
