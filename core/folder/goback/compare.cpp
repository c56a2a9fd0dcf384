/*
 * Compares the current state of an account with a backup's and builds the commands that bring the
 * backup's live rows back, with counts of what changes. The passes walk the backup's rows, so a
 * row that exists only now gets no command that removes it. Collections, properties and entries
 * come before the contents of entries, because those passes fill the id sets that the later ones
 * read. The sets and maps hold views and pointers into the two snapshots, which must stay
 * unchanged during the run. The functions at the end check for a collection, thin out a plan by
 * its caller and word the reason.
 */
#include "core/folder/goback/compare.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tw::folder {
namespace {

using core::AccountSnapshot;
using core::Command;
using core::ThreeState;

// Keys of rows that two ids name (a value, a document); views into the snapshots' rows, which
// outlive the comparison, so no key is copied.
struct GoBackIdPair {
  std::string_view first;
  std::string_view second;
  bool operator==(const GoBackIdPair&) const = default;
};
// The shifted h makes the order of the two ids count: a bare xor would give (a, b) and (b, a) the
// same hash. Equality still settles each look-up, so a collision costs time and never yields a
// wrong row.
struct GoBackIdPairHash {
  size_t operator()(const GoBackIdPair& k) const {
    size_t h = std::hash<std::string_view>{}(k.first);
    return h ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
// What makes a member the same in both snapshots. The order key is not part of it, so a member
// that only changed its place counts as present.
struct GoBackMemberKey {
  std::string_view entry_id;
  std::string_view property_id;
  core::MemberKind kind;
  std::string_view member_id;
  bool operator==(const GoBackMemberKey&) const = default;
};
struct GoBackMemberKeyHash {
  size_t operator()(const GoBackMemberKey& k) const {
    GoBackIdPairHash pair;
    size_t h = pair({k.entry_id, k.property_id});
    h ^= pair({k.member_id, {}}) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (static_cast<size_t>(k.kind) * 0x100000001b3ULL);
  }
};

template <class Row>
using ById = std::unordered_map<std::string_view, const Row*>;

// emplace keeps the first row of an id met twice. The pointers lead into `rows`, so the vector
// must neither grow nor go away while the map is in use.
template <class Row>
ById<Row> index_by_id(const std::vector<Row>& rows) {
  ById<Row> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.emplace(row.id, &row);
  return out;
}

// For maps whose values are pointers, where null can stand for a missing key.
template <class Map, class Key>
auto find_row(const Map& map, const Key& key) -> typename Map::mapped_type {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// JSON documents as the person sees them: a number read back as another number kind (1 and
// 1.0) is the same number, so it must not count as a change.
bool json_same(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) {
    using K = json::Value::Kind;
    // Two integers compare in their own kind; as_number comes in only when at least one side is a
    // Float, as for 1 and 1.0.
    if (a.kind() != K::Float && b.kind() != K::Float) {
      if (a.kind() == b.kind()) return a == b;
      return false;  // one unsigned, one negative: never equal
    }
    return a.as_number() == b.as_number();
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!json_same(x[i], y[i])) return false;
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.as_object();
    const auto& y = b.as_object();
    if (x.size() != y.size()) return false;
    // Members are compared index by index, key and value together, so the same keys held in
    // another order count as a change.
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i].first != y[i].first || !json_same(x[i].second, y[i].second)) return false;
    return true;
  }
  return a == b;
}

bool optional_json_same(const std::optional<json::Value>& a, const std::optional<json::Value>& b) {
  // Two absent documents are the same, but an absent one and a JSON null are not.
  if (a.has_value() != b.has_value()) return false;
  return !a || json_same(*a, *b);
}

bool value_same(const core::ValueRow& cur, const core::ValueRow& back) {
  return cur.text == back.text && cur.num == back.num && cur.date_start == back.date_start &&
         cur.date_end == back.date_end && cur.date_tz == back.date_tz && cur.all_day == back.all_day &&
         cur.boolean == back.boolean && optional_json_same(cur.json, back.json);
}

