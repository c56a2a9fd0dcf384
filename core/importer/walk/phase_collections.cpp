// The collections, created with their basic settings before any property exists, and the Notes
// collection that v1's pages and folders end up in. Views, layouts and presets name properties,
// so they follow in a second pass once the properties are made.
#include <string>
#include <utility>

#include "core/importer/convert/banners.h"
#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/presets_views.h"
#include "core/importer/convert/references.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/card_layout.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/payloads.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {

namespace {

constexpr std::string_view kNotesFate = "the protected Page collection → Notes (decision 130)";

// A folder counts as the root only when is_root is the boolean true. A missing member, null or a
// number such as 1 makes it an ordinary folder, which convert_folders turns into a note, so Notes
// has to exist for it.
bool has_folder_that_is_not_root(const ConversionInputs& in) {
  for (const V1Row& row : v1_table(in, "folders")) {
    const json::Value* root = row.doc.find("is_root");
    if (root == nullptr || !root->is_bool() || !root->as_bool()) return true;
  }
  return false;
}

// Uses the same test by which convert_entries falls back to Notes, so the two must stay in step:
// an entry sent to Notes there has to be noticed here.
bool has_entry_without_collection(const ConversionInputs& in) {
  for (const V1Row& row : v1_table(in, "entries")) {
    if (!entry_in_v1_collection(in, row.doc)) return true;
  }
  return false;
}

// Looks through the settings listed for Notes for one of kind "subentries". No list at all means
// false, and a listed id without a record is passed over.
bool notes_holds_child_entries(const ConversionInputs& in) {
  auto list = in.settings_by_collection.find(in.notes_collection_id);
  if (list == in.settings_by_collection.end()) return false;
  for (const std::string& id : list->second) {
    auto record = in.settings_by_id.find(id);
    if (record != in.settings_by_id.end() && record->second.kind == "subentries") return true;
  }
  return false;
}

// Present with something in it: null and empty texts, arrays and objects are not; false and 0
// are.
bool has_content(const std::optional<json::Value>& v) {
  if (!v || v->is_null()) return false;
  if (v->is_string()) return !v->as_string().empty();
  if (v->is_array()) return !v->as_array().empty();
  if (v->is_object()) return !v->as_object().empty();
  return true;
}

}  // namespace

