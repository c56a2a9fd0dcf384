#include "core/folder/restore/plan_step.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/folder/format/file_names.h"
#include "core/folder/restore/changed_files.h"
#include "core/folder/restore/copy_from_files.h"
#include "core/folder/restore/staging.h"
#include "core/schema/settings/setting_keys.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/item_place.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::folder {

namespace {

using core::AccountSnapshot;
using core::CollectionRow;

// Locked collections are never restored through the plan: their entries stay sealed in the
// folder, and the report lists them instead.
bool collection_is_locked(const CollectionRow& collection) {
  return collection.ai != core::AiAccess::Any || collection.hidden;
}

bool ascii_case_blind_equal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The collection folders of the folder with their ids and sealed-file counts, read once.
struct CollectionFolderFacts {
  std::string name;
  std::optional<std::string> id;
  uint64_t sealed_files = 0;
};

std::vector<CollectionFolderFacts> read_collection_folder_facts(const FolderSource& folder) {
  std::vector<CollectionFolderFacts> out;
  for (CollectionFolderText& listed : list_collection_folders(folder)) {
    CollectionFolderFacts facts;
    facts.id = collection_file_id(listed.text);
    facts.sealed_files = count_sealed_entry_files(folder, listed.name);
    facts.name = std::move(listed.name);
    out.push_back(std::move(facts));
  }
  return out;
}

// The folder of a collection: by the id its `_collection.json` names, else by its file-safe
// name in any ASCII case; nothing when none matches.
const CollectionFolderFacts* match_collection_folder(const std::vector<CollectionFolderFacts>& folders,
                                                     const CollectionRow& collection) {
  for (const CollectionFolderFacts& f : folders) {
    if (f.id && *f.id == collection.id) return &f;
  }
  const std::string safe = safe_file_name(collection.name);
  for (const CollectionFolderFacts& f : folders) {
    if (ascii_case_blind_equal(f.name, safe)) return &f;
  }
  return nullptr;
}

// "lockedKey" and, when the locked part cannot be read, the note that says why.
void report_locked_part(const SourceCopy& copy, bool any_sealed_file, RestoreReport& report) {
  if (!copy.locked_unopened && (!copy.from_files || !any_sealed_file)) {
    report.locked_key = true;
    return;
  }
  report.locked_key = false;
  std::string why;
  if (copy.locked_reason) {
    why = *copy.locked_reason;
  } else {
    auto count = copy.engine->locked_entry_count();
    if (count && !count->available && count->reason) {
      why = *count->reason;
    } else {
      why = std::string(kLockedKeyUnavailable);
    }
  }
  report.notes.push_back(fmt::format("Locked collections cannot be read here: {}", why));
}

// The folder's live collections and entries that the open account lacks and that the folder
// keeps off the cloud, each list in the folder's order.
struct OffCloudItems {
  std::vector<const CollectionRow*> collections;
  std::vector<const core::EntryRow*> entries;
  bool empty() const { return collections.empty() && entries.empty(); }
  size_t size() const { return collections.size() + entries.size(); }
};

Result<OffCloudItems> find_off_cloud_items(core::Engine& copy, const AccountSnapshot& current,
                                           const AccountSnapshot& folder) {
  std::unordered_set<std::string_view> here_collections;
  for (const CollectionRow& c : current.collections) here_collections.insert(c.id);
  std::unordered_set<std::string_view> here_entries;
  for (const core::EntryRow& e : current.entries) here_entries.insert(e.id);
  OffCloudItems out;
  for (const CollectionRow& c : folder.collections) {
    if (c.deleted_at || here_collections.contains(c.id)) continue;
    auto place = staged_item_place(copy, core::ItemKind::Collection, c.id);
    if (!place) return fail(std::move(place.error()));
    if (*place != core::ItemPlace::Cloud) out.collections.push_back(&c);
  }
  for (const core::EntryRow& e : folder.entries) {
    if (e.deleted_at || here_entries.contains(e.id)) continue;
    auto place = staged_item_place(copy, core::ItemKind::Entry, e.id);
    if (!place) return fail(std::move(place.error()));
    if (*place != core::ItemPlace::Cloud) out.entries.push_back(&e);
  }
  return out;
}

EngineError off_cloud_entries_refused(size_t count) {
  const std::string what = count == 1 ? std::string("1 entry") : fmt::format("{} entries", count);
  return EngineError::make(ErrorCode::Refused,
                           fmt::format("{} in this folder {} This device only or End-to-end, and where an item lives "
                                       "is the person's change.",
                                       what, count == 1 ? "is" : "are"),
                           std::string(kRestorePlacesRefusalFix));
}

std::string left_out_note(const std::vector<const CollectionRow*>& collections) {
  std::string names;
  for (const CollectionRow* c : collections) {
    if (!names.empty()) names += ", ";
    names += c->name;
  }
  return fmt::format(
      "Left out, because they are This device only or End-to-end in the folder: {}. Restore them in the Tarnwick app "
      "(desktop or browser), so they stay private.",
      names);
}

// The note of a person's restore that brings back items the folder kept off the cloud, and the
// places the restore then sets to this device.
void take_places(core::Engine& copy, const OffCloudItems& items, RestorePlan& plan, RestoreReport& report) {
  const size_t n = items.size();
  if (n == 0) return;
  bool any_e2e = false;
  const auto lives_e2e = [&](core::ItemKind kind, const std::string& id) {
    auto place = staged_item_place(copy, kind, id);
    return place && *place == core::ItemPlace::EndToEnd;
  };
  for (const CollectionRow* c : items.collections) any_e2e = lives_e2e(core::ItemKind::Collection, c->id) || any_e2e;
  for (const core::EntryRow* e : items.entries) any_e2e = lives_e2e(core::ItemKind::Entry, e->id) || any_e2e;
  report.notes.push_back(fmt::format(
      "{} {} This device only or End-to-end in the folder: {} back on this device only.{}", n,
      n == 1 ? "item was" : "items were", n == 1 ? "it comes" : "they come",
      any_e2e ? " To sync them end-to-end, turn end-to-end on and set them to End-to-end again." : ""));
  for (const CollectionRow* c : items.collections) plan.places.push_back({core::ItemKind::Collection, c->id});
  for (const core::EntryRow* e : items.entries) plan.places.push_back({core::ItemKind::Entry, e->id});
}

uint64_t drop_automations_settings(RestorePlan& plan) {
  const auto dropped = std::erase_if(plan.commands, [](const core::Command& command) {
    const auto* set = std::get_if<core::SetSetting>(&command);
    return set && schema::is_automations_setting_key(set->key);
  });
  plan.counts.settings -= std::min<uint64_t>(plan.counts.settings, dropped);
  return dropped;
}

// The summaries of the folder's collections that the plan has one for, in the folder's
// collection order (orderKey, then id).
std::vector<CollectionRestoreSummary> ordered_summaries(const AccountSnapshot& folder, const RestorePlan& plan) {
  std::vector<const CollectionRow*> order;
  for (const CollectionRow& c : folder.collections) {
    if (plan.summaries.contains(c.id)) order.push_back(&c);
  }
  std::ranges::sort(order, [](const CollectionRow* a, const CollectionRow* b) {
    return std::tie(a->order_key, a->id) < std::tie(b->order_key, b->id);
  });
  std::vector<CollectionRestoreSummary> out;
  out.reserve(order.size());
  for (const CollectionRow* c : order) out.push_back(plan.summaries.at(c->id));
  return out;
}

}  // namespace