// Left out when both sides agree, cleared when only the current row has a value, else the
// backup's value.
template <class T>
ThreeState<T> three_state_toward(const std::optional<T>& current, const std::optional<T>& backup) {
  // An absent state tells the caller to leave the field out. With "red" now and nothing in the
  // backup the result is cleared; with nothing on both sides it is absent.
  if (current == backup) return {};
  if (!backup) return ThreeState<T>::cleared();
  return ThreeState<T>(*backup);
}

template <class T>
std::optional<T> set_when_differs(const T& current, const T& backup) {
  if (current == backup) return std::nullopt;
  return backup;
}

// Moves without an order key: the engine places the entry at the end of its new siblings.
core::MoveEntry move_under(const std::string& id, const std::optional<std::string>& parent_id) {
  // An empty parent_id is passed on as it is, so an entry that stood at the top level in the
  // backup goes back there.
  core::MoveEntry move;
  move.id = id;
  move.parent_id = parent_id;
  return move;
}

// A deleted row stays in the snapshot with its time of deletion, so each pass tells three cases
// apart: no row now (create), a deleted row (restore, then update) and a live row (update).
bool is_live(const std::optional<int64_t>& deleted_at) { return !deleted_at.has_value(); }

// The stored values of these kinds are not sent back by compare_values; the property itself is
// compared like the others.
bool computed_kind(core::PropertyKind kind) {
  return kind == core::PropertyKind::Formula || kind == core::PropertyKind::Children;
}

// A property's offered tags: its rows ordered by order key, equal keys by tag id.
std::unordered_map<std::string_view, std::vector<std::string>> tag_lists_by_property(
    const std::vector<core::PropertyTagRow>& rows) {
  // Sorting pointers leaves the snapshot's rows where they are; only the tag ids are copied at the
  // end.
  std::unordered_map<std::string_view, std::vector<const core::PropertyTagRow*>> grouped;
  for (const auto& row : rows) grouped[row.property_id].push_back(&row);
  std::unordered_map<std::string_view, std::vector<std::string>> out;
  out.reserve(grouped.size());
  for (auto& [property_id, group] : grouped) {
    std::sort(group.begin(), group.end(), [](const core::PropertyTagRow* a, const core::PropertyTagRow* b) {
      if (a->order_key != b->order_key) return a->order_key < b->order_key;
      return a->tag_id < b->tag_id;
    });
    std::vector<std::string>& ids = out[property_id];
    ids.reserve(group.size());
    for (const auto* row : group) ids.push_back(row->tag_id);
  }
  return out;
}

const std::vector<std::string>& tag_list_of(const std::unordered_map<std::string_view, std::vector<std::string>>& lists,
                                            std::string_view property_id) {
  // A static empty list gives the returned reference something to point at when the property has
  // no tags. Otherwise the reference leads into `lists` and lasts only as long as that map.
  static const std::vector<std::string> kNoTags;
  auto it = lists.find(property_id);
  return it == lists.end() ? kNoTags : it->second;
}

// The backup's list, then the current tags the backup lacks, in the current order: tags offered
// since the backup stay offered.
std::vector<std::string> merged_tag_options(const std::vector<std::string>& backup,
                                            const std::vector<std::string>& current) {
  std::vector<std::string> merged = backup;
  // The views point into the two arguments and not into `merged`, whose strings may move as it
  // grows. For a backup [a, b] and current tags [b, c, a] only c is new, which gives [a, b, c].
  std::unordered_set<std::string_view> seen(backup.begin(), backup.end());
  for (const auto& id : current)
    if (seen.insert(id).second) merged.push_back(id);
  return merged;
}

// Serves for one run: run() moves the plan out at its end. It keeps references to its three
// arguments, the optional collection id included, so none of them may go away earlier. No
// collection id means the whole account.
class GoBackComparison {
 public:
  GoBackComparison(const AccountSnapshot& current, const AccountSnapshot& backup,
                   const std::optional<std::string>& collection_id)
      : cur_(current), back_(backup), chosen_(collection_id) {}

