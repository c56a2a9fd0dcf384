/*
 * Rearranges a flat account snapshot into sorted lists and hash maps, then reads skills and
 * automations out of them. The build filters out trashed rows, sorts by order key and moves rows
 * out of the snapshot; it must settle the collections first, because finding the Skills collection
 * decides which entries have values, documents and members indexed. The lookups return pointers
 * and spans into the index, so these hold only while the index lives unchanged. read_skills joins
 * entries with their values through the lookups, while read_automations needs just the settings
 * list.
 */
#include "core/tools/setup/account_index.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/core-pure/view_filters_fold.h"
#include "core/tarnwick-core/read/property_lookup.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/resolve/near_names.h"

namespace tw::tools {
namespace {

// Stable, so that rows with equal order keys keep the order they came in.
template <class Row>
void sort_by_order_key(std::vector<Row>& rows) {
  std::ranges::stable_sort(rows, [](const Row& a, const Row& b) { return a.order_key < b.order_key; });
}

// Turns the sign of compare's int into a strong_ordering. Characters compare as unsigned bytes, so
// those of non-ASCII UTF-8 letters come after ASCII ones.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Picks the kind by the order of kKinds, not by the order of the entry's tags: tags Guideline and
// Procedure give Procedure whichever comes first. Names are compared through name_key, but the
// spelling returned is the one in kKinds. No Kind property, no tags or no known name gives Skill.
std::string skill_kind(const AccountIndex& index, std::string_view entry_id, const core::PropertyRow* kind) {
  static constexpr std::array<std::string_view, 3> kKinds = {"Skill", "Procedure", "Guideline"};
  if (!kind) return "Skill";
  std::vector<std::string> names;
  for (const auto& m : members_of(index, entry_id, kind->id)) {
    auto tag = index.tags.find(m.member_id);
    // A member whose tag is not in the index adds an empty name, which matches none of the kinds,
    // so a dangling reference is passed over without an error.
    names.push_back(name_key(tag == index.tags.end() ? std::string_view() : std::string_view(tag->second.name)));
  }
  for (std::string_view k : kKinds) {
    if (std::ranges::find(names, name_key(k)) != names.end()) return std::string(k);
  }
  return "Skill";
}

// Accepts a null property, so callers can hand on a failed name lookup. A missing value and a
// value without text both read as empty.
std::string value_text(const AccountIndex& index, std::string_view entry_id, const core::PropertyRow* property) {
  if (!property) return "";
  const core::ValueRow* v = value_of(index, entry_id, property->id);
  return v && v->text ? *v->text : "";
}

}  // namespace

std::string entry_property_key(std::string_view entry_id, std::string_view property_id) {
  std::string key;
  key.reserve(entry_id.size() + property_id.size() + 1);
  key.append(entry_id);
  // The separator keeps pairs apart that would otherwise join to the same text: "ab" with "c" and
  // "a" with "bc" would both be "abc". This holds as long as the ids contain no newline.
  key.push_back('\n');
  key.append(property_id);
  return key;
}

// Takes the snapshot by value and empties it by moving rows out, so a caller that still needs its
// snapshot passes a copy. The steps depend on each other: collections are filtered and sorted
// before the Skills lookup, and entries are walked before values, members and documents are
// filtered by them.
AccountIndex account_index_from_snapshot(core::AccountSnapshot snapshot) {
  AccountIndex index;
  for (auto& c : snapshot.collections) {
    if (!c.deleted_at) index.collections.push_back(std::move(c));
  }
  sort_by_order_key(index.collections);
  for (auto& p : snapshot.properties) {
    if (p.deleted_at) continue;
    // The id is copied out first, so the map key does not depend on the row that is about to be
    // moved.
    std::string collection = p.collection_id;
    index.properties[collection].push_back(std::move(p));
  }
  for (auto& [collection, rows] : index.properties) sort_by_order_key(rows);
  // Sorting the flat list once is enough: rows are appended in that order, so each property's list
  // comes out sorted as well.
  sort_by_order_key(snapshot.property_tags);
  for (auto& pt : snapshot.property_tags) index.tag_options[pt.property_id].push_back(std::move(pt.tag_id));
  for (auto& t : snapshot.tags) {
    std::string id = t.id;
    index.tags.insert_or_assign(std::move(id), std::move(t));
  }
  // Only the Skills entries are ever read value by value, so only theirs are indexed: the rest
  // of a large account would cost more to hash than the snapshot took to read.
  const core::CollectionRow* skills = find_skills_collection(index);
  std::unordered_set<std::string> skill_entries;
  for (auto& e : snapshot.entries) {
    if (e.deleted_at) continue;
    // Trashed entries were skipped above, so their values are left out too. The id is copied here
    // before the row is moved on the next line.
    if (skills && e.collection_id == skills->id) skill_entries.insert(e.id);
    index.entries.push_back(std::move(e));
  }
  // Dropping other entries' members before the sort keeps the sort to the rows that will be
  // indexed.
  std::erase_if(snapshot.value_members, [&](const core::ValueMemberRow& m) { return !skill_entries.contains(m.entry_id); });
  sort_by_order_key(snapshot.value_members);
  for (auto& m : snapshot.value_members) {
    index.members[entry_property_key(m.entry_id, m.property_id)].push_back(std::move(m));
  }
  for (auto& v : snapshot.values) {
    if (!skill_entries.contains(v.entry_id)) continue;
    std::string key = entry_property_key(v.entry_id, v.property_id);
    // If two rows had the same entry and property, the later one would replace the earlier.
    index.values.insert_or_assign(std::move(key), std::move(v));
  }
  for (auto& d : snapshot.documents) {
    if (!skill_entries.contains(d.entry_id)) continue;
    index.documents.insert_or_assign(entry_property_key(d.entry_id, d.property_id), std::move(d.markdown));
  }
  index.settings = std::move(snapshot.settings);
  return index;
}

Result<AccountIndex> read_account_index(ToolContext& ctx) {
  auto snapshot = core::host_snapshot(ctx.engine(), ctx.caller);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return account_index_from_snapshot(std::move(*snapshot));
}

std::span<const core::PropertyRow> properties_of(const AccountIndex& index, std::string_view collection_id) {
  // The map is keyed by std::string with the default hash, which cannot look up a string_view
  // directly, hence the temporary string.
  auto it = index.properties.find(std::string(collection_id));
  if (it == index.properties.end()) return {};
  // The vector converts to a span over the index's own storage; nothing is copied, so the span
  // must not outlive the index.
  return it->second;
}

const core::CollectionRow* collection_by_id(const AccountIndex& index, std::string_view collection_id) {
  // A plain scan, as collections are kept in a sorted vector and not in a map. Trashed ones were
  // never added, so their ids give null.
  for (const auto& c : index.collections) {
    if (c.id == collection_id) return &c;
  }
  return nullptr;
}

const core::ValueRow* value_of(const AccountIndex& index, std::string_view entry_id, std::string_view property_id) {
  auto it = index.values.find(entry_property_key(entry_id, property_id));
  return it == index.values.end() ? nullptr : &it->second;
}

const std::string* document_of(const AccountIndex& index, std::string_view entry_id, std::string_view property_id) {
  auto it = index.documents.find(entry_property_key(entry_id, property_id));
  return it == index.documents.end() ? nullptr : &it->second;
}

std::span<const core::ValueMemberRow> members_of(const AccountIndex& index, std::string_view entry_id,
                                                 std::string_view property_id) {
  auto it = index.members.find(entry_property_key(entry_id, property_id));
  if (it == index.members.end()) return {};
  return it->second;
}

std::span<const std::string> tag_options_of(const AccountIndex& index, std::string_view property_id) {
  auto it = index.tag_options.find(std::string(property_id));
  if (it == index.tag_options.end()) return {};
  return it->second;
}

const core::CollectionRow* find_skills_collection(const AccountIndex& index) {
  // The fixed id wins over any name and any position, so a renamed Skills collection is still
  // found. If that collection is in the Trash it is not in the index, and the search by name takes
  // over.
  if (const core::CollectionRow* fixed = collection_by_id(index, core::kSkillsCollectionId)) return fixed;
  for (const auto& c : index.collections) {
    if (name_key(c.name) == "skills") return &c;
  }
  return nullptr;
}

const core::PropertyRow* find_property_by_name(const AccountIndex& index, std::string_view collection_id,
                                               std::string_view name) {
  // Computed once outside the loop; each property's name goes through the same name_key, so both
  // sides compare in the same form.
  const std::string wanted = name_key(name);
  for (const auto& p : properties_of(index, collection_id)) {
    if (name_key(p.name) == wanted) return &p;
  }
  return nullptr;
}

std::strong_ordering compare_names(std::string_view a, std::string_view b) {
  // Plan and plan are equal in lower case, so the original bytes decide and P (0x50) comes before
  // p (0x70). Without that second step they would tie and their order would depend on the input.
  if (auto c = compare_bytes(pure::lower_text(a), pure::lower_text(b)); c != 0) return c;
  return compare_bytes(a, b);
}

// Uses the same Skills lookup that chose which values to index, so the entries visited here are
// the ones whose values are there. A property that is missing or renamed does not fail the read;
// its field takes the default.
std::vector<SkillEntry> read_skills(const AccountIndex& index) {
  std::vector<SkillEntry> out;
  const core::CollectionRow* skills = find_skills_collection(index);
  if (!skills) return out;
  const core::PropertyRow* kind = find_property_by_name(index, skills->id, "Kind");
  const core::PropertyRow* description = find_property_by_name(index, skills->id, "Description");
  const core::PropertyRow* instructions = find_property_by_name(index, skills->id, "Instructions");
  const core::PropertyRow* applies_to = find_property_by_name(index, skills->id, "Applies to");
  for (const auto& e : index.entries) {
    if (e.collection_id != skills->id) continue;
    SkillEntry s;
    s.id = e.id;
    s.title = e.title.empty() ? "Untitled" : e.title;
    s.icon = e.icon;
    s.kind = skill_kind(index, e.id, kind);
    s.description = value_text(index, e.id, description);
    // A document wins over a text value as soon as it exists, even when its Markdown is empty; the
    // text is read only when there is no document row or no Instructions property.
    const std::string* markdown = instructions ? document_of(index, e.id, instructions->id) : nullptr;
    s.instructions = markdown ? *markdown : value_text(index, e.id, instructions);
    if (applies_to) {
      const core::ValueRow* v = value_of(index, e.id, applies_to->id);
      // Anything but a JSON array leaves the list empty. Inside an array, items that are not
      // strings or are empty are skipped while the rest are kept.
      if (v && v->json && v->json->is_array()) {
        for (const auto& item : v->json->as_array()) {
          if (item.is_string() && !item.as_string().empty()) s.applies_to.push_back(item.as_string());
        }
      }
    }
    out.push_back(std::move(s));
  }
  // Sorts by the title as filled in above, so an entry without one is placed under Untitled and
  // not at the front.
  std::ranges::stable_sort(out, [](const SkillEntry& a, const SkillEntry& b) { return compare_names(a.title, b.title) < 0; });
  return out;
}

std::vector<AutomationRecord> read_automations(const AccountIndex& index) {
  std::vector<AutomationRecord> out;
  for (const auto& row : index.settings) {
    if (!row.key.starts_with(kAutomationKeyPrefix) || !row.json.is_object()) continue;
    const json::Value* id = row.json.find("id");
    const json::Value* deleted = row.json.find("deletedAt");
    // An id that is missing or not text drops the record without an error. A deletedAt of any
    // value except null marks it as deleted, so null counts as live.
    if (!id || !id->is_string() || (deleted && !deleted->is_null())) continue;
    AutomationRecord a;
    a.key = row.key;
    a.id = id->as_string();
    const json::Value* name = row.json.find("name");
    // A name that is missing, empty or not text falls back to the key's tail:
    // Automations/morning-digest gives morning-digest. The key Automations/ on its own passes the
    // prefix test and gives an empty name.
    a.name = name && name->is_string() && !name->as_string().empty() ? name->as_string()
                                                                       : row.key.substr(kAutomationKeyPrefix.size());
    // Copies the document because the index is const here, which leaves it usable for further
    // reads.
    a.record = row.json;
    out.push_back(std::move(a));
  }
  std::ranges::stable_sort(out,
                           [](const AutomationRecord& a, const AutomationRecord& b) { return compare_names(a.name, b.name) < 0; });
  return out;
}

}  // namespace tw::tools
