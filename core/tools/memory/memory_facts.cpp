/*
 * Turns the entries of the Memory collection into MemoryFact values and answers questions about
 * them: their state, a match by content or key, and how many characters are always in view.
 * load_memory_facts reads the entries oldest first, and the finders return the first match in the
 * list they are given, so on a freshly loaded list the oldest match wins. On the write side,
 * single_tag_commands just builds commands for its caller to commit, and memory_switch_guard
 * reports whether memory is on.
 */
#include "core/tools/memory/memory_facts.h"

#include <fmt/format.h>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/memory/fact_screening.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

// A page size, not a cap: load_memory_facts goes on until no cursor comes back.
constexpr uint32_t kFactPage = 500;

// When the id is known it alone decides, so another property that merely bears the name is not
// taken for this one. The name is compared just when the map has no id for it.
bool is_field_of(const core::FieldValue& f, const MemoryPropertyIds& ids, std::string_view name) {
  if (auto it = ids.find(name); it != ids.end()) return f.property_id == it->second;
  return f.name == name;
}

// Only the first option counts, even if several are set; an empty list, or a first item without a
// text name, gives nothing.
std::optional<std::string> first_option_name(const json::Value& value) {
  if (!value.is_array() || value.as_array().empty()) return std::nullopt;
  const json::Value* name = value.as_array().front().find("name");
  if (name && name->is_string()) return name->as_string();
  return std::nullopt;
}

std::string answer_text(const core::QueryAnswer& answer) {
  std::string out;
  core::write_query_answer_json(out, answer);
  return out;
}

}  // namespace

MemoryFact memory_fact_from_entry(const core::EntryView& entry, const MemoryPropertyIds& ids) {
  MemoryFact fact;
  fact.id = entry.ref.id;
  fact.content = entry.ref.title;
  fact.created_at = entry.created_at;
  fact.updated_at = entry.updated_at;
  for (const auto& f : entry.fields) {
    // Collected for tag fields of any property, ahead of the chain below and not as part of it:
    // single_tag_commands needs the tag ids, while category, state and sensitivity keep just a
    // name.
    if (f.kind == core::PropertyKind::Tags && f.value.is_array()) {
      for (const auto& item : f.value.as_array()) {
        const json::Value* id = item.find("id");
        const json::Value* name = item.find("name");
        if (id && id->is_string() && name && name->is_string()) {
          fact.tag_refs.push_back({f.property_id, f.name, name->as_string(), id->as_string()});
        }
      }
    }
    if (is_field_of(f, ids, kReplacedBy)) {
      fact.replaced_by = json_list_ids(&f.value);
    } else if (is_field_of(f, ids, kLearnedFrom)) {
      fact.learned_from = f.value;
      // The key has no property of its own; it is a member of the "Learned from" JSON.
      if (const json::Value* key = f.value.find("key"); key && key->is_string()) fact.key = key->as_string();
    } else if (is_field_of(f, ids, kCategory)) {
      fact.category = first_option_name(f.value);
    } else if (is_field_of(f, ids, kState)) {
      fact.state = first_option_name(f.value);
    } else if (is_field_of(f, ids, kSensitivity)) {
      fact.sensitivity = first_option_name(f.value);
    } else if (f.name == "Agent scope") {
      // Matched by name alone, because kMemoryProperties has no entry, and so no fixed id, for it.
      if (f.value.is_string()) fact.agent_scope = f.value.as_string();
    } else if (is_field_of(f, ids, kAlwaysInView)) {
      // A value that is not a boolean counts as false.
      fact.always_in_view = f.value.is_bool() && f.value.as_bool();
    }
  }
  return fact;
}

// Trimmed before the comparison, so " About Me " counts too. load_memory_facts leaves such an
// entry out, which keeps it from being listed, matched or counted as a fact.
bool is_about_me_entry(const core::EntryView& entry) {
  return equals_ascii_nocase(schema::trim_unicode_space(entry.ref.title), "about me");
}