  GoBackPlan run() {
    // Contents must come after properties and entries: before those passes in_scope_ and
    // restorable_ are empty, and sends_contents_of would refuse every value, member and document.
    compare_tags();
    compare_collections();
    compare_properties();
    compare_entries();
    compare_values();
    compare_members();
    compare_documents();
    // A setting belongs to no collection, so settings go back only with the whole account.
    if (!chosen_) compare_settings();
    // An entry counts once however many commands it gets, and not here if it was created or
    // restored: one that is restored and also retitled adds 1 to entries_back and 0 to
    // entries_changed.
    for (std::string_view id : touched_)
      if (!brought_back_.contains(id)) ++plan_.counts.entries_changed;
    return std::move(plan_);
  }

 private:
  void add(Command command) { plan_.commands.push_back(std::move(command)); }
  bool chosen_is(std::string_view collection_id) const { return !chosen_ || *chosen_ == collection_id; }

  // Tags belong to no collection, so this pass looks at all of them even when one collection is
  // chosen. A tag that is missing now is created under its old id, which the backup's other rows
  // still name. Tags that the backup holds as deleted are passed over and not deleted now.
  void compare_tags() {
    const auto current = index_by_id(cur_.tags);
    for (const auto& tag : back_.tags) {
      if (!is_live(tag.deleted_at)) continue;
      const core::TagRow* now = find_row(current, std::string_view(tag.id));
      if (!now) {
        core::CreateTag create;
        create.id = tag.id;
        create.name = tag.name;
        create.color = tag.color;
        add(std::move(create));
        ++plan_.counts.tags;
        continue;
      }
      const bool restored = !is_live(now->deleted_at);
      if (restored) add(core::RestoreTag{{tag.id}});
      // One collection going back must not rename a tag that every collection shares.
      if (chosen_) {
        if (restored) ++plan_.counts.tags;
        continue;
      }
      core::UpdateTag update;
      update.id = tag.id;
      update.name = set_when_differs(now->name, tag.name);
      update.color = three_state_toward(now->color, tag.color);
      // Restoring and changing the same tag still counts as one tag, hence the single increment on
      // either branch.
      if (update.name || !update.color.is_absent()) {
        add(std::move(update));
        ++plan_.counts.tags;
      } else if (restored) {
        ++plan_.counts.tags;
      }
    }
  }

  void compare_collections() {
    const auto current = index_by_id(cur_.collections);
    // An id gets in when the collection is live on either side. A collection deleted in the backup
    // but live now can thus still receive its backup entries, while entries whose collection is
    // live in neither snapshot are left out by compare_entries.
    for (const auto& c : cur_.collections)
      if (is_live(c.deleted_at)) live_collections_.insert(c.id);
    for (const auto& c : back_.collections)
      if (is_live(c.deleted_at)) live_collections_.insert(c.id);

    for (const auto& c : back_.collections) {
      if (!is_live(c.deleted_at) || !chosen_is(c.id)) continue;
      const core::CollectionRow* now = find_row(current, std::string_view(c.id));
      if (!now) {
        core::CreateCollection create;
        create.id = c.id;
        create.name = c.name;
        create.icon = c.icon;
        create.description = c.description;
        create.banner = c.banner;
        create.settings = c.settings;
        create.tags = c.tags;
        create.ai = c.ai;
        create.hidden = c.hidden;
        create.folder = c.folder;
        create.order_key = c.order_key;
        add(std::move(create));
        ++plan_.counts.collections;
        continue;
      }
      const bool restored = !is_live(now->deleted_at);
      if (restored) add(core::RestoreCollection{{c.id}});
      // The order key is used only when a collection is created; one that still has a row keeps
      // its present place, and a different order alone gives no command.
      core::UpdateCollection update;
      update.id = c.id;
      update.name = set_when_differs(now->name, c.name);
      update.icon = three_state_toward(now->icon, c.icon);
      update.description = three_state_toward(now->description, c.description);
      update.banner = three_state_toward(now->banner, c.banner);
      update.settings = set_when_differs(now->settings, c.settings);
      update.tags = set_when_differs(now->tags, c.tags);
      update.ai = set_when_differs(now->ai, c.ai);
      update.hidden = set_when_differs(now->hidden, c.hidden);
      update.folder = set_when_differs(now->folder, c.folder);
      const bool changes = update.name || !update.icon.is_absent() || !update.description.is_absent() ||
                           !update.banner.is_absent() || update.settings || update.tags || update.ai || update.hidden ||
                           update.folder;
      // An update without a single field set is not sent, but a collection that was only restored
      // still counts.
      if (changes) add(std::move(update));
      if (changes || restored) ++plan_.counts.collections;
    }
  }

