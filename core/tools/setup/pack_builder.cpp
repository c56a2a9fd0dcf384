/*
 * Builds a setup pack from an account index and the picked ids, replacing the account's ids with
 * references made from names. It first settles which collections belong, following relations and
 * child collections from the picks, then gives keys to collections, properties, views and presets.
 * Only after that are settings, configs, texts and automations rewritten through one lookup,
 * pack_ref_for_id, because a document may point at a collection packed later. Tags get their keys
 * during that rewriting, when first met, so the tag list is read last. References to things
 * outside the pack are dropped, except in automations, which are left out whole.
 */
#include "core/tools/setup/pack_builder.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/setup/pack_refs.h"
#include "core/tools/setup/property_pack_keys.h"

namespace tw::tools {
namespace {

// Run-state and bookkeeping of an automation record: they belong to the account it ran in.
constexpr std::string_view kAutomationStateKeys[] = {"id",        "enabled",   "createdAt", "updatedAt", "deletedAt",
                                                     "lastRunAt", "nextRunAt", "lastRun",   "runs"};

bool listed(std::span<const std::string> ids, std::string_view id) { return std::ranges::find(ids, id) != ids.end(); }

// A view or preset id the pack can name: a UUID in its 36-character written form.
bool is_keyed_id(std::string_view id) { return id.size() == 36 && any_uuid_form(id).has_value(); }

json::Value id_list(std::span<const std::string> ids) {
  json::Array out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.emplace_back(id);
  return json::Value(std::move(out));
}

// One build: the working state lives as long as the call and is dropped with it.
class PackBuilder {
 public:
  PackBuilder(const AccountIndex& index, const PackRequest& request) : index_(index), request_(request) {}

  // The order of the calls matters. Keys need the final set of collections, rewriting needs the
  // keys, and the tag list is complete only after collections, skills and automations have been
  // rewritten.
  PackBuild build() {
    const std::vector<SkillEntry> skills = read_skills(index_);
    choose_collections(skills);
    give_keys();
    PackBuild out;
    // The dereference relies on include_collection, which lets only ids found in the index into
    // pack_ids_.
    for (const auto& id : pack_ids_) out.pack.collections.push_back(pack_collection(*collection_by_id(index_, id)));
    pack_skills(skills, out.pack.skills);
    pack_automations(out.pack.automations);
    out.pack.tags = pack_tags_for_ids(index_.tags, tag_keys_, tag_list_);
    out.pack.name = request_.name;
    out.pack.icon = request_.icon;
    out.pack.description = std::string(schema::trim_unicode_space(request_.description));
    out.added = std::move(added_);
    out.left = std::move(left_);
    return out;
  }

 private:
  // Adds a collection once and queues it so its links are followed. Unknown ids and repeats are
  // ignored, so the first reason found is the one reported and collections that link to each other
  // do not loop. An empty why marks a pick of the caller's, which is not listed as an addition.
  void include_collection(const std::string& id, std::string_view by = {}, std::string_view why = {}) {
    const core::CollectionRow* c = collection_by_id(index_, id);
    if (!c || in_pack_.contains(id)) return;
    in_pack_.insert(id);
    pack_ids_.push_back(id);
    queue_.push_back(id);
    if (!why.empty()) added_.push_back(PackAddition{c->name, std::string(by), std::string(why)});
  }

  // The caller's own picks go in before those of skills and links; otherwise a picked collection
  // could be reported as added.
  void choose_collections(const std::vector<SkillEntry>& skills) {
    for (const auto& id : request_.collections) include_collection(id);
    for (const auto& s : skills) {
      if (!listed(request_.skills, s.id)) continue;
      for (const auto& id : s.applies_to) include_collection(id, s.title, "skill");
    }
    // Breadth first, so what a pick reaches in one step comes before what it reaches in two.
    while (!queue_.empty()) {
      const std::string id = std::move(queue_.front());
      queue_.pop_front();
      const core::CollectionRow* c = collection_by_id(index_, id);
      for (const auto& p : properties_of(index_, id)) {
        if (p.kind == core::PropertyKind::Relation) {
          for (const auto& target : p.config.targets) include_collection(target, c->name, "relation");
        } else if (p.kind == core::PropertyKind::Children && p.config.child_collection) {
          include_collection(*p.config.child_collection, c->name, "children");
        }
      }
    }
  }

