/*
 * Plans and applies the import of inbox rows into the folder's model. Each row is first planned on
 * its own against an unchanged model into an error, nothing to do, or a list of commands for one
 * entry; planning writes only to the lookup cache the rows share. The run then sends the commands
 * of all planned rows as one batch, and when the batch is refused it drops the row at fault,
 * reports it and tries again with the rest. A dry run stops after planning and only counts.
 * Messages must be taken in before planning, because rows are judged and compared by what the
 * model holds.
 */
#include "core/folder/inbox/inbox_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/folder/format/entry_file.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/format/yaml_scalars.h"
#include "core/folder/inbound/value_commands.h"
#include "core/folder/inbox/csv.h"
#include "core/folder/inbox/inbox_files.h"
#include "core/folder/model/visibility.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/worker_state.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tools/lists/text_lists.h"

namespace tw::folder {

namespace {

using core::PropertyKind;

constexpr std::string_view kTitleNotText = "`title` must be text.";

// A key's value as trimmed text; nothing for null, lists and maps.
std::optional<std::string> import_scalar_text(const json::Value& value) {
  std::optional<std::string> text = yaml_scalar_to_text(value);
  if (text) *text = std::string(schema::trim_unicode_space(*text));
  return text;
}

// Null and other values that are not text do not count as blank. Callers ask this only for CSV
// cells, where a blank means leave it alone.
bool import_cell_blank(const json::Value& value) {
  return value.is_string() && schema::trim_unicode_space(value.as_string()).empty();
}

// The value of the first key spelled exactly `name` in any ASCII letter case.
const json::Value* import_key_value(const InboxRow& row, std::string_view name) {
  for (const FrontPair& pair : row.keys) {
    if (tools::equals_ascii_nocase(pair.key, name)) return &pair.value;
  }
  return nullptr;
}

// Looks only at the first key of that name: if its value is blank, a later key of the same name is
// not tried.
std::optional<std::string> import_key_text(const InboxRow& row, std::string_view name) {
  const json::Value* value = import_key_value(row, name);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text = import_scalar_text(*value);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The stored value in the form a setValue carries it, so that the two can be compared.
core::ValueData import_stored_value(const FolderModel& model, std::string_view entry_id,
                                    std::string_view property_id) {
  // An entry or property with no stored value gives a default `ValueData`, so a command that sets
  // an equally empty value is seen as no change.
  core::ValueData out;
  const auto values = model.values.find(std::string(entry_id));
  if (values == model.values.end()) return out;
  const auto found = values->second.find(std::string(property_id));
  if (found == values->second.end()) return out;
  const core::ValueRow& row = found->second;
  out.text = row.text;
  out.num = row.num;
  out.date_start = row.date_start;
  out.date_end = row.date_end;
  out.date_tz = row.date_tz;
  out.all_day = row.all_day;
  out.boolean = row.boolean;
  out.json = row.json;
  return out;
}

// A document that was never written reads as empty text, so replacing it with empty text counts as
// no change.
std::string import_document_text(const FolderModel& model, std::string_view entry_id, std::string_view property_id) {
  const auto documents = model.documents.find(std::string(entry_id));
  if (documents == model.documents.end()) return {};
  const auto found = documents->second.find(std::string(property_id));
  return found == documents->second.end() ? std::string() : found->second.markdown;
}

// Drops what would leave an existing entry as it is: a value set to what it holds, a move to the
// parent it has, a document replaced by its own text (so a file imported twice changes nothing).
void import_drop_unchanging(const FolderModel& model, const core::EntryRow& entry, std::vector<core::Command>& commands) {
  // Works only for an entry that is already in the model, since each command is compared with what
  // is stored. Kinds of command not named here are kept.
  std::erase_if(commands, [&](const core::Command& command) {
    if (const auto* set = std::get_if<core::SetValue>(&command)) {
      return set->value == import_stored_value(model, entry.id, set->property_id);
    }
    if (const auto* move = std::get_if<core::MoveEntry>(&command)) return move->parent_id == entry.parent_id;
    if (const auto* edit = std::get_if<core::EditDocument>(&command)) {
      // Only a replacement of the whole text can be compared with the stored text; any other edit
      // stays.
      const auto* replace = std::get_if<core::ReplaceMarkdown>(&edit->edit);
      return replace != nullptr && replace->markdown == import_document_text(model, entry.id, edit->property_id);
    }
    return false;
  });
}

// What the rows of one run ask again and again: which collection a text names, and each
// collection's key map. Valid while the model does not change, which planning never does.
struct ImportPlanCache {
  // Keyed by the text as the row gives it, untrimmed. An empty optional records that nothing was
  // found, so a wrong name is also looked up only once.
  std::unordered_map<std::string, std::optional<std::string>> collections;
  std::unordered_map<std::string, FrontKeys> keys;
};

// Plans one row. It holds references to the worker, the row and the cache and a view of the
// requested name, so it must not outlive them; callers build it and call `run` at once.
struct ImportRowPlanner {
  const FolderWorker& worker;
  const InboxRow& row;
  std::optional<std::string_view> request_collection;
  ImportPlanCache& cache;

  const FolderModel& model() const { return worker.model; }

  std::optional<std::string> find_collection(std::string_view text) const {
    // `fresh` is true only when the text was not in the map, so the search through the collections
    // runs once per text.
    auto [at, fresh] = cache.collections.try_emplace(std::string(text));
    if (fresh) at->second = resolve_collection(worker, text);
    return at->second;
  }

  const FrontKeys& keys_of(const std::string& collection_id) const {
    // Returning a reference is sound because an `unordered_map` keeps its elements in place when
    // it grows, so later rows cannot move a key map in use.
    auto [at, fresh] = cache.keys.try_emplace(collection_id);
    if (fresh) at->second = collection_keys(model(), collection_id, false);
    return at->second;
  }

  // The collection the row goes to (first rule that applies), or the row's error.
  std::expected<std::string, std::string> collection_of(const core::EntryRow* entry) const {
    // An existing entry stays where it is: with a valid `id`, the row's `collection` key is not
    // even read.
    if (entry != nullptr) return entry->collection_id;
    // Once a rule applies, its answer is final. A `collection` key with an unknown name is an
    // error and does not fall through to the requested collection or the hint.
    if (const std::optional<std::string> named = import_key_text(row, "collection")) {
      if (auto id = find_collection(*named)) return std::move(*id);
      return std::unexpected(fmt::format("there is no collection \"{}\".", *named));
    }
    // The requested collection comes before the hint, so a collection asked for on the command
    // line beats the names of files and folders.
    if (request_collection) {
      if (auto id = find_collection(*request_collection)) return std::move(*id);
      return std::unexpected(fmt::format("there is no collection \"{}\".", *request_collection));
    }
    if (row.collection_hint) {
      if (auto id = find_collection(*row.collection_hint)) return std::move(*id);
      return std::unexpected(fmt::format(
          "no collection is called \"{}\": add a `collection` column, or name the file or its folder like the "
          "collection.",
          *row.collection_hint));
    }
    return std::unexpected(std::string(
        "no collection: add a `collection` column, or import with --collection, or drop the file into "
        "`_inbox/<Collection>/`."));
  }

  // The document or grid property a key names by its name, trimmed, ASCII letters in any case.
  std::optional<std::string> document_named(const FrontKeys& keys, std::string_view key) const {
    // Documents are searched before grids, each in the order of the key map, so the first match
    // wins when two share a name.
    const std::string_view wanted = schema::trim_unicode_space(key);
    for (const auto* list : {&keys.document_properties, &keys.grid_properties}) {
      for (const std::string& id : *list) {
        const auto found = model().properties.find(id);
        // An id in the cached lists that the model does not hold is passed over.
        if (found == model().properties.end()) continue;
        if (tools::equals_ascii_nocase(schema::trim_unicode_space(found->second.name), wanted)) return id;
      }
    }
    return std::nullopt;
  }

  // Tells a property closed to AI apart from one that does not exist, because the first has a
  // remedy in the app. Deleted properties and those of other collections count as not existing.
  std::string unknown_key_message(std::string_view collection_id, std::string_view key) const {
    const std::string wanted = lower_name(schema::trim_unicode_space(key));
    for (const auto& [id, property] : model().properties) {
      if (property.collection_id != collection_id || property.deleted_at || !property.config.no_ai) continue;
      if (lower_name(schema::trim_unicode_space(property.name)) == wanted) {
        return fmt::format("`{}` is closed to AI, so it cannot be set from a file. Set it in the app.",
                           schema::trim_unicode_space(key));
      }
    }
    return fmt::format("`{}` is not a property of this collection (see its _schema.md).", key);
  }

  core::Command document_command(const std::string& entry_id, const std::string& property_id,
                                 std::string_view markdown) const {
    // Links are converted before the command is made, so the comparison in
    // `import_drop_unchanging` sees the text that would really be stored.
    return core::EditDocument{entry_id, property_id,
                              core::DocEdit(core::ReplaceMarkdown{convert_body_links(worker, markdown).text})};
  }

  // Finds the entry, then its collection, then checks that both may be changed, and only then
  // reads the keys and the body. The first error ends the row, so a row is planned whole or not at
  // all.
  ImportRowPlan run() const {
    const core::EntryRow* entry = nullptr;
    if (const std::optional<std::string> id = import_key_text(row, "id")) {
      // An unknown id is an error and not a request for a new entry, so a mistyped id cannot
      // create a duplicate.
      const auto found = model().entries.find(*id);
      if (found == model().entries.end()) {
        return ImportRowError{
            fmt::format("there is no entry with id {}. Leave `id` empty to add a new entry.", *id)};
      }
      entry = &found->second;
    }
    auto collection = collection_of(entry);
    if (!collection) return ImportRowError{std::move(collection.error())};
    const std::string& collection_id = *collection;
    // Checked before any key is looked up, so a closed collection's property names never reach a
    // message.
    if (!collection_in_folder(model(), collection_id)) {
      return ImportRowError{
          "this collection is private, Hidden, in the Trash or has no files in the folder, so it cannot be "
          "imported into from outside the app. Import in the app."};
    }
    if (entry != nullptr) {
      if (entry->deleted_at) return ImportRowError{"this entry is in the Trash. Restore it in the app first."};
      if (entry_is_private(model(), entry->id)) {
        return ImportRowError{"this entry is private or Hidden, so it cannot be changed from outside the app."};
      }
    }
    // A new entry gets its id now, because the value, move and document commands below name it
    // before it has been created.
    const std::string entry_id = entry != nullptr ? entry->id : core::new_row_id_text();
    const FrontKeys& keys = keys_of(collection_id);
    // The zone already stored with the entry is passed on for reading dates. The view points into
    // the model, which planning leaves unchanged.
    std::optional<std::string_view> zone;
    if (entry != nullptr && entry->date_tz && !entry->date_tz->empty()) zone = *entry->date_tz;

    // Title, icon and dates are gathered first because they go together into one create or update,
    // whatever order the keys come in. The other keys become commands of their own.
    std::optional<std::string> title;
    core::ThreeState<std::string> icon;
    std::optional<json::Value> date;
    std::optional<json::Value> date_end;
    std::vector<core::Command> key_commands;
    for (const FrontPair& pair : row.keys) {
      // Both were used above to find the entry and its collection, and they must not be taken for
      // unknown properties.
      if (tools::equals_ascii_nocase(pair.key, "id") || tools::equals_ascii_nocase(pair.key, "collection")) continue;
      const FrontKey* key = find_front_key(keys.keys, pair.key);
      if (key == nullptr) {
        const std::optional<std::string> document = document_named(keys, pair.key);
        // Comes before the blank test, so a column the collection does not know fails the row even
        // where its cell is empty.
        if (!document) return ImportRowError{unknown_key_message(collection_id, pair.key)};
        if (row.from_csv && import_cell_blank(pair.value)) continue;
        const json::Value value =
            row.from_csv && pair.value.is_string() ? cell_to_value(std::nullopt, pair.value.as_string()) : pair.value;
        key_commands.push_back(document_command(entry_id, *document, yaml_scalar_to_text(value).value_or("")));
        continue;
      }
      // A blank CSV cell leaves the stored value as it is. A blank value in a Markdown file goes
      // on and is handled by its kind of key.
      if (row.from_csv && import_cell_blank(pair.value)) continue;
      const core::PropertyRow* property = nullptr;
      if (key->role.kind == KeyRoleKind::Property) {
        const auto found = model().properties.find(key->role.property_id);
        if (found != model().properties.end()) property = &found->second;
      }
      json::Value value = pair.value;
      if (row.from_csv && value.is_string()) {
        // The property's kind decides how the cell's text is read. Keys that are not properties,
        // such as the title or the dates, are converted without a kind.
        value = cell_to_value(property ? std::optional(property->kind) : std::nullopt, value.as_string());
      }
      switch (key->role.kind) {
        case KeyRoleKind::Title: {
          std::optional<std::string> text = yaml_scalar_to_text(value);
          if (!text) return ImportRowError{std::string(kTitleNotText)};
          title = std::move(*text);
          break;
        }
        case KeyRoleKind::Date:
          date = std::move(value);
          break;
        case KeyRoleKind::DateEnd:
          date_end = std::move(value);
          break;
        case KeyRoleKind::Parent: {
          auto parent = resolve_folder_link(worker, value);
          if (!parent) return ImportRowError{fmt::format("`{}`: {}", key->key, parent.error())};
          // A new entry starts at the top level, so only a parent needs saying.
          if (entry != nullptr || *parent) key_commands.emplace_back(core::MoveEntry{entry_id, *parent, {}});
          break;
        }
        case KeyRoleKind::Icon: {
          // A value without text, or with only spaces, becomes an explicit clear, which is
          // different from a row that has no icon key at all.
          const std::optional<std::string> text = import_scalar_text(value);
          icon = text && !text->empty() ? core::ThreeState<std::string>(*text) : core::ThreeState<std::string>::cleared();
          break;
        }
        case KeyRoleKind::Property: {
          // A key for child entries is passed over without an error.
          if (property == nullptr || property->kind == PropertyKind::Children) break;
          // One value can need several commands, and an error here names the key as the collection
          // spells it, not as the row does.
          auto commands = front_matter_value_commands(worker, entry_id, property->id, value, zone);
          if (!commands) return ImportRowError{fmt::format("`{}`: {}", key->key, commands.error())};
          for (core::Command& c : *commands) key_commands.push_back(std::move(c));
          break;
        }
        default:  // the id, the creation time and backlinks are never set from a row
          break;
      }
    }

    std::optional<core::EntryDate> new_date;
    // Start and end are read together after the loop, since the keys may come in either order and
    // a row may give only one of them. The entry is passed along too, and a missing half goes in
    // as null.
    if (date || date_end) {
      auto read = read_entry_date(date ? &*date : nullptr, date_end ? &*date_end : nullptr, zone, entry);
      if (!read) return ImportRowError{std::move(read.error())};
      new_date = std::move(*read);
    }

    std::vector<core::Command> document_commands;
    // A body of only white space is not a wish to empty the documents, so a Markdown file with
    // just front matter leaves them alone.
    if (row.body && !schema::trim_unicode_space(*row.body).empty()) {
      auto sections = split_sections(model(), keys, *row.body);
      if (!sections) return ImportRowError{std::move(sections.error())};
      // Walks the collection's own lists instead of the sections, so the commands follow the
      // property order and not the order of the map.
      for (const auto* list : {&keys.document_properties, &keys.grid_properties}) {
        for (const std::string& id : *list) {
          if (const auto found = sections->find(id); found != sections->end()) {
            document_commands.push_back(document_command(entry_id, id, found->second));
          }
        }
      }
    }

    ImportRowChange change;
    change.label = row.label;
    change.entry_id = entry_id;
    if (entry == nullptr) {
      core::CreateEntry create;
      create.id = entry_id;
      create.collection_id = collection_id;
      create.title = std::move(title);
      // A cleared icon needs nothing here, as a new entry has none to remove.
      if (icon.is_set()) create.icon = icon.value();
      create.date = std::move(new_date);
      change.commands.emplace_back(std::move(create));
      change.created = true;
    } else {
      // What equals the stored entry is taken out piece by piece, so an update carries only what
      // differs. A title of `Dune` on an entry already called `Dune` is dropped while a new icon
      // beside it stays.
      if (title == entry->title) title.reset();
      if (icon.is_set() ? entry->icon == icon.value() : (icon.is_cleared() && !entry->icon)) icon = {};
      // The date is kept or dropped as a whole: a change to just the zone or the all-day mark
      // still sends all four parts.
      if (new_date && new_date->start == entry->date_start && new_date->end == entry->date_end &&
          new_date->tz == entry->date_tz && new_date->all_day == entry->all_day) {
        new_date.reset();
      }
      if (title || !icon.is_absent() || new_date) {
        core::UpdateEntry update;
        update.id = entry_id;
        update.title = std::move(title);
        update.icon = std::move(icon);
        update.date = std::move(new_date);
        change.commands.emplace_back(std::move(update));
      }
    }
    // The create or update is already first in the list, so the commands that follow have an entry
    // to act on. Body sections come after keys, so they have the last word when both set the same
    // document.
    for (core::Command& c : key_commands) change.commands.push_back(std::move(c));
    for (core::Command& c : document_commands) change.commands.push_back(std::move(c));
    // Skipped for a new entry, which has nothing stored to compare with.
    if (entry != nullptr) import_drop_unchanging(model(), *entry, change.commands);
    if (change.commands.empty()) return ImportRowUnchanged{};
    return change;
  }
};

// "_inbox/" and the source's own file or folder name: the file the import's undo group names.
std::string import_origin_label(const std::filesystem::path& source) {
  std::filesystem::path named = source;
  // A path that ends in a slash has no file name: `drop/` becomes `drop`, and the label
  // `_inbox/drop`.
  if (!named.has_filename()) named = named.parent_path();
  return fmt::format("_inbox/{}", valid_utf8_text(named.filename().string()));
}

std::string import_refusal_text(const EngineError& error) {
  if (error.fix.empty()) return error.message;
  return fmt::format("{} {}", error.message, error.fix);
}

}  // namespace

std::optional<std::string> resolve_collection(const FolderWorker& worker, std::string_view text) {
  const std::string_view wanted = schema::trim_unicode_space(text);
  if (wanted.empty()) return std::nullopt;
  const FolderModel& model = worker.model;
  // An exact id wins over any name. If the id belongs to a deleted collection, the text is still
  // tried as a name below.
  if (const auto found = model.collections.find(std::string(wanted));
      found != model.collections.end() && !found->second.deleted_at) {
    return found->first;
  }
  // The model keeps collections unordered; byte order of the ids makes the choice between two
  // collections of one name the same in every run.
  std::vector<const core::CollectionRow*> live;
  for (const auto& [id, collection] : model.collections) {
    if (!collection.deleted_at) live.push_back(&collection);
  }
  std::ranges::sort(live, {}, &core::CollectionRow::id);
  const std::string lowered = lower_name(wanted);
  for (const core::CollectionRow* collection : live) {
    // The second comparison uses the name in its file-safe form, so a folder or file named after a
    // collection still finds it when the name holds characters a file name cannot.
    if (lower_name(schema::trim_unicode_space(collection->name)) == lowered ||
        lower_name(safe_file_name(collection->name)) == lowered) {
      return collection->id;
    }
  }
  return std::nullopt;
}

ImportRowPlan plan_import_row(const FolderWorker& worker, const InboxRow& row,
                              std::optional<std::string_view> request_collection) {
  // Uses a cache of its own, so a single call never sees answers from an earlier state of the
  // model.
  ImportPlanCache cache;
  return ImportRowPlanner{worker, row, request_collection, cache}.run();
}

ImportResult run_import_request(FolderWorker& worker, const ImportRunRequest& request, int64_t now_ms) {
  // Must come before the collection check and the planning, which both read the model. From here
  // until the batch is applied the model has to stay as it is, or the cache and the planned
  // commands would be out of date.
  take_in_messages(worker);
  ImportReport report;
  report.source = request.source.string();
  report.dry_run = request.dry_run;
  report.at = now_ms;
  // A wrong requested name fails the run at once. Otherwise each row without its own `collection`
  // key would repeat the same error.
  if (request.collection && !resolve_collection(worker, *request.collection)) {
    return std::unexpected(
        fmt::format("There is no collection \"{}\". `twk collections` lists them.", *request.collection));
  }
  // No hint is passed, because the requested collection goes to the planner, where it ranks above
  // the hints from file and folder names.
  auto rows = read_import_source(request.source, std::nullopt, report);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Set before planning adds its own errors. At this point `failed` counts only files that gave no
  // rows, so two broken files and one good row make 3; later errors belong to rows already
  // counted.
  report.rows = rows->size() + report.failed;

  const std::optional<std::string_view> request_collection =
      request.collection ? std::optional<std::string_view>(*request.collection) : std::nullopt;
  std::vector<ImportRowChange> changes;
  // Only rows that name an existing id can meet here, as each new entry has a fresh one. Rows that
  // failed or change nothing do not claim their entry.
  std::unordered_set<std::string> planned_entries;
  ImportPlanCache cache;
  for (const InboxRow& row : *rows) {
    ImportRowPlan plan = ImportRowPlanner{worker, row, request_collection, cache}.run();
    if (auto* error = std::get_if<ImportRowError>(&plan)) {
      add_row_error(report, row.label, error->message);
    } else if (std::holds_alternative<ImportRowUnchanged>(plan)) {
      ++report.unchanged;
    } else {
      ImportRowChange& change = std::get<ImportRowChange>(plan);
      // Each row was compared with the stored entry and not with the rows before it, so a second
      // change to the same entry would rest on outdated values. The first row wins.
      if (planned_entries.contains(change.entry_id)) {
        add_row_error(report, row.label,
                      "another row of this import already changes this entry; keep one row per entry.");
        continue;
      }
      planned_entries.insert(change.entry_id);
      changes.push_back(std::move(change));
    }
  }

  auto count = [&report](const ImportRowChange& change) { ++(change.created ? report.created : report.updated); };
  // Stops before anything is applied, so refusals that only the apply step would raise do not
  // appear in a dry run's report.
  if (request.dry_run) {
    for (const ImportRowChange& change : changes) count(change);
    return report;
  }

  const std::string label = import_origin_label(request.source);
  // Each pass either applies all that is left and stops, or removes one change, so the loop ends
  // after at most one pass per change. Trying again relies on a refused batch leaving nothing
  // behind.
  while (!changes.empty()) {
    std::vector<core::Command> batch;
    // Holds, for each command of the batch, the index of its change. With two commands from change
    // 0 and one from change 1 it is 0, 0, 1, so a refusal at command 2 drops change 1.
    std::vector<size_t> came_from;
    for (size_t i = 0; i < changes.size(); ++i) {
      for (const core::Command& command : changes[i].commands) {
        // Copied and not moved, since the commands are needed again if this batch is refused.
        batch.push_back(command);
        came_from.push_back(i);
      }
    }
    auto applied = apply_as_folder(worker, label, std::move(batch));
    if (applied) {
      report.group = applied->group;
      // Counted only once the batch is in, so a row dropped on the way shows up as failed and
      // never as created or updated.
      for (const ImportRowChange& change : changes) {
        count(change);
        worker.pending.entries.insert(change.entry_id);
      }
      break;
    }
    const std::optional<uint32_t> index = applied.error().command_index;
    // Without a usable command index the first change is dropped, so that the loop still moves on.
    const size_t dropped = index && *index < came_from.size() ? came_from[*index] : 0;
    add_row_error(report, changes[dropped].label, import_refusal_text(applied.error()));
    // The whole row goes, not just the refused command, so no entry is imported in part.
    changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  take_in_messages(worker);
  return report;
}

}  // namespace tw::folder