  void compare_properties() {
    const auto current = index_by_id(cur_.properties);
    const auto back_tags = tag_lists_by_property(back_.property_tags);
    const auto cur_tags = tag_lists_by_property(cur_.property_tags);
    for (const auto& p : back_.properties) {
      if (computed_kind(p.kind)) computed_.insert(p.id);
      if (!is_live(p.deleted_at)) continue;
      const core::PropertyRow* now = find_row(current, std::string_view(p.id));
      // Noted before the filter by collection, so the set covers the properties of every
      // collection; the narrowing happens through the entry in sends_contents_of. A property that
      // was a number in the backup and is text now stays out, and its old values, members and
      // documents are not sent.
      if (!now || now->kind == p.kind) restorable_.insert(p.id);
      if (!chosen_is(p.collection_id)) continue;
      const auto& backup_list = tag_list_of(back_tags, p.id);
      if (!now) {
        core::CreateProperty create;
        create.id = p.id;
        create.collection_id = p.collection_id;
        create.name = p.name;
        create.kind = p.kind;
        create.config = p.config;
        create.order_key = p.order_key;
        // An empty list is left unset instead of being sent as an empty set of options.
        if (!backup_list.empty()) create.tag_options = backup_list;
        add(std::move(create));
        ++plan_.counts.properties;
        continue;
      }
      const bool restored = !is_live(now->deleted_at);
      if (restored) add(core::RestoreProperty{{p.id}});
      core::UpdateProperty update;
      update.id = p.id;
      update.name = set_when_differs(now->name, p.name);
      // A property whose kind changed since keeps its kind, configuration and tag options: the
      // backup's would not fit it.
      if (now->kind == p.kind) {
        update.config = set_when_differs(now->config, p.config);
        const auto& current_list = tag_list_of(cur_tags, p.id);
        // With a backup list [a, b], current tags [b, a, c] give [a, b, c], which differs and is
        // sent; current tags [a, b, c] give the same list and no update.
        auto merged = merged_tag_options(backup_list, current_list);
        if (merged != current_list) update.tag_options = std::move(merged);
      }
      const bool changes = update.name || update.config || update.tag_options;
      if (changes) add(std::move(update));
      if (changes || restored) ++plan_.counts.properties;
    }
  }

  void compare_entries() {
    current_entries_ = index_by_id(cur_.entries);
    // Moves are held back until every entry has been handled, so a parent that is created or
    // restored further down the list is there before a child is put under it.
    std::vector<core::MoveEntry> moves;
    for (const auto& e : back_.entries) {
      if (!is_live(e.deleted_at) || !chosen_is(e.collection_id) || !live_collections_.contains(e.collection_id))
        continue;
      // From here on the entry counts as live once the plan is carried out, whether it is created,
      // restored or there already; compare_members relies on this for the targets of relations.
      in_scope_.insert(e.id);
      const core::EntryRow* now = find_row(current_entries_, std::string_view(e.id));
      if (!now) {
        core::CreateEntry create;
        create.id = e.id;
        create.collection_id = e.collection_id;
        create.title = e.title;
        create.icon = e.icon;
        create.date = core::EntryDate{e.date_start, e.date_end, e.date_tz, e.all_day};
        create.banner = e.banner;
        create.ai = e.ai;
        create.hidden = e.hidden;
        create.order_key = e.order_key;
        create.skip_default_children = true;
        add(std::move(create));
        // Made at the top level first: its parent may be made later in this same batch.
        if (e.parent_id) moves.push_back(move_under(e.id, e.parent_id));
        ++plan_.counts.entries_back;
        brought_back_.insert(e.id);
        continue;
      }
      if (!is_live(now->deleted_at)) {
        add(core::RestoreEntry{{e.id}});
        ++plan_.counts.entries_back;
        brought_back_.insert(e.id);
      }
      // An entry that was in the chosen collection at the time of the backup and has since gone to
      // another is fetched back. One that came in since is not sent out, as its backup row names
      // another collection and fails the filter above.
      if (now->collection_id != e.collection_id) {
        core::MoveToCollection move;
        move.ids = {e.id};
        move.collection_id = e.collection_id;
        add(std::move(move));
        touched_.insert(e.id);
      }
      core::UpdateEntry update;
      update.id = e.id;
      update.title = set_when_differs(now->title, e.title);
      update.icon = three_state_toward(now->icon, e.icon);
      update.banner = three_state_toward(now->banner, e.banner);
      update.ai = three_state_toward(now->ai, e.ai);
      update.hidden = set_when_differs(now->hidden, e.hidden);
      // The four parts of a date travel as one EntryDate, so a change in any of them sends all
      // four.
      if (now->date_start != e.date_start || now->date_end != e.date_end || now->date_tz != e.date_tz ||
          now->all_day != e.all_day)
        update.date = core::EntryDate{e.date_start, e.date_end, e.date_tz, e.all_day};
      if (update.title || !update.icon.is_absent() || update.date || !update.banner.is_absent() ||
          !update.ai.is_absent() || update.hidden) {
        add(std::move(update));
        touched_.insert(e.id);
      }
      // Only a different parent causes a move; another order among the same siblings is not put
      // back.
      if (now->parent_id != e.parent_id) {
        moves.push_back(move_under(e.id, e.parent_id));
        touched_.insert(e.id);
      }
    }
    for (auto& move : moves) add(std::move(move));
  }