  // Fills refs_, the table from lower-case id to reference, for everything that has a key before
  // rewriting starts. Keys for properties, views and presets start afresh in each collection,
  // which works because the reference also carries the collection's key, as in
  // "@pack:v:reading/to-read".
  void give_keys() {
    for (const auto& id : pack_ids_) {
      const core::CollectionRow& c = *collection_by_id(index_, id);
      const std::string key = unique_key_with_counter(c.name, collection_keys_);
      collection_key_[id] = key;
      refs_[pure::lower_text(id)] = "@pack:c:" + key;
      std::set<std::string> property_keys;
      std::map<std::string, std::string> property_refs;
      for (auto& pair : property_pack_keys(properties_of(index_, id), key, property_keys, property_refs)) {
        property_key_[pair.property->id] = std::move(pair.slug);
      }
      for (auto& [property_id, ref] : property_refs) refs_[pure::lower_text(property_id)] = std::move(ref);
      std::set<std::string> view_keys;
      for (const auto& v : c.settings.views) {
        // A view whose id is not a full written UUID gets no entry in refs_.
        if (!is_keyed_id(v.id)) continue;
        refs_[pure::lower_text(v.id)] =
            "@pack:v:" + key + "/" + unique_key_with_counter(v.name.empty() ? "view" : v.name, view_keys);
      }
      std::set<std::string> preset_keys;
      for (const auto& r : c.settings.presets) {
        if (!is_keyed_id(r.id)) continue;
        refs_[pure::lower_text(r.id)] =
            "@pack:r:" + key + "/" + unique_key_with_counter(r.name.empty() ? "preset" : r.name, preset_keys);
      }
    }
  }

  // Finds the reference for one id met in a document. Collections, properties, views and presets
  // are looked up first, ignoring case; then tags, by the id as written and in lower case. An
  // unknown id or a deleted tag gives kPackGone, which later steps remove or take as a reason to
  // leave an automation out.
  std::string pack_ref_for_id(std::string_view id) {
    const std::string lower = pure::lower_text(id);
    if (auto it = refs_.find(lower); it != refs_.end()) return it->second;
    auto tag = index_.tags.find(std::string(id));
    if (tag == index_.tags.end()) tag = index_.tags.find(lower);
    if (tag == index_.tags.end() || tag->second.deleted_at) return std::string(kPackGone);
    const std::string& tag_id = tag->second.id;
    // The entry is made with an empty key and filled only when it is new, so a tag met again keeps
    // its first key and is listed once.
    auto [key, fresh] = tag_keys_.try_emplace(tag_id);
    if (fresh) {
      key->second = unique_key_with_counter(tag->second.name, tag_key_set_);
      tag_list_.push_back(tag_id);
    }
    return "@pack:t:" + key->second;
  }

  std::string rewrite_ids_in_text(std::string_view text) {
    return replace_id_forms(text, [this](std::string_view id) { return pack_ref_for_id(id); });
  }

  json::Value rewrite_ids(const json::Value& value) {
    switch (value.kind()) {
      case json::Value::Kind::String:
        return json::Value(rewrite_ids_in_text(value.as_string()));
      case json::Value::Kind::Array: {
        json::Array out;
        out.reserve(value.as_array().size());
        for (const auto& item : value.as_array()) out.push_back(rewrite_ids(item));
        return json::Value(std::move(out));
      }
      case json::Value::Kind::Object: {
        json::Object out;
        out.reserve(value.as_object().size());
        for (const auto& [k, v] : value.as_object()) {
          // Keys are rewritten too, since a preset's values are stored under property ids.
          std::string key = rewrite_ids_in_text(k);
          out.emplace_back(std::move(key), rewrite_ids(v));
        }
        return json::Value(std::move(out));  // of two equal keys the later stays
      }
      default:
        return value;
    }
  }

  // Takes two steps: the rewrite marks what the pack lacks, then drop_gone_refs removes the marks.
  // Automations use rewrite_ids alone, because they need to see the marks.
  json::Value rewrite_and_clean(const json::Value& value) { return drop_gone_refs(rewrite_ids(value)); }

  std::string rewritten_text(std::string_view text) {
    json::Value v = rewrite_and_clean(json::Value(text));
    // Cleaning may give back something other than a string; the text is then empty.
    return v.is_string() ? v.as_string() : std::string();
  }