// Turns each v1 row into one create command and notes its id in converted_collections, then
// decides whether Notes and its Children property have to be added. The tags map is used up on the
// way: a collection takes its tags out, so what remains afterwards belongs to ids that had no row
// here.
void convert_collections(const ConversionInputs& in, ConversionOutputs& out, CollectionTags& tags) {
  for (const V1Row& row : v1_table(in, "collections")) {
    const std::string* name = non_empty_text_member(row.doc, "name");
    core::CreateCollection c = new_create_collection(row.id, name != nullptr ? *name : "Untitled");
    const bool is_notes = row.id == in.notes_collection_id;
    // Only the exact names "Page" and "Pages" are changed, and only on the Notes collection
    // itself; another collection called "Page" keeps its name. The replaced field is recorded
    // because the new name no longer equals the v1 row's.
    if (is_notes && (c.name == "Page" || c.name == "Pages")) {
      c.name = "Notes";
      out.replaced_fields.emplace("collections", row.id, "name");
      count_note(out, "pagesCollectionRenamedNotes");
    }
    if (const std::string* emoji = non_empty_text_member(row.doc, "emoji")) c.icon = *emoji;
    if (const std::string* description = non_empty_text_member(row.doc, "description")) c.description = *description;
    c.banner = banner_from_v1_row(row.doc);
    // The views pass reads the same row's settings again; the numbers are counted here once.
    uint64_t clamped = 0;
    c.settings = collection_settings_from_v1(in, row.id, row.doc, &clamped);
    add_to_note(out, kV1NumberClampedNote, clamped);
    if (auto listed = tags.find(row.id); listed != tags.end()) {
      // The list is moved out, so its map entry is erased at once and nobody can read the emptied
      // value later.
      c.tags = std::move(listed->second);
      tags.erase(listed);
    }
    const V1RowTimes times = v1_row_times(in, row.doc);
    c.created_at = times.created_at;
    c.updated_at = times.updated_at;
    c.deleted_at = times.deleted_at;
    out.slot(Slot::Collections).emplace_back(std::move(c));
    out.converted_collections.insert(row.id);
    record_row_fate(out, "collections", row.id,
                    is_notes ? RowFate::converted(std::string(kNotesFate)) : RowFate::imported());
  }

  // When Notes does not come from v1, it is made only if a folder note or an entry without a
  // collection needs it. The early return also skips the Children property below, which would
  // otherwise belong to a collection that was not created.
  if (!in.notes_from_v1) {
    // Entries whose collection is gone go into Notes too; without it they would name a
    // collection no command creates.
    if (!has_folder_that_is_not_root(in) && !has_entry_without_collection(in)) return;
    create_collection_with_id(out, in.notes_collection_id, "Notes", "📝", "note", "notes", true);
    define_property(out, in.notes_collection_id, "notes/document", "Page", core::PropertyKind::Document, 0,
                    core::PropertyConfig{});
  }
  // A v1 "subentries" setting already stands for the children of Notes, so adding the property as
  // well would give the collection two of them.
  if (notes_holds_child_entries(in)) return;
  core::CreateProperty children = new_create_property(import_row_id("property", "notes/children"),
                                                      in.notes_collection_id, "Children", core::PropertyKind::Children);
  children.config = core::PropertyConfig{};
  children.order_key = property_order_key(1'000'000);
  out.slot(Slot::LateProperties).emplace_back(std::move(children));
}

void convert_collection_views(ConversionStep step) {
  for (const V1Row& row : v1_table(step.in, "collections")) {
    const std::optional<std::string> scope = row.id;
    // The settings are built from the row again so that the update carries the basic settings
    // along with the views, layout and presets added below.
    core::CollectionSettings settings = collection_settings_from_v1(step.in, row.id, row.doc);
    // Stays false until some part yields something, and a row that ends with false gets no update
    // command. A views column of [] therefore leaves it as it is.
    bool changed = false;
    if (auto views = json_column(row.doc, "views"); views && views->is_array()) {
      settings.views = convert_view_list(step, scope, views->as_array());
      changed = !settings.views.empty();
    }
    if (auto layout = json_column(row.doc, "layout"); has_content(layout)) {
      settings.card_layout = rewrite_card_layout(step.keys, scope, *layout, "card layout");
      changed = true;
    }
    if (auto presets = json_column(row.doc, "presets"); has_content(presets)) {
      // A presets value that has content but is not an array, such as {"a": 1}, becomes an empty
      // list and does not count as a change.
      settings.presets =
          presets->is_array() ? convert_presets(step, row.id, presets->as_array()) : std::vector<core::Preset>();
      changed = changed || !settings.presets.empty();
    }
    // Unlike the layout, an object with no members still counts here: {} is stored as empty child
    // columns and causes an update.
    if (auto columns = json_column(row.doc, "subentry_columns"); columns && columns->is_object()) {
      json::Object out;
      for (const auto& [key, value] : columns->as_object()) {
        // The scope is the member's own key, not this collection's id, so each column layout is
        // rewritten under the key it is stored by.
        out.emplace_back(key, rewrite_card_layout(step.keys, key, value, "child columns"));
      }
      settings.child_columns = json::Value(std::move(out));
      changed = true;
    }
    if (row.id == step.in.notes_collection_id) {
      core::ShowDefaults show;
      show.tab = "page";
      settings.show = std::move(show);
    }
    if (!changed) continue;
    core::UpdateCollection update;
    update.id = row.id;
    update.settings = std::move(settings);
    step.out.slot(Slot::CollectionUpdates).emplace_back(std::move(update));
  }
}

}  // namespace tw::importer