  // Gives a meaningful answer only after compare_properties and compare_entries have filled the
  // two sets.
  bool sends_contents_of(std::string_view entry_id, std::string_view property_id) const {
    return in_scope_.contains(entry_id) && restorable_.contains(property_id);
  }

  void compare_values() {
    std::unordered_map<GoBackIdPair, const core::ValueRow*, GoBackIdPairHash> current;
    current.reserve(cur_.values.size());
    for (const auto& v : cur_.values) current.emplace(GoBackIdPair{v.entry_id, v.property_id}, &v);
    for (const auto& v : back_.values) {
      if (!sends_contents_of(v.entry_id, v.property_id) || computed_.contains(v.property_id)) continue;
      const core::ValueRow* now = find_row(current, GoBackIdPair{v.entry_id, v.property_id});
      // A value equal on both sides is skipped, so it neither adds a command nor makes the entry
      // count as changed. A value missing now is sent in full, like one that differs.
      if (now && value_same(*now, v)) continue;
      add(core::SetValue{v.entry_id, v.property_id, core::value_row_to_data(v)});
      touched_.insert(v.entry_id);
    }
  }

  void compare_members() {
    std::unordered_set<GoBackMemberKey, GoBackMemberKeyHash> current;
    current.reserve(cur_.value_members.size());
    // Members are added and never taken away: with x and y in the backup and y and z now, only x
    // is sent, and the property ends with all three.
    for (const auto& m : cur_.value_members) current.insert({m.entry_id, m.property_id, m.kind, m.member_id});
    for (const auto& m : back_.value_members) {
      if (!sends_contents_of(m.entry_id, m.property_id)) continue;
      if (current.contains({m.entry_id, m.property_id, m.kind, m.member_id})) continue;
      // A relation is sent only when its target is live now or will be after this plan; otherwise
      // it would point at an entry that is deleted or does not exist.
      if (m.kind == core::MemberKind::Relation) {
        const core::EntryRow* target = find_row(current_entries_, std::string_view(m.member_id));
        const bool live_now = target && is_live(target->deleted_at);
        if (!live_now && !in_scope_.contains(m.member_id)) continue;
      }
      add(core::AddMember{m.entry_id, m.property_id, m.kind, m.member_id, m.order_key});
      touched_.insert(m.entry_id);
    }
  }

