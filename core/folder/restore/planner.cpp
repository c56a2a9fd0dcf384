// The restore planner's frame and its catalogue sections: tags, collections, properties and
// global collections. The sections run in a fixed order so that every command finds what it
// names already made by an earlier one in the batch.
#include "core/folder/restore/planner.h"

#include <algorithm>
#include <cctype>

#include "core/folder/restore/restore_plan_state.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {

// The folder's row wins when its clock is greater, or when the row here has not been changed since
// it was made. Created at 100 and updated at 100, the row here gives way even to an older folder
// clock; created at 100 and updated at 250, it gives way only to a greater one.
bool folder_wins(std::string_view current_hlc, int64_t current_created_at, int64_t current_updated_at,
                 std::string_view folder_hlc) {
  return restore_plan::clock_greater(folder_hlc, current_hlc) || current_updated_at <= current_created_at;
}

RestorePlan plan_restore_commands(const core::AccountSnapshot& current, const core::AccountSnapshot& folder,
                                  const std::unordered_set<std::string>& excluded, schema::ActorKind actor) {
  // One state goes through all the sections, which share its plan and the id sets that earlier
  // sections leave for later ones.
  restore_plan::PlannerState s{current, folder, excluded, actor, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  restore_plan::plan_tags(s);
  restore_plan::plan_collections(s);
  // Needs planned_collections, which plan_collections fills; run before it, this section would
  // skip every property of the folder.
  restore_plan::plan_properties(s);
  restore_plan::plan_global_collections(s);
  restore_plan::plan_attachments(s);
  restore_plan::plan_entries(s);
  restore_plan::plan_entry_contents(s);
  restore_plan::plan_settings(s);
  restore_plan::plan_chats(s);
  restore_plan::plan_messages(s);
  // The plan is a member of a local, which a return does not move by itself; without std::move it
  // would be copied.
  return std::move(s.plan);
}

namespace {

void write_restore_key(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  json::write_string(out, key);
  out.push_back(':');
}

void write_restore_count(std::string& out, std::string_view key, uint64_t n, bool first = false) {
  write_restore_key(out, key, first);
  json::write_uint(out, n);
}

}  // namespace

// Appends to out without clearing it. A new collection with add at 2 gives
// {"id":"c-books","name":"Books","new":true,"add":2,"update":0,"unchanged":0}.
void write_collection_restore_summary_json(std::string& out, const CollectionRestoreSummary& summary) {
  out.push_back('{');
  write_restore_key(out, "id", true);
  json::write_string(out, summary.id);
  write_restore_key(out, "name", false);
  json::write_string(out, summary.name);
  write_restore_key(out, "new", false);
  out += summary.is_new ? "true" : "false";
  write_restore_count(out, "add", summary.add);
  write_restore_count(out, "update", summary.update);
  write_restore_count(out, "unchanged", summary.unchanged);
  out.push_back('}');
}

void write_restore_counts_json(std::string& out, const RestoreCounts& c) {
  out.push_back('{');
  write_restore_count(out, "collections", c.collections, true);
  write_restore_count(out, "properties", c.properties);
  write_restore_count(out, "tags", c.tags);
  write_restore_count(out, "globalCollections", c.global_collections);
  write_restore_count(out, "settings", c.settings);
  write_restore_count(out, "chats", c.chats);
  write_restore_count(out, "messages", c.messages);
  write_restore_count(out, "files", c.files);
  write_restore_count(out, "keptNewer", c.kept_newer);
  out.push_back('}');
}

}  // namespace tw::folder

