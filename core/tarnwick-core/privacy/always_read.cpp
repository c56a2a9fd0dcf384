/*
 * Finds out whether an AI's commands, or the undo of a change, touch the "About me" entry of
 * Memory, a pinned skill, the Memory and Skills collections themselves or the "brief" setting, and
 * if so notes the always-read permission key. It refuses nothing itself. Commands and row changes
 * each go through a visitor that asks the database as it stands at that moment.
 * note_skill_use_bookkeeping has to run before note_always_read_for_commands on the same commands,
 * because it sets the mark that lets plain use counting pass without the key.
 */
#include "core/tarnwick-core/privacy/always_read.h"

#include <cmath>
#include <set>
#include <utility>
#include <variant>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/builtin_skills.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/property_lookup.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core {
namespace {

// Folds A to Z only, whatever the locale. Other bytes pass through unchanged, so letters outside
// ASCII have to match exactly.
char always_read_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is folded, so the second must already be in lower case. "Skills" matches
// "skills", but "Skills " does not, as the sizes 7 and 6 differ.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (always_read_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// A title is trimmed before the comparison, unlike a collection's name, so " About Me " counts.
bool is_about_me(std::string_view title) { return equals_ascii_nocase(schema::trim_unicode_space(title), "about me"); }

// A stored boolean decides on its own, even when it is false and the JSON says true. JSON counts
// only as a real true, not as 1 or "true".
bool holds_true(const ValueRow& value) {
  if (value.boolean) return *value.boolean;
  return value.json && value.json->is_bool() && value.json->as_bool();
}

// The entry of a value, member or document row key: the part before the first colon.
std::string_view entry_of_read_key(std::string_view key) { return key.substr(0, key.find(':')); }

// Both note functions start with this test, so the person's own changes and whatever runs inside
// an automation cost no reads and note no key.
bool checks_caller(const Actor& caller) { return acts_for_ai(caller) && !in_automation(); }

// Whether the command touches always-read content as the data stands now.
struct Touches {
  Connection& conn;

  Result<bool> entry(std::string_view id) { return is_always_read_entry(conn, id); }
  // Collections are judged by their stored name, so a command that renames "Skills" to something
  // else is still caught.
  Result<bool> operator()(const UpdateCollection& c) { return is_memory_or_skills_collection(conn, c.id); }
  Result<bool> operator()(const DeleteCollection& c) { return is_memory_or_skills_collection(conn, c.id); }
  Result<bool> operator()(const RestoreCollection& c) { return is_memory_or_skills_collection(conn, c.id); }
  Result<bool> operator()(const UpdateProperty& c) { return is_memory_or_skills_property(conn, c.id); }
  Result<bool> operator()(const DeleteProperty& c) { return is_memory_or_skills_property(conn, c.id); }
  Result<bool> operator()(const RestoreProperty& c) { return is_memory_or_skills_property(conn, c.id); }
  // An id with no stored row gives false, so creating a fresh entry is no hit; an id that already
  // names an always-read entry is.
  Result<bool> operator()(const CreateEntry& c) { return entry(c.id); }
  Result<bool> operator()(const UpdateEntry& c) { return entry(c.id); }
  Result<bool> operator()(const DeleteEntry& c) { return entry(c.id); }
  Result<bool> operator()(const RestoreEntry& c) { return entry(c.id); }
  Result<bool> operator()(const SetValue& c) { return entry(c.entry_id); }
  Result<bool> operator()(const AddMember& c) { return entry(c.entry_id); }
  Result<bool> operator()(const RemoveMember& c) { return entry(c.entry_id); }
  Result<bool> operator()(const MoveEntry& c) { return entry(c.id); }
  Result<bool> operator()(const EditDocument& c) { return entry(c.entry_id); }
  Result<bool> operator()(const MoveToCollection& c) {
    for (const std::string& id : c.ids) {
      auto r = entry(id);
      // Returns at the first hit or the first failed read; both are passed on as they are, and the
      // remaining ids are not read.
      if (!r || *r) return r;
    }
    return false;
  }
  Result<bool> operator()(const DuplicateEntry& c) {
    auto r = entry(c.id);
    if (!r || *r) return r;
    // The id for the copy is checked as well, since it could already name a stored entry.
    return entry(c.new_id);
  }
  Result<bool> operator()(const SetSetting& c) { return c.key == "brief"; }
  Result<bool> operator()(const PatchSetting& c) { return c.key == "brief"; }
  // Counted as a hit without looking at rows, as are row times below, so an AI's purge notes the
  // key whatever it would remove.
  Result<bool> operator()(const Purge&) { return true; }
  Result<bool> operator()(const SetRowTimes&) { return true; }
  // Catches the command types without an overload above. A new type lands here without a compile
  // error and counts as no touch, so one that can change always-read content needs its own
  // overload.
  template <class Other>
  Result<bool> operator()(const Other&) {
    return false;
  }
};

// Wider than the check for commands: a skill counts here whether it is pinned or not. The first
// result is returned at once when it is a hit or an error.
Result<bool> touches_entry(Connection& conn, std::string_view id) {
  auto always = is_always_read_entry(conn, id);
  if (!always || *always) return always;
  return is_skill_entry(conn, id);
}

// Compares the row an undo would put back with the one stored now, so that both states are judged.
// Types without an overload count as no touch, as in the visitor for commands.
struct UndoTouches {
  Connection& conn;