  void compare_documents() {
    std::unordered_map<GoBackIdPair, const core::DocumentRow*, GoBackIdPairHash> current;
    current.reserve(cur_.documents.size());
    for (const auto& d : cur_.documents) current.emplace(GoBackIdPair{d.entry_id, d.property_id}, &d);
    for (const auto& d : back_.documents) {
      if (!sends_contents_of(d.entry_id, d.property_id)) continue;
      const core::DocumentRow* now = find_row(current, GoBackIdPair{d.entry_id, d.property_id});
      // The text is replaced as a whole, without merging later edits. A document that has no row
      // now is sent even when the backup's text is empty.
      if (now && now->markdown == d.markdown) continue;
      add(core::EditDocument{d.entry_id, d.property_id, core::ReplaceMarkdown{d.markdown}});
      touched_.insert(d.entry_id);
    }
  }

  void compare_settings() {
    std::unordered_map<std::string_view, const core::SettingRow*> current;
    current.reserve(cur_.settings.size());
    for (const auto& s : cur_.settings) current.emplace(s.key, &s);
    for (const auto& s : back_.settings) {
      const core::SettingRow* now = find_row(current, std::string_view(s.key));
      // Settings go through json_same, so 1 against 1.0 gives no command. Keys that exist only now
      // keep their value.
      if (now && json_same(now->json, s.json)) continue;
      add(core::SetSetting{s.key, s.json});
      ++plan_.counts.settings;
    }
  }

  const AccountSnapshot& cur_;
  const AccountSnapshot& back_;
  const std::optional<std::string>& chosen_;
  GoBackPlan plan_;
  // Filled by compare_entries and read again by compare_members to look up the targets of
  // relations.
  ById<core::EntryRow> current_entries_;
  std::unordered_set<std::string_view> live_collections_;
  std::unordered_set<std::string_view> in_scope_;
  std::unordered_set<std::string_view> restorable_;
  std::unordered_set<std::string_view> computed_;
  // Backup ids of entries that got a move, an update or new contents; they may also be in
  // brought_back_, which run() takes into account when it counts.
  std::unordered_set<std::string_view> touched_;
  std::unordered_set<std::string_view> brought_back_;
};

bool first_segment_is_automations(std::string_view key) {
  constexpr std::string_view kWord = "automations";
  // A key without a slash is its own first segment, because substr cuts the npos length at the end
  // of the key. `Automations/x` matches, while `automations-old` has 15 characters against 11 and
  // does not.
  const std::string_view segment = key.substr(0, key.find('/'));
  // Equal lengths keep segment[i] in range in the loop below, which folds ASCII capitals only.
  if (segment.size() != kWord.size()) return false;
  for (size_t i = 0; i < kWord.size(); ++i) {
    char c = segment[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

}  // namespace

GoBackPlan go_back_compare(const core::AccountSnapshot& current, const core::AccountSnapshot& backup,
                           const std::optional<std::string>& collection_id) {
  return GoBackComparison(current, backup, collection_id).run();
}

// A row is enough: deleted_at is not looked at, so a collection that the backup holds as deleted
// also gives true.
bool backup_has_collection(const core::AccountSnapshot& backup, std::string_view collection_id) {
  return std::any_of(backup.collections.begin(), backup.collections.end(),
                     [&](const core::CollectionRow& c) { return c.id == collection_id; });
}

// Plans of users and imports stay whole. For other callers the SetSetting commands under
// `automations` are removed, the rest keep their order, and the number removed is returned.
uint64_t drop_automation_settings(GoBackPlan& plan, const core::Actor& caller) {
  if (caller.kind == schema::ActorKind::User || caller.kind == schema::ActorKind::Import) return 0;
  const auto dropped = std::erase_if(plan.commands, [](const Command& command) {
    const auto* set = std::get_if<core::SetSetting>(&command);
    return set && first_segment_is_automations(set->key);
  });
  // The counter is unsigned, so the amount is capped to keep it from wrapping: a count of 1 with 2
  // dropped ends at 0.
  plan.counts.settings -= std::min<uint64_t>(plan.counts.settings, dropped);
  return dropped;
}

core::Actor go_back_actor(const core::Actor& caller, std::string_view backup_name) {
  core::Actor actor = caller;
  // A reason the caller already has keeps its other fields and only gets a new note; without one,
  // a default reason carries the note.
  core::Reason reason = caller.reason.value_or(core::Reason{});
  reason.note = "go back in time to " + std::string(backup_name);
  actor.reason = std::move(reason);
  return actor;
}

}  // namespace tw::folder