  // The tag keys of a list of tag ids, in order, without those the pack cannot carry.
  std::vector<std::string> tag_keys_of(std::span<const std::string> tag_ids) {
    json::Value cleaned = rewrite_and_clean(id_list(tag_ids));
    return strip_tag_refs(cleaned.as_array());
  }

  // The at() calls throw if a key is missing, so give_keys has to run first and go over the same
  // collections and properties.
  PackCollection pack_collection(const core::CollectionRow& c) {
    PackCollection out;
    out.key = collection_key_.at(c.id);
    out.name = c.name;
    out.icon = c.icon;
    if (c.description) out.description = rewritten_text(*c.description);
    out.settings = rewrite_and_clean(core::collection_settings_to_value(c.settings));
    out.tags = tag_keys_of(c.tags);
    for (const auto& p : properties_of(index_, c.id)) {
      PackProperty prop;
      prop.key = property_key_.at(p.id);
      prop.name = p.name;
      prop.kind = std::string(core::wire_name(p.kind));
      prop.config = rewrite_and_clean(core::property_config_to_value(p.config));
      if (p.kind == core::PropertyKind::Tags) prop.tag_options = tag_keys_of(tag_options_of(index_, p.id));
      out.properties.push_back(std::move(prop));
    }
    return out;
  }

  // Goes through the account's entries and not the request, so a skill listed twice is packed once
  // and the order is the index's.
  void pack_skills(const std::vector<SkillEntry>& skills, std::vector<PackSkill>& out) {
    for (const auto& s : skills) {
      if (!listed(request_.skills, s.id)) continue;
      PackSkill skill;
      skill.key = unique_key_with_counter(s.title, skill_keys_);
      skill.title = s.title;
      skill.icon = s.icon;
      skill.kind = s.kind;
      skill.description = rewritten_text(s.description);
      skill.instructions = rewritten_text(s.instructions);
      for (const auto& id : s.applies_to) {
        if (auto key = collection_key_for_id(refs_, id)) skill.applies_to.push_back(std::move(*key));
      }
      out.push_back(std::move(skill));
    }
  }

  void pack_automations(std::vector<PackAutomation>& out) {
    for (const auto& a : read_automations(index_)) {
      if (!listed(request_.automations, a.id) && !listed(request_.automations, a.key)) continue;
      json::Value copy = a.record;
      // Run state goes before the rewrite, so that an id inside it cannot be marked as gone and
      // keep the automation out.
      for (std::string_view k : kAutomationStateKeys) copy.erase(k);
      json::Value doc = rewrite_ids(copy);
      // Its record is never cleaned: an automation that lost a part would do something else.
      if (mentions_gone(doc)) {
        left_.push_back("The automation “" + a.name + "” stayed out: it uses something outside this setup.");
        continue;
      }
      PackAutomation automation;
      automation.key = unique_key_with_counter(a.name, automation_keys_);
      automation.name = a.name;
      // Read before doc is moved away on the next line.
      automation.has_script = runs_code(doc);
      automation.doc = std::move(doc);
      out.push_back(std::move(automation));
    }
  }

  // Held by reference, so both must outlive the builder. build_setup_pack ensures this by using
  // the builder within a single expression.
  const AccountIndex& index_;
  const PackRequest& request_;

  // Ids in the order they were included, which is the order of collections in the pack. in_pack_
  // holds the same ids for quick lookup.
  std::vector<std::string> pack_ids_;
  std::unordered_set<std::string> in_pack_;
  std::deque<std::string> queue_;
  std::vector<PackAddition> added_;
  std::vector<std::string> left_;

  // Keyed by lower-case id, so an id written in capitals inside a document still finds its
  // reference.
  PackRefTable refs_;
  std::unordered_map<std::string, std::string> collection_key_;
  std::unordered_map<std::string, std::string> property_key_;
  std::set<std::string> collection_keys_;
  std::set<std::string> skill_keys_;
  std::set<std::string> automation_keys_;
  std::set<std::string> tag_key_set_;
  std::unordered_map<std::string, std::string> tag_keys_;  // tag id to key
  std::vector<std::string> tag_list_;                      // tag ids, in the order first met
};

}  // namespace

PackBuild build_setup_pack(const AccountIndex& index, const PackRequest& request) {
  return PackBuilder(index, request).build();
}

}  // namespace tw::tools
