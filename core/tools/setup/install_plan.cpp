/*
 * Works out which ids a setup pack's parts get in the account and writes the JSON commands that
 * put them there. Ids come first: tags, collections, properties, views and presets fill one key
 * map, and the command builders then read it to replace the pack's references. A second map, from
 * tag names to tag ids, is filled from the account and passed on to the skills step, so both steps
 * share tags. Commands are appended to one list, so the order of calls in plan_setup_install is
 * also the order in which the commands run.
 */
#include "core/tools/setup/install_plan.h"

#include <algorithm>

#include "core/json/write.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/memory/fact_screening.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/setup/install_plan_automations.h"
#include "core/tools/setup/install_plan_skills.h"

namespace tw::tools {
namespace {

// The settings a merged collection takes from the pack only when it has none of its own.
constexpr std::string_view kFillWhenEmpty[] = {"aiInstructions", "cardLayout", "oneEntryCalled",
                                               "severalCalled",  "titleLayout", "show"};

// An absent text becomes an explicit null, so the command carries the key either way.
json::Value install_text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// A document of the pack with its references turned into this install's ids and what points
// outside the pack cut out.
json::Value install_resolved(const json::Value& value, const PackKeyMap& keys) {
  return drop_gone_refs(resolve_pack_refs_in_json(value, keys));
}

// Sorts the live tags by age before filling the map, because try_emplace keeps the first id it
// sees for a name. With "Work" created at 5 and " work " created at 9, both have the key "work"
// and the id of the first one stays. Equal times fall back to the id, so the result does not
// depend on the order in which account.tags is walked.
TagNameMap person_tag_names(const AccountIndex& account) {
  std::vector<const core::TagRow*> live;
  for (const auto& [id, tag] : account.tags) {
    if (!tag.deleted_at) live.push_back(&tag);
  }
  std::sort(live.begin(), live.end(), [](const core::TagRow* a, const core::TagRow* b) {
    return a->created_at != b->created_at ? a->created_at < b->created_at : a->id < b->id;
  });
  TagNameMap names;
  for (const core::TagRow* tag : live) names.try_emplace(name_key(tag->name), tag->id);
  return names;
}

// Gives each pack tag key an id, taking the person's tag where the name matches. Two pack tags
// with different keys but the same name end up with one id, since tag_id_for_name records each tag
// it makes.
void plan_tags(const SetupPack& pack, PackKeyMap& keys, TagNameMap& tag_names, SetupInstallPlan& plan) {
  for (const PackTag& tag : pack.tags) {
    std::string entry = "t:" + tag.key;
    // A repeated key keeps its first id, and the later tag makes no command.
    if (keys.contains(entry)) continue;
    std::string id = tag_id_for_name(tag.name, tag.color, tag_names, plan);
    keys.emplace(std::move(entry), std::move(id));
  }
}

// A list item's name as the merge compares it: its "name" text, another value as its JSON text,
// trimmed and lower-cased.
std::string merge_item_name(const json::Value& item) {
  // An item without a name compares as the empty text, and a name stored as the number 5 compares
  // as "5".
  const json::Value* name = item.find("name");
  if (!name) return "";
  return name_key(name->is_string() ? name->as_string() : json::to_text(*name));
}

// A missing or non-text id becomes the empty text. A pack item without an id therefore counts as
// clashing when one of the person's items has none either, and it is given a new one.
std::string merge_item_id(const json::Value& item) {
  const json::Value* id = item.find("id");
  return id && id->is_string() ? id->as_string() : std::string();
}

// Adds to `merged` the pack's views (or presets) that the person's collection lacks by name,
// after its own. A kept item whose id one of the person's items already has gets a new id.
bool merge_named_items(std::string_view key, const json::Value& current, const json::Value& pack_settings,
                       json::Value& merged) {
  const json::Value* mine = current.find(key);
  const json::Value* theirs = pack_settings.find(key);
  if (!theirs || !theirs->is_array()) return false;
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> ids;
  json::Array items;
  // When the person has no such array, the list starts empty and all the pack's items come in.
  if (mine && mine->is_array()) {
    items = mine->as_array();
    for (const auto& item : items) {
      names.insert(merge_item_name(item));
      ids.insert(merge_item_id(item));
    }
  }
  bool added = false;
  for (const auto& item : theirs->as_array()) {
    // The set holds the person's names and is not extended in this loop, so two pack views with
    // the same name both come in if the person has neither.
    if (names.contains(merge_item_name(item))) continue;
    json::Value kept = item;
    if (ids.contains(merge_item_id(item)) && kept.is_object()) kept.set("id", new_id_text());
    items.push_back(std::move(kept));
    added = true;
  }
  // Without an addition, `merged` keeps the person's value exactly as it was, even one that is not
  // an array.
  if (added) merged.set(std::string(key), json::Value(std::move(items)));
  return added;
}

// Empty means missing, null or "". A false, a 0 or an empty array counts as the person's own
// choice and is not filled in.
bool is_empty_merge_setting(const json::Value* v) {
  return !v || v->is_null() || (v->is_string() && v->as_string().empty());
}

// The settings, icon and description commands of one collection plan (the side list).
void plan_collection_settings(const CollectionPlan& c, const PackKeyMap& keys, std::vector<json::Value>& side,
                              SetupInstallPlan& plan) {
  json::Value settings = install_resolved(c.pack->settings, keys);
  // The screening reads the text after its references were resolved, which is the form that would
  // be stored. It runs before the two cases split, so flagged instructions reach neither a made
  // nor a merged collection. The erase ends the life of what `ai` points at, so it must not be
  // read after that.
  if (const json::Value* ai = settings.find("aiInstructions"); ai && ai->is_string() && screen_fact_text(ai->as_string())) {
    settings.erase("aiInstructions");
    plan.left.push_back("The AI instructions of " + c.pack->name + " stayed out: they look like hidden orders to an AI.");
  }
  // A made collection was created with bare settings, so the pack's full settings follow here as
  // an update. The version is set to 1 whatever the pack's settings carry.
  if (!c.existing) {
    settings.set("version", json::Value(uint64_t{1}));
    json::Value command = json::Object{};
    command.set("op", "updateCollection");
    command.set("id", c.id);
    command.set("settings", std::move(settings));
    side.push_back(std::move(command));
    return;
  }

  const core::CollectionRow& mine = *c.existing;
  const json::Value current = core::collection_settings_to_value(mine.settings);
  // Starting from a copy of the person's settings means the command carries them in full along
  // with the additions.
  json::Value merged = current;
  bool changed = merge_named_items("views", current, settings, merged);
  // The call stands to the left of || so that it runs even when the views already changed
  // something; the other way round, the presets would be skipped.
  changed = merge_named_items("presets", current, settings, merged) || changed;
  for (std::string_view key : kFillWhenEmpty) {
    const json::Value* theirs = settings.find(key);
    if (is_empty_merge_setting(current.find(key)) && !is_empty_merge_setting(theirs)) {
      merged.set(std::string(key), *theirs);
      changed = true;
    }
  }
  if (changed) {
    json::Value command = json::Object{};
    command.set("op", "updateCollection");
    command.set("id", c.id);
    command.set("settings", std::move(merged));
    side.push_back(std::move(command));
  }

  // Icon and description are filled only where the person's are missing or empty, in a command
  // apart from the settings, so either command can be left out on its own.
  json::Value looks = json::Object{};
  if ((!mine.icon || mine.icon->empty()) && c.pack->icon) looks.set("icon", *c.pack->icon);
  if ((!mine.description || mine.description->empty()) && c.pack->description && !c.pack->description->empty()) {
    looks.set("description", install_resolved(json::Value(*c.pack->description), keys));
  }
  // The op and id are added after this test, because with them the object would not be empty and a
  // command without any change would be sent.
  if (!looks.as_object().empty()) {
    looks.set("op", "updateCollection");
    looks.set("id", c.id);
    side.push_back(std::move(looks));
  }
  // The collection is listed as merged even when no settings or looks command was needed, since
  // its properties may still have changed.
  plan.merged.push_back(mine.name);
}

// Creates the collections that met none of the person's. The names already taken come from the
// whole account, not just from the pack's matches.
void plan_made_collections(const std::vector<CollectionPlan>& collections, const AccountIndex& account,
                           const PackKeyMap& keys, SetupInstallPlan& plan) {
  std::unordered_set<std::string> taken;
  for (const auto& c : account.collections) taken.insert(name_key(c.name));
  for (const CollectionPlan& c : collections) {
    if (c.existing) continue;
    std::string name = unique_display_name(c.pack->name, taken);
    plan.made.push_back(name);
    json::Value command = json::Object{};
    command.set("op", "createCollection");
    command.set("id", c.id);
    command.set("name", std::move(name));
    command.set("icon", install_text_or_null(c.pack->icon));
    command.set("description", c.pack->description ? install_resolved(json::Value(*c.pack->description), keys)
                                                   : json::Value(nullptr));
    // Only the version goes in now. The pack's settings can refer to properties that have not been
    // created at this point, so plan_collection_settings sends them later.
    command.set("settings", json::Value(json::Object{{"version", uint64_t{1}}}));
    command.set("tags", json_text_array(tag_ids_for_keys(keys, c.pack->tags)));
    plan.commands.push_back(std::move(command));
  }
}

// These kinds wait for the second pass over the properties, so that a config of theirs pointing at
// a property of another kind finds it already created. Among themselves they keep the pack's
// order.
bool is_late_property_kind(std::string_view kind) { return kind == "scaler" || kind == "formula"; }

// Creates a new property in full, or adds missing tag options to one the person already has. An
// existing property keeps its name and config, so for kinds other than "tags" there is nothing to
// send.
void plan_one_property(const PropertyPlan& p, const AccountIndex& account, const PackKeyMap& keys,
                       SetupInstallPlan& plan) {
  const PackProperty& pack = *p.pack;
  std::vector<std::string> options;
  if (pack.tag_options) options = tag_ids_for_keys(keys, *pack.tag_options);
  if (!p.existing) {
    json::Value config = install_resolved(pack.config, keys);
    // A config that is not an object is replaced by an empty one, so that the version has an
    // object to go into.
    if (!config.is_object()) config = json::Object{};
    config.set("version", json::Value(uint64_t{1}));
    json::Value command = json::Object{};
    command.set("op", "createProperty");
    command.set("id", p.id);
    command.set("collectionId", p.collection_id);
    command.set("name", p.name);
    command.set("kind", pack.kind);
    command.set("config", std::move(config));
    // An empty list in the pack is still sent as an empty array; a pack without the list sends no
    // tagOptions at all.
    if (pack.kind == "tags" && pack.tag_options) command.set("tagOptions", json_text_array(options));
    plan.commands.push_back(std::move(command));
    return;
  }
  if (pack.kind != "tags" || !pack.tag_options) return;
  std::span<const std::string> have = tag_options_of(account, p.existing->id);
  // The person's options stay first and in their order. With a and b present and b and c in the
  // pack, the command carries a, b, c.
  std::vector<std::string> joined(have.begin(), have.end());
  bool added = false;
  for (auto& id : options) {
    // The search covers the ids added in this loop too, so an option the pack lists twice is added
    // once.
    if (std::find(joined.begin(), joined.end(), id) != joined.end()) continue;
    joined.push_back(std::move(id));
    added = true;
  }
  if (!added) return;
  json::Value command = json::Object{};
  command.set("op", "updateProperty");
  command.set("id", p.existing->id);
  command.set("tagOptions", json_text_array(joined));
  plan.commands.push_back(std::move(command));
}

}  // namespace

json::Value json_text_array(std::span<const std::string> texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

std::string tag_id_for_name(std::string_view name, const std::optional<std::string>& color, TagNameMap& tag_names,
                            SetupInstallPlan& plan) {
  std::string key = name_key(name);
  // A tag that is found keeps its own colour; the given one counts only for a new tag.
  if (auto it = tag_names.find(key); it != tag_names.end()) return it->second;
  std::string id = new_id_text();
  json::Value command = json::Object{};
  command.set("op", "createTag");
  command.set("id", id);
  command.set("name", name);
  command.set("color", install_text_or_null(color));
  plan.commands.push_back(std::move(command));
  // Recording the new tag lets a later call for the same name, whatever its case, return this id
  // without a second createTag.
  tag_names.emplace(std::move(key), id);
  return id;
}

std::vector<CollectionPlan> plan_collection_ids(const SetupPack& pack, const AccountIndex& account, bool merge,
                                                PackKeyMap& keys) {
  std::vector<CollectionPlan> out;
  out.reserve(pack.collections.size());
  for (const PackCollection& c : pack.collections) {
    CollectionPlan plan;
    // The plan points into the pack and the account instead of copying their rows, so both must
    // outlive the returned list.
    plan.pack = &c;
    if (merge) {
      if (auto same = find_same_name_collection(account.collections, c)) {
        plan.existing = collection_by_id(account, same->collection_id);
      }
    }
    // Without the merge choice nothing is looked up, so the collection gets a new id even when the
    // person has one of that name.
    plan.id = plan.existing ? plan.existing->id : new_id_text();
    keys.insert_or_assign("c:" + c.key, plan.id);
    out.push_back(std::move(plan));
  }
  return out;
}

// Returns one inner list per collection plan, in the same order, and an empty one for a collection
// without properties. It needs the finished collection plans, since it reads their ids and
// existing rows.
std::vector<std::vector<PropertyPlan>> plan_property_ids(const std::vector<CollectionPlan>& collections,
                                                         const AccountIndex& account, PackKeyMap& keys) {
  std::vector<std::vector<PropertyPlan>> out;
  out.reserve(collections.size());
  for (const CollectionPlan& c : collections) {
    std::span<const core::PropertyRow> mine;
    if (c.existing) mine = properties_of(account, c.existing->id);
    std::unordered_set<std::string> taken;
    for (const auto& p : mine) taken.insert(name_key(p.name));
    auto& list = out.emplace_back();
    for (const PackProperty& p : c.pack->properties) {
      PropertyPlan plan;
      plan.collection_id = c.id;
      plan.pack = &p;
      const std::string name = name_key(p.name);
      for (const auto& have : mine) {
        // Both name and kind must agree. If the person has "Status" as one kind and the pack
        // brings "Status" as another, the pack's becomes a new property under a name made unique
        // in that collection.
        if (name_key(have.name) == name && core::property_kind_name(have.kind) == p.kind) {
          plan.existing = &have;
          break;
        }
      }
      if (plan.existing) {
        plan.id = plan.existing->id;
        plan.name = plan.existing->name;
      } else {
        plan.id = new_id_text();
        plan.name = unique_display_name(p.name, taken);
      }
      // The collection's key is part of the entry, so "p:books/title" and "p:films/title" stay
      // apart.
      keys.insert_or_assign("p:" + c.pack->key + "/" + p.key, plan.id);
      list.push_back(std::move(plan));
    }
  }
  return out;
}

SetupInstallPlan plan_setup_install(const SetupPack& pack, const AccountIndex& account, bool merge,
                                    std::string_view time_zone, int64_t now) {
  SetupInstallPlan plan;
  PackKeyMap keys;
  TagNameMap tag_names = person_tag_names(account);
  plan_tags(pack, keys, tag_names, plan);
  const std::vector<CollectionPlan> collections = plan_collection_ids(pack, account, merge, keys);
  const std::vector<std::vector<PropertyPlan>> properties = plan_property_ids(collections, account, keys);
  // The ids of views and presets must be in the key map before any settings, config or automation
  // is resolved against it, so this comes ahead of the command builders below.
  for (const PackCollection& c : pack.collections) assign_view_preset_ids_in_json(keys, c.settings);

  plan_made_collections(collections, account, keys, plan);
  // Two passes over the same lists: the first takes the plain properties of every collection, the
  // second the late ones. A late property can thus refer to a plain one in a collection that comes
  // after its own.
  for (bool late : {false, true}) {
    for (const auto& list : properties) {
      for (const PropertyPlan& p : list) {
        if (is_late_property_kind(p.pack->kind) == late) plan_one_property(p, account, keys, plan);
      }
    }
  }
  std::vector<json::Value> side;
  for (const CollectionPlan& c : collections) plan_collection_settings(c, keys, side, plan);
  for (auto& command : side) plan.commands.push_back(std::move(command));

  // Skipped without skills, because the step makes a Skills collection when the account has none.
  if (!pack.skills.empty()) install_pack_skills(pack, account, merge, plan, keys, tag_names);
  plan_pack_automations(pack.automations, account, merge, keys, time_zone, now, plan);
  // This may be one of the person's own collections when it was merged; a pack without collections
  // leaves the landing unset.
  if (!collections.empty()) plan.landing = collections.front().id;
  return plan;
}

}  // namespace tw::tools
