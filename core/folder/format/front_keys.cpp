/*
 * Builds the ordered list of front-matter keys for one collection and looks keys up in such a list
 * by name or by role. collection_keys starts with six built-in keys, passes property names and
 * then backlink labels through KeyListBuilder, and appends "created" at the end. The earlier key
 * wins a clash, so the order of these passes decides which row keeps its short name. Building and
 * lookup both compare through lower_name, so two keys that a lookup could not tell apart are not
 * both admitted.
 */
#include "core/folder/format/front_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "core/folder/format/folder_names.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/model/visibility.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

using core::PropertyKind;
using core::PropertyRow;

bool is_reserved_key(std::string_view lower) {
  return std::ranges::find(kReservedKeys, lower) != std::end(kReservedKeys);
}

// The reserved words matter most for "created": that key is appended after the builder has
// finished, so `lowered` does not hold it while property names are being tried.
bool lower_key_taken(const std::vector<std::string>& lowered_keys, const std::string& lower) {
  return std::ranges::find(lowered_keys, lower) != lowered_keys.end() || is_reserved_key(lower);
}

// The keys being built, with their lower-case forms kept beside them so that each new key is
// compared without lower-casing the earlier ones again.
struct KeyListBuilder {
  std::vector<FrontKey>& keys;
  std::vector<std::string> lowered;

  explicit KeyListBuilder(std::vector<FrontKey>& k) : keys(k) {
    for (const FrontKey& key : keys) lowered.push_back(lower_name(key.key));
  }

  // The first form of the key that is free, else the longer form, else nothing: a key is never
  // made longer twice, so a file key always reads as the name or the name with one marker.
  void add_key_or_longer(std::string key, std::string longer, KeyRole role) {
    for (std::string* form : {&key, &longer}) {
      // The lower-case form is taken before the move below, which leaves *form without a
      // dependable value. The role is moved at most once, because a successful push returns.
      std::string lower = lower_name(*form);
      if (lower_key_taken(lowered, lower)) continue;
      keys.push_back(FrontKey{std::move(*form), std::move(role)});
      lowered.push_back(std::move(lower));
      return;
    }
  }
};

bool relation_points_at(const PropertyRow& p, std::string_view collection_id) {
  return p.kind == PropertyKind::Relation && !p.deleted_at &&
         std::ranges::find(p.config.targets, collection_id) != p.config.targets.end();
}

}  // namespace

FrontKeys collection_keys(const FolderModel& model, std::string_view collection_id, bool include_closed) {
  FrontKeys out;
  out.keys = {
      {"id", {KeyRoleKind::Id, {}}},         {"title", {KeyRoleKind::Title, {}}},
      {"date", {KeyRoleKind::Date, {}}},     {"date_end", {KeyRoleKind::DateEnd, {}}},
      {"parent", {KeyRoleKind::Parent, {}}}, {"icon", {KeyRoleKind::Icon, {}}},
  };
  KeyListBuilder builder(out.keys);
  for (const PropertyRow* p : sorted_collection_items(model, collection_id)) {
    // Tested before the switch, so a closed document or grid property stays out of its separate
    // list too.
    if (p->config.no_ai && !include_closed) continue;
    switch (p->kind) {
      case PropertyKind::Document:
        out.document_properties.push_back(p->id);
        continue;
      case PropertyKind::Grid:
        out.grid_properties.push_back(p->id);
        continue;
      // A formula gets neither a key nor a place in the body lists.
      case PropertyKind::Formula:
        continue;
      default:
        break;
    }
    const std::string_view trimmed = schema::trim_unicode_space(p->name);
    std::string key = trimmed.empty() ? std::string("Untitled") : std::string(trimmed);
    // Built while `key` still holds its text, since the call below moves it away. Of three
    // nameless properties the first gets "Untitled", the second "Untitled (property)" and the
    // third no key.
    std::string longer = fmt::format("{} (property)", key);
    builder.add_key_or_longer(std::move(key), std::move(longer), {KeyRoleKind::Property, p->id});
  }

  std::vector<const PropertyRow*> backlinks;
  // A relation may belong to any collection, so the whole model is scanned, not just this
  // collection's properties.
  for (const auto& [id, p] : model.properties) {
    if (!relation_points_at(p, collection_id)) continue;
    if (p.config.no_ai && !include_closed) continue;
    if (p.config.reverse_page_visibility == core::PageVisibility::AlwaysHide) continue;
    if (!collection_in_folder(model, p.collection_id)) continue;
    backlinks.push_back(&p);
  }
  // Equal order keys fall back to the id, so the same rows come out in the same order, and clashes
  // resolve the same way, on each run.
  std::ranges::sort(backlinks, [](const PropertyRow* a, const PropertyRow* b) {
    return std::tie(a->order_key, a->id) < std::tie(b->order_key, b->id);
  });
  for (const PropertyRow* p : backlinks) {
    // A missing label and a blank one both end up empty here and lead to the owning collection's
    // name.
    std::string_view label =
        p->config.reverse_label ? schema::trim_unicode_space(*p->config.reverse_label) : std::string_view();
    if (label.empty()) {
      const auto owner = model.collections.find(p->collection_id);
      label = schema::trim_unicode_space(owner->second.name);  // held: it passed collection_in_folder
    }
    std::string key(label);
    std::string longer = fmt::format("{} ({})", key, schema::trim_unicode_space(p->name));
    builder.add_key_or_longer(std::move(key), std::move(longer), {KeyRoleKind::ReverseRelation, p->id});
  }

  out.keys.push_back({"created", {KeyRoleKind::Created, {}}});
  return out;
}

bool key_name_taken(const std::vector<FrontKey>& keys, std::string_view candidate) {
  const std::string lower = lower_name(candidate);
  return std::ranges::any_of(keys, [&](const FrontKey& k) { return lower_name(k.key) == lower; }) ||
         is_reserved_key(lower);
}

const FrontKey* find_front_key(const std::vector<FrontKey>& keys, std::string_view name) {
  const std::string wanted = lower_name(schema::trim_unicode_space(name));
  for (const FrontKey& k : keys) {
    // The pointer refers into the caller's vector, so it holds only until that vector is changed
    // or destroyed.
    if (lower_name(k.key) == wanted) return &k;
  }
  return nullptr;
}

std::optional<KeyRole> find_key_role(const std::vector<FrontKey>& keys, std::string_view name) {
  if (const FrontKey* k = find_front_key(keys, name)) return k->role;
  return std::nullopt;
}

std::optional<std::string> key_name_for_role(const std::vector<FrontKey>& keys, const KeyRole& role) {
  // For built-in roles the kind alone decides, and a property_id in the request is ignored.
  const bool carries_id = role.kind == KeyRoleKind::Property || role.kind == KeyRoleKind::ReverseRelation;
  for (const FrontKey& k : keys) {
    if (k.role.kind == role.kind && (!carries_id || k.role.property_id == role.property_id)) return k.key;
  }
  return std::nullopt;
}

}  // namespace tw::folder