  Result<bool> operator()(const TableChange<CollectionRow>& c) {
    if (c.op != RowOp::Put || !c.row) return false;
    auto stored = read_collection_row(conn, c.id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return false;
    const CollectionRow& old = **stored;
    const CollectionRow& now = *c.row;
    // Either name is enough: putting "Skills" back over "Tools" is caught, and so is the reverse.
    if (!is_memory_or_skills_name(old.name) && !is_memory_or_skills_name(now.name)) return false;
    // Only the name, the AI instructions and being in the Trash count, so an undo of another
    // collection setting needs no key. Deletion times are compared by presence, so two different
    // times are no change.
    return old.name != now.name || old.settings.ai_instructions != now.settings.ai_instructions ||
           old.deleted_at.has_value() != now.deleted_at.has_value();
  }
  Result<bool> operator()(const TableChange<PropertyRow>& c) {
    if (c.op != RowOp::Put || !c.row) return false;
    auto stored = read_property_row(conn, c.id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return false;
    // The stored property's collection decides; after that, only a rename or a move into or out of
    // the Trash counts.
    auto named = is_memory_or_skills_collection(conn, (*stored)->collection_id);
    if (!named || !*named) return named;
    return (*stored)->name != c.row->name || (*stored)->deleted_at.has_value() != c.row->deleted_at.has_value();
  }
  Result<bool> operator()(const TableChange<EntryRow>& c) {
    // Looks at the stored entry first, whatever the operation, so taking a skill away counts too.
    // What follows judges the row to be put back: in Memory, a stored title "Me" going back to
    // "About me" is a hit although the first check found none.
    auto stored = touches_entry(conn, c.id);
    if (!stored || *stored) return stored;
    if (c.op != RowOp::Put || !c.row) return false;
    auto collection = read_collection_row(conn, c.row->collection_id);
    if (!collection) return fail(std::move(collection.error()));
    if (!*collection) return false;
    const std::string& name = (*collection)->name;
    return equals_ascii_nocase(name, "skills") || (equals_ascii_nocase(name, "memory") && is_about_me(c.row->title));
  }
  // Values, members and documents are traced to their entry through the row key, so "e1:p2" asks
  // about "e1". The operation is not looked at: removing such a row counts like putting it back.
  Result<bool> operator()(const TableChange<ValueRow>& c) { return touches_entry(conn, entry_of_read_key(c.id)); }
  Result<bool> operator()(const TableChange<ValueMemberRow>& c) { return touches_entry(conn, entry_of_read_key(c.id)); }
  Result<bool> operator()(const TableChange<DocumentRow>& c) { return touches_entry(conn, entry_of_read_key(c.id)); }
  Result<bool> operator()(const TableChange<SettingRow>& c) { return c.id == "brief"; }
  template <class Other>
  Result<bool> operator()(const Other&) {
    return false;
  }
};

// Whether the value only counts one more use: the stored count (rounded down, never below 0)
// plus one, or 1 when no count is stored.
bool is_next_use_count(const ValueData& value, const std::optional<ValueRow>& stored) {
  // The number has to come alone. A write that also carries text, a date, a boolean or JSON is
  // more than a count.
  if (!value.num || value.text || value.date_start || value.boolean || value.json) return false;
  double expected = 1;
  // A stored 4.7 is floored to 4 and expects 5; a stored -3 is raised to 0 and expects 1. With no
  // number stored, or one that is infinite or not a number, the expected value stays 1.
  if (stored && stored->num && std::isfinite(*stored->num)) expected = std::floor(std::max(*stored->num, 0.0)) + 1;
  return *value.num == expected;
}

// The date has to come alone and lie within the slack on either side of now, both ends included.
// This leaves room for clocks that differ a little but not for an arbitrary date.
bool is_present_date(const ValueData& value, int64_t now_ms) {
  if (!value.date_start || value.text || value.num || value.boolean || value.json) return false;
  const int64_t start = *value.date_start;
  return start >= now_ms - kSkillUseClockSlackMs && start <= now_ms + kSkillUseClockSlackMs;
}

// A counting property of the Skills collection: the built-in one by its fixed id while it is
// there (the person may have renamed it), else the oldest one of that name.
Result<std::optional<std::string>> skill_count_property_id(Connection& conn, std::string_view skills,
                                                           std::string_view name) {
  if (const BuiltinSkillProperty* builtin = find_builtin_skill_property(name)) {
    auto row = read_property_row(conn, builtin->id);
    if (!row) return fail(std::move(row.error()));
    // The built-in property is used only while it still belongs to this Skills collection and is
    // not in the Trash; otherwise the search by name below decides.
    if (*row && (*row)->collection_id == skills && !(*row)->deleted_at) return std::optional<std::string>((*row)->id);
  }
  return property_id_by_name(conn, skills, name);
}

// True only when the whole batch is use counting. One other command makes it false, so an edit of
// a skill cannot pass along with a count. An empty batch is false as well, and so is a database
// without a Skills collection.
Result<bool> skill_use_only(Connection& conn, const Actor& caller, const std::vector<Command>& commands,
                            int64_t now_ms) {
  if (!acts_for_ai(caller) || commands.empty() || in_automation()) return false;
  auto skills = skills_collection_id(conn);
  if (!skills) return fail(std::move(skills.error()));
  if (!*skills) return false;
  auto uses = skill_count_property_id(conn, **skills, "Uses");
  if (!uses) return fail(std::move(uses.error()));
  auto last_used = skill_count_property_id(conn, **skills, "Last used");
  if (!last_used) return fail(std::move(last_used.error()));

  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const Command& command : commands) {
    const auto* set = std::get_if<SetValue>(&command);
    // No cell may be written twice. The next loop measures each write against the stored count and
    // not against earlier writes of the batch, so with 4 stored, two writes of 5 to one cell would
    // both look right. The set holds views into the commands, which outlive it.
    if (!set || !seen.emplace(set->entry_id, set->property_id).second) return false;
  }
  for (const Command& command : commands) {
    const auto& set = std::get<SetValue>(command);
    auto entry = read_entry_row(conn, set.entry_id);
    if (!entry) return fail(std::move(entry.error()));
    // The entry has to exist, be out of the Trash and lie in this very Skills collection.
    if (!*entry || (*entry)->deleted_at || (*entry)->collection_id != **skills) return false;
    // Either property can be missing, so each id is tested before it is read. A write to a
    // property that is neither of the two ends in the last branch and fails the batch.
    if (*uses && set.property_id == **uses) {
      auto stored = read_value_row(conn, set.entry_id, set.property_id);
      if (!stored) return fail(std::move(stored.error()));
      if (!is_next_use_count(set.value, *stored)) return false;
    } else if (*last_used && set.property_id == **last_used) {
      if (!is_present_date(set.value, now_ms)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_memory_or_skills_name(std::string_view name) {
  return equals_ascii_nocase(name, "memory") || equals_ascii_nocase(name, "skills");
}

// A missing entry or collection gives false and not an error. The Trash is not looked at, so a
// deleted always-read entry still counts, which the check of a restore relies on.
Result<bool> is_always_read_entry(Connection& conn, std::string_view entry_id) {
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return false;
  auto collection = read_collection_row(conn, (*entry)->collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return false;
  const std::string& name = (*collection)->name;
  if (equals_ascii_nocase(name, "memory")) return is_about_me((*entry)->title);
  if (!equals_ascii_nocase(name, "skills")) return false;
  auto pinned = pinned_property_id(conn, (*collection)->id);
  if (!pinned) return fail(std::move(pinned.error()));
  // Without a pinned property, no skill of the collection counts as always read.
  if (!*pinned) return false;
  auto value = read_value_row(conn, entry_id, **pinned);
  if (!value) return fail(std::move(value.error()));
  return *value && holds_true(**value);
}

// Asks only about the collection's name, not about pinning, so that an undo can be judged on any
// skill.
Result<bool> is_skill_entry(Connection& conn, std::string_view entry_id) {
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return false;
  auto collection = read_collection_row(conn, (*entry)->collection_id);
  if (!collection) return fail(std::move(collection.error()));
  return *collection && equals_ascii_nocase((*collection)->name, "skills");
}

Result<bool> is_memory_or_skills_collection(Connection& conn, std::string_view collection_id) {
  auto collection = read_collection_row(conn, collection_id);
  if (!collection) return fail(std::move(collection.error()));
  return *collection && is_memory_or_skills_name((*collection)->name);
}

Result<bool> is_memory_or_skills_property(Connection& conn, std::string_view property_id) {
  auto property = read_property_row(conn, property_id);
  if (!property) return fail(std::move(property.error()));
  // An unknown property belongs to no collection, so it is no hit.
  if (!*property) return false;
  return is_memory_or_skills_collection(conn, (*property)->collection_id);
}

Result<void> note_always_read_for_commands(Connection& conn, const Actor& caller,
                                           const std::vector<Command>& commands) {
  // The mark is the verdict of note_skill_use_bookkeeping on a command list, so it has to come
  // from the same commands. Without it, counting one more use of a pinned skill would note the
  // key.
  if (!checks_caller(caller) || skill_use_mark()) return {};
  Touches touches{conn};
  for (const Command& command : commands) {
    // The cast gives std::visit the variant that Command derives from.
    auto hit = std::visit(touches, static_cast<const Command::Base&>(command));
    if (!hit) return fail(std::move(hit.error()));
    if (*hit) {
      // One hit settles the batch, so the commands after it are not read.
      note_permission_key(kAlwaysReadGroup);
      return {};
    }
  }
  return {};
}

// Takes no account of the skill use mark: undoing a count on a skill is a change to one of its
// values and notes the key.
Result<void> note_always_read_for_undo(Connection& conn, const Actor& caller, const RowChange& change) {
  if (!checks_caller(caller)) return {};
  auto hit = std::visit(UndoTouches{conn}, static_cast<const RowChange::Base&>(change));
  if (!hit) return fail(std::move(hit.error()));
  if (*hit) note_permission_key(kAlwaysReadGroup);
  return {};
}

Result<void> note_skill_use_bookkeeping(Connection& conn, const Actor& caller, const std::vector<Command>& commands,
                                        int64_t now_ms) {
  // Cleared before the first read, so that a failure below leaves the mark false and not at the
  // verdict on earlier commands.
  set_skill_use_mark(false);
  auto only = skill_use_only(conn, caller, commands, now_ms);
  if (!only) return fail(std::move(only.error()));
  set_skill_use_mark(*only);
  return {};
}

}  // namespace tw::core