// All or nothing: an error on a later page discards the facts already gathered, so a caller does
// not mistake a partial list for the whole.
Result<std::vector<MemoryFact>> load_memory_facts(ToolContext& ctx, std::string_view collection_id,
                                                  const MemoryPropertyIds& ids) {
  std::vector<MemoryFact> facts;
  std::optional<std::string> cursor;
  while (true) {
    // Built anew for each page with the same sort and filters; just the cursor changes, so the
    // pages continue one ordering.
    core::EntriesQuery q;
    q.collection = std::string(collection_id);
    core::Sort oldest;
    oldest.field = "@createdAt";
    oldest.dir = core::SortDir::Asc;
    q.sort.push_back(std::move(oldest));
    q.limit = kFactPage;
    q.cursor = cursor;
    q.detail = core::ReadDetail::Detailed;
    q.include_trashed = false;
    auto answer = core::host_query(ctx.engine(), ctx.caller, q);
    if (!answer) return fail(std::move(answer.error()));
    // Points into this round's answer, so the facts and the next cursor are copied out before the
    // round ends.
    auto* page = std::get_if<core::EntriesAnswer>(&*answer);
    if (!page) return fail(tool_error(ErrorCode::Internal, "The entries query answered another type.", std::string(kBugFix)));
    for (const auto& entry : page->entries) {
      if (!is_about_me_entry(entry)) facts.push_back(memory_fact_from_entry(entry, ids));
    }
    if (!page->next_cursor) break;
    cursor = page->next_cursor;
  }
  return facts;
}

// The view may point into the fact, so it must not outlive it. A fact without a state counts as
// "active", and the filters and sums below rely on that by asking here instead of reading the
// member.
std::string_view fact_state(const MemoryFact& fact) { return fact.state ? std::string_view(*fact.state) : "active"; }

json::Value fact_json(const MemoryFact& fact) {
  json::Array replaced;
  for (const auto& id : fact.replaced_by) replaced.push_back(json::Value(id));
  // An absent text becomes a JSON null, so the object has the same members for each fact. Category
  // differs: when absent it reads "profile".
  auto optional_text = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  return json::Object{
      {"agent_scope", optional_text(fact.agent_scope)},
      {"always_in_view", fact.always_in_view},
      {"category", fact.category ? *fact.category : std::string("profile")},
      {"content", fact.content},
      {"created_at", format_ms_in_zone(fact.created_at, std::nullopt, false)},
      {"id", fact.id},
      {"key", optional_text(fact.key)},
      {"learned_from", fact.learned_from},
      {"replaced_by", std::move(replaced)},
      {"sensitivity", optional_text(fact.sensitivity)},
      {"state", std::string(fact_state(fact))},
      {"updated_at", format_ms_in_zone(fact.updated_at, std::nullopt, false)},
  };
}

std::vector<MemoryFact> keep_facts_in_state(std::vector<MemoryFact> facts, std::string_view state) {
  // Asking for "active" also keeps the facts that have no state.
  std::erase_if(facts, [&](const MemoryFact& f) { return fact_state(f) != state; });
  return facts;
}

// The pointer leads into the caller's vector and is void once that vector is changed or destroyed;
// null means no match. Both sides are normalized, so "Likes tea." finds "likes TEA".
const MemoryFact* find_active_fact_by_content(const std::vector<MemoryFact>& facts, std::string_view text) {
  std::string wanted = normalize_fact_text(text);
  for (const auto& f : facts) {
    if (fact_state(f) == "active" && normalize_fact_text(f.content) == wanted) return &f;
  }
  return nullptr;
}

const MemoryFact* find_fact_by_key(const std::vector<MemoryFact>& facts, std::string_view key) {
  for (const auto& f : facts) {
    // Wider than the match by content: any state but "rejected" will do. The key is compared
    // exactly, without normalizing.
    if (f.key && *f.key == key && fact_state(f) != "rejected") return &f;
  }
  return nullptr;
}