namespace tw::folder::restore_plan {

using namespace tw::core;

// Joins the two ids with a colon, as in e-dune:p-secret; the one extra byte reserved is for it.
std::string pair_key(std::string_view entry_id, std::string_view property_id) {
  std::string key;
  key.reserve(entry_id.size() + property_id.size() + 1);
  key.append(entry_id).push_back(':');
  key.append(property_id);
  return key;
}

void plan_tags(PlannerState& s) {
  const auto current = rows_by_id(s.current.tags);
  for (const TagRow& tag : s.folder.tags) {
    if (tag.deleted_at) continue;
    auto it = current.find(tag.id);
    if (it == current.end()) {
      s.emit(CreateTag{tag.id, tag.name, tag.color, s.kept_time(tag.created_at), std::nullopt});
      ++s.plan.counts.tags;
      continue;
    }
    const TagRow& here = *it->second;
    // Rows that agree are passed over before the clocks are compared, so kept_newer counts real
    // differences alone.
    if (here.name == tag.name && here.color == tag.color) continue;
    // A tag in the Trash here stays there: only its name and colour can change.
    if (!folder_wins(here, tag)) {
      ++s.plan.counts.kept_newer;
      continue;
    }
    s.emit(UpdateTag{tag.id, changed_plain(here.name, tag.name), changed_optional(here.color, tag.color)});
    ++s.plan.counts.tags;
  }
}

namespace {

// The update of the fields a collection's restore compares; none set when they all agree.
UpdateCollection collection_changes(const CollectionRow& here, const CollectionRow& there) {
  // The order key is not among the compared fields, so a collection that differs only in its
  // position gives an update with nothing set, and plan_collections writes no update for it.
  UpdateCollection u;
  u.id = there.id;
  u.name = changed_plain(here.name, there.name);
  u.icon = changed_optional(here.icon, there.icon);
  u.description = changed_optional(here.description, there.description);
  u.banner = changed_optional(here.banner, there.banner);
  u.settings = changed_plain(here.settings, there.settings);
  u.tags = changed_plain(here.tags, there.tags);
  u.ai = changed_plain(here.ai, there.ai);
  u.hidden = changed_plain(here.hidden, there.hidden);
  u.folder = changed_plain(here.folder, there.folder);
  return u;
}

bool collection_update_carries_change(const UpdateCollection& u) {
  // A blank update stands for no change. It takes over the id because the comparison includes it;
  // without that, an update with no field set would still look like a change.
  UpdateCollection none;
  none.id = u.id;
  return !(u == none);
}

}  // namespace

void plan_collections(PlannerState& s) {
  const auto current = rows_by_id(s.current.collections);
  for (const CollectionRow& col : s.folder.collections) {
    if (col.deleted_at || s.excluded.contains(col.id)) continue;
    // Marked before the clocks are compared, so a collection that stays as it is here still has
    // its properties planned, while an excluded or deleted one has none.
    s.planned_collections.insert(col.id);
    CollectionRestoreSummary& summary = s.plan.summaries[col.id];
    summary.id = col.id;
    summary.name = col.name;

    auto it = current.find(col.id);
    if (it == current.end()) {
      summary.is_new = true;
      s.emit(CreateCollection{col.id, col.name, col.icon, col.description, col.banner, col.settings, col.tags,
                              col.ai, col.hidden, col.folder, col.order_key, s.kept_time(col.created_at),
                              s.kept_time(col.updated_at), std::nullopt});
      ++s.plan.counts.collections;
      continue;
    }
    const CollectionRow& here = *it->second;
    const bool wins = folder_wins(here, col);
    const bool restored = wins && here.deleted_at.has_value();
    // Comes before the update, so that the collection is out of the Trash when its fields are
    // written. If the folder does not win, it stays in the Trash.
    if (restored) s.emit(RestoreCollection{{col.id}});
    UpdateCollection update = collection_changes(here, col);
    if (collection_update_carries_change(update)) {
      if (wins) {
        s.emit(std::move(update));
        ++s.plan.counts.collections;
        // Skips the count below, so a collection both restored and renamed gives two commands but
        // counts once.
        continue;
      }
      ++s.plan.counts.kept_newer;
    }
    // Counts a collection that only came out of the Trash. Since restored requires wins, one just
    // counted as kept newer is not counted here as well.
    if (restored) ++s.plan.counts.collections;
  }
}

namespace {

using TagOptions = std::vector<std::string_view>;

// Each property's offered tags, ordered by order key and then tag id.
std::unordered_map<std::string_view, TagOptions> tag_options_by_property(const std::vector<PropertyTagRow>& rows) {
  // The keys and tag ids of the result are views into rows, so the snapshot must outlive the
  // result and stay unchanged.
  std::unordered_map<std::string_view, std::vector<const PropertyTagRow*>> grouped;
  for (const PropertyTagRow& row : rows) grouped[row.property_id].push_back(&row);
  std::unordered_map<std::string_view, TagOptions> out;
  out.reserve(grouped.size());
  for (auto& [property, list] : grouped) {
    // The tag id breaks ties: (k2, t-b), (k1, t-c), (k2, t-a) comes out as t-c, t-a, t-b.
    std::sort(list.begin(), list.end(), [](const PropertyTagRow* a, const PropertyTagRow* b) {
      return std::tie(a->order_key, a->tag_id) < std::tie(b->order_key, b->tag_id);
    });
    TagOptions& ids = out[property];
    ids.reserve(list.size());
    for (const PropertyTagRow* row : list) ids.push_back(row->tag_id);
  }
  return out;
}

const TagOptions& options_of(const std::unordered_map<std::string_view, TagOptions>& all, std::string_view id) {
  // Static because a reference to it is returned for a property without options.
  static const TagOptions kNoOptions;
  auto it = all.find(id);
  return it == all.end() ? kNoOptions : it->second;
}

std::vector<std::string> option_texts(const TagOptions& ids) { return {ids.begin(), ids.end()}; }

// Tag options are only ever added: the folder's list, then the current tags it lacks, in the
// current order. None when the folder offers nothing new.
std::optional<std::vector<std::string>> merged_tag_options(const TagOptions& here, const TagOptions& there) {
  const std::unordered_set<std::string_view> here_set(here.begin(), here.end());
  const bool adds = std::any_of(there.begin(), there.end(), [&](std::string_view id) { return !here_set.contains(id); });
  // Fewer tags in the folder, or the same ones in another order, change nothing: a, b here and b,
  // a in the folder gives none.
  if (!adds) return std::nullopt;
  const std::unordered_set<std::string_view> there_set(there.begin(), there.end());
  // With a, b here and c, a in the folder, the result is c, a, b.
  std::vector<std::string> merged = option_texts(there);
  for (std::string_view id : here) {
    if (!there_set.contains(id)) merged.emplace_back(id);
  }
  return merged;
}

// A property's name as the person sees it: blanks at either end and ASCII case do not count.
std::string property_name_key(std::string_view collection_id, std::string_view name) {
  std::string key(collection_id);
  // The zero byte keeps id and name apart; without it, id ab with name c and id a with name bc
  // would share a key.
  key.push_back('\0');
  for (char c : schema::trim_unicode_space(name)) {
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold
    // for non-ASCII bytes, hence the cast.
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return key;
}

}  // namespace

void plan_properties(PlannerState& s) {
  const auto current = rows_by_id(s.current.properties);
  const auto here_options = tag_options_by_property(s.current.property_tags);
  const auto there_options = tag_options_by_property(s.folder.property_tags);
  // Holds live properties alone: one in the Trash here does not block a folder property of the
  // same name.
  std::unordered_set<std::string> live_names;
  for (const PropertyRow& p : s.current.properties) {
    if (!p.deleted_at) live_names.insert(property_name_key(p.collection_id, p.name));
  }

  for (const PropertyRow& prop : s.folder.properties) {
    if (prop.deleted_at || !s.planned_collections.contains(prop.collection_id)) continue;
    const TagOptions& there = options_of(there_options, prop.id);
    auto it = current.find(prop.id);
    if (it == current.end()) {
      // Asked only when the id is unknown here; a property with the same id goes on to the
      // comparison below whatever its name.
      if (live_names.contains(property_name_key(prop.collection_id, prop.name))) {
        // The person has made that property here already; a second one of the same name would
        // split the entries' values between the two.
        ++s.plan.counts.kept_newer;
        continue;
      }
      std::optional<std::vector<std::string>> options;
      if (!there.empty()) options = option_texts(there);
      s.emit(CreateProperty{prop.id, prop.collection_id, prop.name, prop.kind, prop.config, std::move(options),
                            prop.order_key, s.kept_time(prop.created_at), s.kept_time(prop.updated_at),
                            std::nullopt});
      s.seen_properties.insert(prop.id);
      ++s.plan.counts.properties;
      continue;
    }
    const PropertyRow& here = *it->second;
    // Values of one kind do not fit another: such a property and its values stay as they are.
    if (here.kind != prop.kind) continue;
    // Holds the properties created and those matched with the same kind; the ones skipped over a
    // name or a kind stay out of it.
    s.seen_properties.insert(prop.id);
    const bool wins = folder_wins(here, prop);
    const bool restored = wins && here.deleted_at.has_value();
    if (restored) s.emit(RestoreProperty{{prop.id}});

    UpdateProperty update;
    update.id = prop.id;
    const bool name_differs = here.name != prop.name;
    const bool config_differs = !(here.config == prop.config);
    if (wins && name_differs) update.name = prop.name;
    if (wins && config_differs) update.config = prop.config;
    // Unlike name and config, tag options are merged whichever side wins, because merging takes
    // none away. A property renamed here later can therefore count as kept newer and, for an
    // option it lacks, as updated too.
    update.tag_options = merged_tag_options(options_of(here_options, prop.id), there);
    if (!wins && (name_differs || config_differs)) ++s.plan.counts.kept_newer;
    if (update.name || update.config || update.tag_options) {
      s.emit(std::move(update));
      ++s.plan.counts.properties;
    } else if (restored) {
      // Counts a property that only came out of the Trash; one that also had an update was counted
      // once above.
      ++s.plan.counts.properties;
    }
  }
}

// Neither excluded nor planned_collections is asked here: these rows are planned on their own,
// whatever was decided for the collections.
void plan_global_collections(PlannerState& s) {
  const auto current = rows_by_id(s.current.global_collections);
  for (const GlobalCollectionRow& g : s.folder.global_collections) {
    if (g.deleted_at) continue;
    auto it = current.find(g.id);
    if (it == current.end()) {
      s.emit(CreateGlobalCollection{g.id, g.name, g.icon, g.description, g.banner, g.settings, g.tags, g.order_key,
                                    s.kept_time(g.created_at), std::nullopt});
      ++s.plan.counts.global_collections;
      continue;
    }
    const GlobalCollectionRow& here = *it->second;
    UpdateGlobalCollection u;
    u.id = g.id;
    u.name = changed_plain(here.name, g.name);
    u.icon = changed_optional(here.icon, g.icon);
    u.description = changed_optional(here.description, g.description);
    u.banner = changed_optional(here.banner, g.banner);
    u.settings = changed_plain(here.settings, g.settings);
    u.tags = changed_plain(here.tags, g.tags);
    // Compared with a blank update of the same id, as for collections. The order key is not
    // compared, so a different position alone writes nothing.
    UpdateGlobalCollection none;
    none.id = g.id;
    if (u == none) continue;
    // One in the Trash here is not brought back; only its fields can change.
    if (!folder_wins(here, g)) {
      ++s.plan.counts.kept_newer;
      continue;
    }
    s.emit(std::move(u));
    ++s.plan.counts.global_collections;
  }
}

}  // namespace tw::folder::restore_plan
