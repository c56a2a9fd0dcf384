/*
 * Rebuilds the key resolver from an account's data and runs the card layouts of its collections
 * through it again. repair_v1_keys builds one set of tables, then a CollectionRepair per live
 * collection sends each layout through repair_place: rewriting, moving rule entries, noting what
 * is left. Fixes are gathered per collection and turn into an update only if there are some, while
 * leftover keys go straight into the result. The tables are shared by all collections, so the
 * resolver's log has to be cleared for each place. Global collections only get the last step, the
 * notes.
 */
#include "core/importer/keys/v1_key_repair.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/importer/keys/card_layout.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/keys/layout_checks.h"

namespace tw::importer {

namespace {

constexpr std::string_view kBindingsSetting = "Import/propertyBindings";
constexpr std::string_view kCatalogSetting = "Import/propertyCatalog";

// The object rows of the first setting of that key; none when its "rows" is no array.
std::vector<const json::Value*> import_rows(const core::AccountSnapshot& account, std::string_view key) {
  // The returned pointers lead into the account's settings, so they hold only as long as the
  // account is alive and unchanged.
  std::vector<const json::Value*> rows;
  auto setting = std::find_if(account.settings.begin(), account.settings.end(),
                              [&](const core::SettingRow& row) { return row.key == key; });
  if (setting == account.settings.end()) return rows;
  const json::Value* list = setting->json.find("rows");
  if (!list || !list->is_array()) return rows;
  for (const json::Value& row : list->as_array()) {
    if (row.is_object()) rows.push_back(&row);
  }
  return rows;
}

// A member that is a text; empty texts count as absent unless `allow_empty`.
std::optional<std::string> repair_text_of(const json::Value& row, std::string_view key, bool allow_empty = false) {
  const json::Value* member = row.find(key);
  if (!member || !member->is_string()) return std::nullopt;
  if (!allow_empty && member->as_string().empty()) return std::nullopt;
  return member->as_string();
}

// The resolver's tables from the current data and the import's stored v1 property tables.
struct RepairTables {
  KeyRewriter keys;
  // Holds live properties only, so a key that names a deleted one is reported as left.
  OrderedTexts known_ids;
  std::unordered_map<std::string, std::string> key_map;  // binding row id -> its binding key
  bool v1_record = false;
};

void add_current_data(const core::AccountSnapshot& account, KeyRewriter& keys) {
  for (const core::CollectionRow& collection : account.collections) {
    keys.collection_ids.insert(collection.id);
    // When two collections share a lower-cased name, the first in the account's order keeps it.
    keys.collection_by_name.try_emplace(pure::lower_text(collection.name), collection.id);
  }
  std::vector<const core::PropertyRow*> properties;
  properties.reserve(account.properties.size());
  for (const core::PropertyRow& property : account.properties) properties.push_back(&property);
  // Live properties sort before deleted ones because false is less than true. try_emplace below
  // keeps the first taker of a name, so with a deleted "Status" and a live "status" in one
  // collection, the name leads to the live one.
  std::sort(properties.begin(), properties.end(), [](const core::PropertyRow* a, const core::PropertyRow* b) {
    return std::make_tuple(a->deleted_at.has_value(), std::string_view(a->collection_id),
                           std::string_view(a->order_key), std::string_view(a->id)) <
           std::make_tuple(b->deleted_at.has_value(), std::string_view(b->collection_id),
                           std::string_view(b->order_key), std::string_view(b->id));
  });
  for (const core::PropertyRow* property : properties) {
    const std::string name = pure::lower_text(property->name);
    keys.property_collection[property->id] = property->collection_id;
    keys.property_by_name.try_emplace(ScopedKey{property->collection_id, name}, property->id);
    keys.property_names[property->id] = name;
  }
}

// Fills the gaps that the current data leaves. The property and name tables are filled with
// try_emplace, so what add_current_data put there wins over the stored import rows, and this has
// to run after it.
void add_import_records(const core::AccountSnapshot& account, RepairTables& tables) {
  KeyRewriter& keys = tables.keys;
  const std::vector<const json::Value*> bindings = import_rows(account, kBindingsSetting);
  // Any object row counts here, even one that the loop below skips for lack of an id or
  // collection.
  tables.v1_record = !bindings.empty();
  std::unordered_map<std::string, const json::Value*> catalog;
  for (const json::Value* row : import_rows(account, kCatalogSetting)) {
    if (auto id = repair_text_of(*row, "id")) catalog[*id] = row;
  }
  for (const json::Value* row : bindings) {
    auto id = repair_text_of(*row, "id");
    auto collection_id = repair_text_of(*row, "collection_id");
    if (!id || !collection_id) continue;
    // A property that still exists keeps its current collection; one that is gone gets the
    // collection from the import row.
    keys.property_collection.try_emplace(*id, *collection_id);
    if (auto binding_key = repair_text_of(*row, "binding_key")) {
      keys.binding_by_collection.try_emplace(ScopedKey{*collection_id, *binding_key}, *id);
    }
    const json::Value* catalog_row = nullptr;
    if (auto property_id = repair_text_of(*row, "property_id")) {
      if (auto found = catalog.find(*property_id); found != catalog.end()) catalog_row = found->second;
      keys.catalog_binding.try_emplace(ScopedKey{*collection_id, *property_id}, *id);
      // One catalogue property can be bound in several collections, so its id leads to a list
      // here, while the scoped table above gives the one binding for a collection.
      keys.catalog_properties[*property_id].push_back(*id);
    }
    if (catalog_row && repair_text_of(*catalog_row, "data_type", true) == std::optional<std::string>("title")) {
      keys.special_bindings[*id] = "@title";
    }
    // The custom name goes first, and an empty one counts as absent: custom "" with the catalogue
    // name "Due" gives "due".
    std::optional<std::string> name = repair_text_of(*row, "custom_display_name");
    if (!name && catalog_row) name = repair_text_of(*catalog_row, "name");
    if (!name) continue;
    const std::string lower = pure::lower_text(*name);
    keys.property_by_name.try_emplace(ScopedKey{*collection_id, lower}, *id);
    keys.property_names.try_emplace(*id, lower);
  }
  // Sorting makes the lists independent of the order in which the import stored its rows.
  for (auto& [property_id, ids] : keys.catalog_properties) std::sort(ids.begin(), ids.end());
  for (const json::Value* row : bindings) {
    auto id = repair_text_of(*row, "id");
    auto binding_key = repair_text_of(*row, "binding_key");
    // This map lets a rule entry keyed by a row id reach an element keyed by the binding key: with
    // id "p-1" and binding key "status", the entry "p-1" can move to the element "status". For a
    // repeated id the last row wins.
    if (id && binding_key) tables.key_map[*id] = *binding_key;
  }
}

void add_child_collections(const core::AccountSnapshot& account, KeyRewriter& keys) {
  // The views point into the account's entries, which saves copying; only the finished lists below
  // hold strings of their own.
  std::unordered_map<std::string_view, std::string_view> collection_of;
  for (const core::EntryRow& entry : account.entries) collection_of.emplace(entry.id, entry.collection_id);
  std::map<std::string_view, std::map<std::string_view, uint64_t>> counts;
  for (const core::EntryRow& entry : account.entries) {
    if (!entry.parent_id) continue;
    auto parent = collection_of.find(*entry.parent_id);
    // An entry whose parent is not in the account says nothing about collections and is not
    // counted.
    if (parent == collection_of.end()) continue;
    ++counts[parent->second][entry.collection_id];
  }
  for (const auto& [parent, children] : counts) {
    std::vector<std::pair<std::string_view, uint64_t>> ordered(children.begin(), children.end());
    // The most frequent child collection comes first. The map delivers the children by id and the
    // sort is stable, so ties stay in id order: c-a 2, c-b 5, c-c 2 becomes c-b, c-a, c-c.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string>& list = keys.child_collections[std::string(parent)];
    for (const auto& [child, n] : ordered) list.emplace_back(child);
  }
}

RepairTables build_tables(const core::AccountSnapshot& account) {
  RepairTables tables;
  add_current_data(account, tables.keys);
  add_import_records(account, tables);
  add_child_collections(account, tables.keys);
  // Taken from the account's properties and not from the resolver's tables, because those also
  // hold deleted properties and ones known only from the import.
  for (const core::PropertyRow& property : account.properties) {
    if (!property.deleted_at) tables.known_ids.insert(property.id);
  }
  return tables;
}

// Repairs the places of one collection and gathers their fixes and the keys left.
class CollectionRepair {
 public:
  CollectionRepair(RepairTables& tables, const core::CollectionRow& collection, RepairResult& result)
      : tables_(tables), collection_(collection), result_(result) {}