bool restore_sets_places(const core::Actor& caller) {
  return caller.kind == schema::ActorKind::User || caller.kind == schema::ActorKind::Import;
}

Result<core::ItemPlace> staged_item_place(core::Engine& copy, core::ItemKind kind, std::string_view id) {
  const core::sync::SyncItemKind item =
      kind == core::ItemKind::Collection ? core::sync::SyncItemKind::Collection : core::sync::SyncItemKind::Entry;
  auto place = copy.item_place(item, id);
  if (!place) return fail(std::move(place.error()));
  return place->info.effective;
}

Result<RestorePlan> plan_restore(core::Engine& current, const core::Actor& caller, const FolderSource& folder,
                                 const SourceCopy& copy, RestoreReport& report) {
  core::Engine& staged = *copy.engine;
  // The folder whole: the locked and sealed collections are found on it whoever restores.
  auto whole = core::host_snapshot(staged, core::Actor::user(std::string(kRestoreActorName)));
  if (!whole) return fail(std::move(whole.error()));
  auto here = core::host_snapshot(current, caller);
  if (!here) return fail(std::move(here.error()));
  // A caller that acts for an AI plans from the folder as it may see it, as it sees the open
  // account: rows hidden from it on both sides are then neither re-created nor written, and the
  // write path does not refuse the batch for them.
  std::optional<AccountSnapshot> viewed;
  if (acts_for_ai(caller)) {
    auto read = core::host_snapshot(staged, caller);
    if (!read) return fail(std::move(read.error()));
    viewed.emplace(std::move(*read));
  }
  AccountSnapshot& from = viewed ? *viewed : *whole;
  // Rebuilt from the files, the folder's rows carry the clocks of the rebuild; they are compared
  // by when the folder wrote them, so that what was changed here since stays.
  stamp_written_times(from, copy.written);

  const std::vector<CollectionFolderFacts> folders = read_collection_folder_facts(folder);
  const bool any_sealed_file =
      std::ranges::any_of(folders, [](const CollectionFolderFacts& f) { return f.sealed_files > 0; });
  report_locked_part(copy, any_sealed_file, report);

  std::unordered_set<std::string> excluded;
  std::unordered_set<const CollectionFolderFacts*> matched;
  for (const CollectionRow& c : whole->collections) {
    if (c.deleted_at) continue;
    const CollectionFolderFacts* found = match_collection_folder(folders, c);
    if (found) matched.insert(found);
    const uint64_t sealed_files = found ? found->sealed_files : 0;
    if (collection_is_locked(c)) {
      excluded.insert(c.id);
      report.sealed.push_back({c.name, c.id, sealed_files, true});
    } else if (sealed_files > 0) {
      report.sealed.push_back({c.name, c.id, sealed_files, false});
    }
  }
  for (const CollectionFolderFacts& f : folders) {
    if (!matched.contains(&f) && f.sealed_files > 0) report.sealed.push_back({f.name, std::nullopt, f.sealed_files, true});
  }

  auto off_cloud = find_off_cloud_items(staged, *here, from);
  if (!off_cloud) return fail(std::move(off_cloud.error()));
  const bool sets_places = restore_sets_places(caller);
  if (!sets_places && !off_cloud->empty()) {
    if (!off_cloud->entries.empty()) return fail(off_cloud_entries_refused(off_cloud->entries.size()));
    for (const CollectionRow* c : off_cloud->collections) excluded.insert(c->id);
    report.notes.push_back(left_out_note(off_cloud->collections));
  }

  RestorePlan plan = plan_restore_commands(*here, from, excluded, caller.kind);
  if (sets_places) {
    take_places(staged, *off_cloud, plan, report);
  } else {
    drop_automations_settings(plan);
  }
  report.collections = ordered_summaries(from, plan);
  report.other = plan.counts;
  return plan;
}

}  // namespace tw::folder