// Leaving one fact out lets a caller work out the total as if that fact were gone. With active,
// always-in-view facts of 40 and 60 characters the sum is 100, and 60 when the first is excepted.
uint64_t always_in_view_chars_except(const std::vector<MemoryFact>& facts, std::optional<std::string_view> except) {
  uint64_t sum = 0;
  for (const auto& f : facts) {
    if (except && f.id == *except) continue;
    if (fact_state(f) == "active" && f.always_in_view) sum += platform::char_count(f.content);
  }
  return sum;
}

uint64_t always_in_view_chars(const std::vector<MemoryFact>& facts) {
  return always_in_view_chars_except(facts, std::nullopt);
}

// Reported as an internal error, not as something the user could mend, since
// ensure_memory_collection creates the properties that are missing.
Result<std::string> memory_property_id(const MemoryPropertyIds& ids, std::string_view name) {
  if (auto it = ids.find(name); it != ids.end()) return it->second;
  return fail(tool_error(ErrorCode::Internal, fmt::format("The Memory collection has no {} property.", name),
                         std::string(kBugFix)));
}

// Builds the commands that leave `option` as the sole tag of one property on one entry. If the
// entry has tag A and B is wanted, the list removes A and adds B; if it has both, it just removes
// A; if it has B alone, the list is empty. Nothing is committed here.
Result<std::vector<core::Command>> single_tag_commands(ToolContext& ctx, const std::vector<MemoryFact>& facts,
                                                       std::string_view entry_id, std::string_view property_id,
                                                       std::string_view option, const MemoryFact* current) {
  std::vector<core::Command> out;
  std::optional<std::string> tag_id;
  for (const auto& f : facts) {
    for (const auto& ref : f.tag_refs) {
      // A tag already used under this property is preferred to one found by name in the catalogue;
      // the first match is kept.
      if (!tag_id && ref.property_id == property_id && ref.tag_name == option) tag_id = ref.tag_id;
    }
  }
  if (!tag_id) {
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    if (const core::TagRow* tag = find_tag(**cat, option)) tag_id = tag->id;
  }
  if (!tag_id) {
    // The id is chosen here, before anything is committed, so that the AddMember further down can
    // name the new tag. The CreateTag must stay ahead of it in the list.
    tag_id = new_id_text();
    out.push_back(core::CreateTag{*tag_id, std::string(option), std::nullopt, std::nullopt, std::nullopt});
  }
  bool has_it = false;
  // A null `current` means there are no known tags to take off, so the option is simply added.
  if (current) {
    for (const auto& ref : current->tag_refs) {
      // Tags under other properties of the entry are left alone.
      if (ref.property_id != property_id) continue;
      if (ref.tag_id == *tag_id) {
        has_it = true;
      } else {
        out.push_back(core::RemoveMember{std::string(entry_id), std::string(property_id), core::MemberKind::Tag, ref.tag_id});
      }
    }
  }
  if (!has_it) {
    out.push_back(core::AddMember{std::string(entry_id), std::string(property_id), core::MemberKind::Tag, *tag_id,
                                  std::nullopt});
  }
  return out;
}

// Success means that memory is on. A failed query passes its own error on, so a caller can tell
// "could not ask" from "switched off", which is Refused.
Result<void> memory_switch_guard(ToolContext& ctx) {
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::AiSetupQuery{});
  if (!answer) return fail(std::move(answer.error()));
  auto* setup = std::get_if<core::AiSetupAnswer>(&*answer);
  if (!setup) {
    return fail(tool_error(ErrorCode::Internal, "The aiSetup query answered " + answer_text(*answer), std::string(kBugFix)));
  }
  if (setup->use_memory) return {};
  // The refusal carries a permission request naming the setting and its place in the app, so the
  // answer can lead the person to the switch.
  return fail(tool_error(ErrorCode::Refused, "Memory is off, so no AI reads or saves facts about the person.",
                         "Go on without memory. Only the person turns it back on: tarnwick://settings/ai/memory.")
                  .with_permission(PermissionAsk{"memory.useMemory", "Use memory", "Settings \xE2\x86\x92 AI \xE2\x86\x92 Memory",
                                                 "tarnwick://settings/ai/memory"}));
}

}  // namespace tw::tools
