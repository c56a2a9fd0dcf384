/*
 * Finds the collection that holds the skills, reads its entries page by page and turns each into a
 * SkillInfo. Loading goes from the catalogue to the collection, then through the engine's query to
 * the entries, and last to the conversion by field name. Errors of the catalogue or a query are
 * passed on, while a missing collection or an unusable field value gives an empty list or a
 * fallback. Filtering and ranking is a separate step on the loaded list.
 */
#include "core/tools/skills/skill_records.h"

#include <algorithm>
#include <variant>

#include "core/core-pure/view_filters_fold.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

namespace {

// The properties a skill is read from, by the lower-cased name a field must have.
enum class SkillField { None, Kind, Description, Instructions, AppliesTo, SystemKey, Uses, Pinned, Enabled, Slash };

// Compares the lower-cased field name with the whole of each table name, so "Applies To" matches
// "applies to". The names in the table must stay lower-case or they could not match; other fields
// give None and are skipped by the reader.
SkillField skill_field_of(std::string_view field_name) {
  static constexpr std::pair<std::string_view, SkillField> kFields[] = {
      {"kind", SkillField::Kind},           {"description", SkillField::Description},
      {"instructions", SkillField::Instructions}, {"applies to", SkillField::AppliesTo},
      {"system key", SkillField::SystemKey}, {"uses", SkillField::Uses},
      {"pinned", SkillField::Pinned},       {"enabled", SkillField::Enabled},
      {"slash command", SkillField::Slash},
  };
  const std::string lowered = pure::lower_text(field_name);
  for (const auto& [name, field] : kFields) {
    if (lowered == name) return field;
  }
  return SkillField::None;
}

// The "name" of the first tag of a tags value, when it is a text.
std::string first_tag_name(const json::Value& value) {
  // A value that is no list, an empty list and a first tag without a text name all give an empty
  // string, which the caller turns into its default.
  if (!value.is_array() || value.as_array().empty()) return {};
  const json::Value* name = value.as_array().front().find("name");
  return name != nullptr && name->is_string() ? name->as_string() : std::string();
}

}  // namespace

// The fixed id is tried over the whole list before names are, so that collection wins even when
// another one called "skills" stands earlier. Deleted collections are passed over in both rounds.
// The pointer leads into the catalogue and is valid only as long as its rows are.
const core::CollectionRow* find_skills_collection(const ToolCatalogue& catalogue) {
  for (const core::CollectionRow& c : catalogue.collections) {
    if (c.id == kSkillsCollectionFixedId && !c.deleted_at) return &c;
  }
  for (const core::CollectionRow& c : catalogue.collections) {
    if (!c.deleted_at && equals_ascii_nocase(c.name, "skills")) return &c;
  }
  return nullptr;
}

SkillInfo skill_from_entry(const core::EntryView& entry) {
  SkillInfo skill;
  skill.id = entry.ref.id;
  skill.title = entry.ref.title;
  skill.updated_at = entry.updated_at;
  // Each field read sets its member whatever an earlier field of the same name set, so the
  // later of two wins, also when it holds no usable value.
  for (const core::FieldValue& f : entry.fields) {
    const json::Value& v = f.value;
    switch (skill_field_of(f.name)) {
      case SkillField::None: break;
      case SkillField::Kind: {
        std::string name = first_tag_name(v);
        skill.kind = name.empty() ? std::string("Skill") : std::move(name);
        break;
      }
      case SkillField::Description: skill.description = v.is_string() ? v.as_string() : std::string(); break;
      case SkillField::Instructions: skill.instructions = v.is_string() ? v.as_string() : std::string(); break;
      case SkillField::AppliesTo:
        skill.applies_to.clear();
        if (v.is_array()) {
          for (const json::Value& item : v.as_array()) {
            if (item.is_string()) skill.applies_to.push_back(item.as_string());
          }
        }
        break;
      case SkillField::SystemKey:
        skill.system_key = v.is_string() ? std::optional<std::string>(v.as_string()) : std::nullopt;
        break;
      case SkillField::Uses: skill.uses = v.is_number() ? v.as_number() : 0; break;
      case SkillField::Pinned: skill.pinned = v.is_bool() && v.as_bool(); break;
      // The fallback is the opposite of that for pinned and slash command: a value that is no
      // boolean leaves the skill enabled, so just an explicit false turns it off.
      case SkillField::Enabled: skill.enabled = !v.is_bool() || v.as_bool(); break;
      case SkillField::Slash: skill.slash_command = v.is_bool() && v.as_bool(); break;
    }
  }
  return skill;
}

// Follows the cursor from page to page until no next one is given or max_pages is reached;
// reaching the limit returns the entries read so far without an error. With max_pages 0 no query
// is made.
Result<std::vector<core::EntryView>> read_collection_entries(ToolContext& ctx, std::string_view collection_id,
                                                             size_t max_pages) {
  std::vector<core::EntryView> entries;
  std::optional<std::string> cursor;
  for (size_t page_no = 0; page_no < max_pages; ++page_no) {
    core::EntriesQuery q;
    q.collection = std::string(collection_id);
    q.limit = kSkillPageSize;
    // Empty for the first page, which starts the read at the beginning; afterwards it holds the
    // cursor from the page before.
    q.cursor = cursor;
    q.detail = core::ReadDetail::Detailed;
    auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
    // A failed page fails the whole read, and entries from earlier pages are dropped with it.
    if (!answer) return fail(std::move(answer.error()));
    auto* page = std::get_if<core::EntriesAnswer>(&*answer);
    if (page == nullptr) break;
    std::ranges::move(page->entries, std::back_inserter(entries));
    if (!page->next_cursor) break;
    cursor = std::move(page->next_cursor);
  }
  return entries;
}

Result<std::vector<SkillInfo>> load_skills(ToolContext& ctx) {
  auto catalogue = context_catalogue(ctx);
  if (!catalogue) return fail(std::move(catalogue.error()));
  std::vector<SkillInfo> skills;
  const core::CollectionRow* home = find_skills_collection(**catalogue);
  // An account without a skills collection is a normal case, so the result is an empty list and
  // not an error.
  if (home == nullptr) return skills;
  auto entries = read_collection_entries(ctx, home->id);
  if (!entries) return fail(std::move(entries.error()));
  skills.reserve(entries->size());
  for (const core::EntryView& e : *entries) skills.push_back(skill_from_entry(e));
  return skills;
}

// Takes the list by value, so the caller's copy keeps its order and its disabled skills unless it
// is moved in.
std::vector<SkillInfo> usable_skills(std::vector<SkillInfo> skills) {
  std::erase_if(skills, [](const SkillInfo& s) { return !s.enabled || s.slash_command; });
  // Pinned comes first, then more uses, then the later update: a pinned skill with 0 uses stands
  // before an unpinned one with 9. The stable sort keeps skills equal in all three in their loaded
  // order.
  std::ranges::stable_sort(skills, [](const SkillInfo& a, const SkillInfo& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.uses != b.uses) return a.uses > b.uses;
    return a.updated_at > b.updated_at;
  });
  return skills;
}

}  // namespace tw::tools