  void repair_place(json::Value& value, const std::string& place) {
    KeyRewriter& keys = tables_.keys;
    // The log belongs to the shared resolver. Without clearing it, the changes of the previous
    // place would be reported again under this one.
    keys.rewrites.clear();
    json::Value repaired = rewrite_card_layout(keys, collection_.id, value, place);
    std::vector<KeyRewrite> changes = keys.rewrites;
    OrderedTexts ids;
    // The ids come from the rewritten copy, so rule entries are matched to the elements as they
    // stand after the rewriting.
    collect_element_ids(repaired, ids);
    repair_rule_elements(repaired, ids, tables_.key_map, changes);
    for (KeyRewrite& change : changes) {
      fixes_.push_back(RepairFix{collection_.id, collection_.name, place, std::move(change.where),
                                 std::move(change.from), std::move(change.to)});
    }
    std::vector<KeyNote> notes;
    // Runs last, so that only keys which survived both repairs are noted.
    note_layout_keys(repaired, tables_.known_ids, notes);
    for (KeyNote& note : notes) {
      result_.left.push_back(RepairLeft{collection_.name, place, std::move(note.key), std::move(note.note)});
    }
    value = std::move(repaired);
  }

  void run() {
    // All repairs go into this copy; the account stays as it is, and the copy is dropped when
    // nothing was fixed.
    core::CollectionSettings settings = collection_.settings;
    if (settings.card_layout) repair_place(*settings.card_layout, "cardLayout");
    for (core::View& view : settings.views) {
      const std::string place = "view " + view.name;
      if (view.cards) repair_place(*view.cards, place);
      // A view can have both "cards" and a "layout" option; the fixes of both carry the same place
      // name.
      if (auto layout = view.options.find("layout"); layout != view.options.end()) repair_place(layout->second, place);
    }
    if (settings.child_columns && settings.child_columns->is_object()) {
      // Each member is a layout of its own, so they are repaired one by one in a copied object
      // that then replaces the old value.
      json::Object members = settings.child_columns->as_object();
      for (auto& [key, member] : members) repair_place(member, "childColumns");
      settings.child_columns = json::Value(std::move(members));
    }
    // Returning here loses no leftover keys, since repair_place has already added them to the
    // result.
    if (fixes_.empty()) return;
    result_.fixes.insert(result_.fixes.end(), std::make_move_iterator(fixes_.begin()),
                         std::make_move_iterator(fixes_.end()));
    result_.updates.push_back(CollectionUpdate{collection_.id, std::move(settings)});
  }

 private:
  RepairTables& tables_;
  const core::CollectionRow& collection_;
  RepairResult& result_;
  std::vector<RepairFix> fixes_;
};

}  // namespace

RepairResult repair_v1_keys(const core::AccountSnapshot& account) {
  RepairTables tables = build_tables(account);
  RepairResult result;
  result.v1_record = tables.v1_record;

  // Trashed collections are left out of the repair, though their ids and names still take part in
  // the tables.
  std::vector<const core::CollectionRow*> live;
  for (const core::CollectionRow& collection : account.collections) {
    if (!collection.deleted_at) live.push_back(&collection);
  }
  // The id breaks ties between equal order keys, so the report has the same order on each run.
  std::sort(live.begin(), live.end(), [](const core::CollectionRow* a, const core::CollectionRow* b) {
    return std::tie(a->order_key, a->id) < std::tie(b->order_key, b->id);
  });
  for (const core::CollectionRow* collection : live) CollectionRepair(tables, *collection, result).run();

  for (const core::GlobalCollectionRow& global : account.global_collections) {
    for (const core::View& view : global.settings.views) {
      if (!view.cards) continue;
      std::vector<KeyNote> notes;
      note_layout_keys(*view.cards, tables.known_ids, notes);
      for (KeyNote& note : notes) {
        // The reason found by note_key is replaced, since for a global collection the same text
        // applies to both kinds of key.
        result.left.push_back(RepairLeft{"global " + global.name, "view " + view.name, std::move(note.key),
                                         std::string(kGlobalCollectionKeyLeft)});
      }
    }
  }
  return result;
}

}  // namespace tw::importer
