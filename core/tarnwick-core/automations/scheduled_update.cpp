// Scheduled updates and the step savepoint. The savepoint is one name for the whole write:
// automation steps never nest savepoints of their own, so each use releases or rolls back
// before the next begins.
#include "core/tarnwick-core/automations/scheduled_update.h"

#include <fmt/format.h>

#include <string_view>

#include "core/core-pure/time_texts.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/actions.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/automations/runner.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {
namespace {

constexpr std::string_view kNoCollection = "Scheduled updates need a collection.";
constexpr std::string_view kCollectionGone = "The automation's collection no longer exists.";
constexpr std::string_view kNoStepProperty = "A scheduled update names no property.";
constexpr std::string_view kNoStepValue = "A scheduled update needs a value.";

// Gives a finished outcome rather than an error, so the caller's write isn't aborted by a badly
// set up automation. There is no note, since nothing was updated.
RunOutcome update_failed_with(std::string error) { return new_run_outcome("failed", std::nullopt, std::move(error)); }

// Lowers A to Z and leaves other letters alone, so "É" and "é" stay different.
std::string trimmed_ascii_lower(std::string_view text) {
  std::string out(schema::trim_unicode_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A condition key names a live property by its id, or by its trimmed name in any ASCII case.
bool condition_key_known(std::string_view key, const std::vector<PropertyRow>& properties) {
  // The title is no property row, so it has to be accepted before the list is searched.
  if (key == kTitleFactKey) return true;
  const std::string wanted = trimmed_ascii_lower(key);
  for (const PropertyRow& p : properties) {
    // The id must equal the key exactly, untrimmed and in the same case; only the name comparison
    // is loose. A key " priority " finds a property named "Priority".
    if (p.id == key || trimmed_ascii_lower(p.name) == wanted) return true;
  }
  return false;
}

// The limit is inclusive: an entry last changed exactly at `scheduled_for` is still taken.
// Ordering by id fixes the order in which entries are updated and their errors listed.
Result<std::vector<EntryRow>> entries_not_changed_after(Connection& conn, std::string_view collection_id,
                                                        int64_t scheduled_for) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM entry WHERE collection_id = ?1 AND deleted_at IS NULL AND updated_at <= ?2 ORDER BY id",
      kEntryColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return mapped(query_rows(*st, {Param(collection_id), Param(scheduled_for)}, map_entry_row));
}

// The count stands before "matching": 1 gives "Updated 1 matching entry; later changes were kept."
// and 0 gives "Updated 0 matching entries; ...".
std::string update_done_text(size_t changed) {
  return fmt::format("Updated {} matching {}; later changes were kept.", changed, changed == 1 ? "entry" : "entries");
}

}  // namespace

// This changes the write: five pending sets are moved out and left empty. Every mark must
// therefore end in restore_write or keep_write, or what those sets held before is lost.
WriteMark mark_write(OpenWrite& write) {
  Writer& w = write.writer;
  WriteMark m;
  m.all_rows = w.all_rows.size();
  m.main_parts = w.main_parts.size();
  m.problems = write.problems.size();
  m.released_files = write.released_files.size();
  m.created_entries = write.created_entries.size();
  m.touched_entries = std::exchange(w.touched_entries, {});
  m.dropped_search_rows = std::exchange(w.dropped_search_rows, {});
  m.orphan_candidates = std::exchange(w.orphan_candidates, {});
  m.access_changed_entries = std::exchange(w.access_changed_entries, {});
  m.access_changed_collections = std::exchange(w.access_changed_collections, {});
  m.added_attachments = write.added_attachments;
  m.first_seq = w.first_seq;
  m.last_seq = w.last_seq;
  m.locked_lines = w.locked_lines;
  m.wrote_locked = w.wrote_locked;
  // Used on rollback only to see whether the count moved, not to put it back: marked at 5 and
  // standing at 7 after the steps, it goes on to 8.
  m.shape_changes = w.shape_changes;
  return m;
}

// Works on memory only; the rows must be rolled back separately. Cutting the lists by length is
// enough as long as commands only append to them.
void restore_write(OpenWrite& write, WriteMark mark) {
  Writer& w = write.writer;
  // The size check keeps resize from growing a list with empty elements should it be shorter than
  // at the mark.
  if (w.all_rows.size() > mark.all_rows) w.all_rows.resize(mark.all_rows);
  if (w.main_parts.size() > mark.main_parts) w.main_parts.resize(mark.main_parts);
  if (write.problems.size() > mark.problems) write.problems.resize(mark.problems);
  if (write.released_files.size() > mark.released_files) write.released_files.resize(mark.released_files);
  if (write.created_entries.size() > mark.created_entries) write.created_entries.resize(mark.created_entries);
  w.touched_entries = std::move(mark.touched_entries);
  w.dropped_search_rows = std::move(mark.dropped_search_rows);
  w.orphan_candidates = std::move(mark.orphan_candidates);
  w.access_changed_entries = std::move(mark.access_changed_entries);
  w.access_changed_collections = std::move(mark.access_changed_collections);
  write.added_attachments = std::move(mark.added_attachments);
  w.first_seq = mark.first_seq;
  w.last_seq = mark.last_seq;
  w.locked_lines = mark.locked_lines;
  w.wrote_locked = mark.wrote_locked;
  // The count only grows: collections and properties read while the rolled-back steps ran must
  // not be taken for what is stored now.
  if (w.shape_changes != mark.shape_changes) ++w.shape_changes;
  // The current command's lists belong to no line now.
  w.rows.clear();
  w.inverses.clear();
  w.row_sides.clear();
  w.inverse_sides.clear();
}

// Only the five sets taken by mark_write need work here. Lists, counters and attachments were left
// in the write and already hold the new state.
void keep_write(OpenWrite& write, WriteMark mark) {
  Writer& w = write.writer;
  // std::set::merge moves over the elements that `kept` lacks and leaves duplicates behind: kept
  // {a, b} and gathered {b, c} give {a, b, c}, with b left in `gathered` until the assignment
  // replaces it.
  auto merged = [](auto& kept, auto& gathered) {
    kept.merge(gathered);
    gathered = std::move(kept);
  };
  merged(mark.touched_entries, w.touched_entries);
  merged(mark.dropped_search_rows, w.dropped_search_rows);
  merged(mark.orphan_candidates, w.orphan_candidates);
  merged(mark.access_changed_entries, w.access_changed_entries);
  merged(mark.access_changed_collections, w.access_changed_collections);
}

Result<void> in_step_savepoint(OpenWrite& write, const std::function<Result<void>()>& body) {
  Connection& conn = write.conn();
  // If the savepoint can't be opened, no mark has been taken yet, so there is nothing to put back.
  if (auto r = conn.execute_batch("SAVEPOINT tw_automation"); !r) return std::unexpected(map_sqlite_error(r.error()));
  WriteMark mark = mark_write(write);
  Result<void> out = body();
  if (out) {
    // A failed release doesn't return here: it becomes the error in `out` and falls through to the
    // same rollback as a failed body.
    auto released = conn.execute_batch("RELEASE tw_automation");
    if (released) {
      keep_write(write, std::move(mark));
      return out;
    }
    out = std::unexpected(map_sqlite_error(released.error()));
  }
  // In SQLite, ROLLBACK TO undoes the rows but leaves the savepoint open. Without the RELEASE
  // after it, the next use of the name would nest inside this one.
  auto back = conn.execute_batch("ROLLBACK TO tw_automation; RELEASE tw_automation");
  // The memory state is put back even when the rollback statement failed; that failure is then
  // reported in place of the body's error.
  restore_write(write, std::move(mark));
  if (!back) return std::unexpected(map_sqlite_error(back.error()));
  return out;
}

// All steps for the entry hold or none do: if the second of three fails, the first is undone and
// the third isn't tried. The body can return only success or an error, so the changed flag travels
// through the captured variable.
Result<bool> apply_entry_steps_in_savepoint(OpenWrite& write, CommandCounter& counter,
                                            const std::vector<ValueStep>& steps, const std::string& entry_id) {
  bool changed = false;
  auto r = in_step_savepoint(write, [&]() -> Result<void> {
    for (const ValueStep& step : steps) {
      auto one = set_property_value(write, counter, entry_id, step.property, step.value);
      if (!one) return std::unexpected(std::move(one.error()));
      changed = changed || *one;
    }
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return changed;
}

// Works in three stages: resolve the steps and check the condition keys, collect all matching ids,
// then write. An early return from the first two stages leaves no entry changed. A missing
// collection or property gives a "failed" outcome, while a failed read there is returned as an
// error.
Result<RunOutcome> run_scheduled_update(OpenWrite& write, CommandCounter& counter, const Automation& automation,
                                        const RunSlot& slot, int64_t /*now*/) {
  Connection& conn = write.conn();
  if (!automation.collection_id) return update_failed_with(std::string(kNoCollection));
  auto collection = read_collection_row(conn, *automation.collection_id);
  if (!collection) return std::unexpected(std::move(collection.error()));
  if (!*collection || (*collection)->deleted_at) return update_failed_with(std::string(kCollectionGone));
  auto properties = list_collection_properties(conn, *automation.collection_id);
  if (!properties) return std::unexpected(std::move(properties.error()));
  const pure::TimeZone zone = pure::time_zone_by_name(automation.timezone);

  // Steps are resolved once for all entries, each with its own copy of the property row.
  std::vector<ValueStep> steps;
  for (const json::Value& step : automation.then) {
    const json::Value* key = step.find("key");
    if (!key || !key->is_string()) return update_failed_with(std::string(kNoStepProperty));
    const PropertyRow* property = nullptr;
    // Steps name their property by id alone; a property name, which a condition key may use, isn't
    // accepted here.
    for (const PropertyRow& p : *properties) {
      if (p.id == key->as_string()) {
        property = &p;
        break;
      }
    }
    if (!property) return update_failed_with(fmt::format("Property {} no longer exists.", key->as_string()));
    const json::Value* value = step_value(step);
    if (!value) return update_failed_with(std::string(kNoStepValue));
    steps.push_back(ValueStep{*property, *value});
  }

  const json::Value* rule = automation.rule ? &*automation.rule : nullptr;
  // Unknown keys have to be caught before the entries are looked at: further down, a rule that
  // can't be evaluated just skips the entry, and the run would end without naming the lost
  // property.
  for (const std::string& key : condition_keys(rule)) {
    if (!condition_key_known(key, *properties)) {
      return update_failed_with(fmt::format("Condition property {} no longer exists.", key));
    }
  }

  // The cut-off is the slot's time, not the time of the run. With a slot at 09:00 run at 11:00, an
  // entry edited at 08:30 is considered and one edited at 10:00 is left alone.
  auto entries = entries_not_changed_after(conn, *automation.collection_id, slot.scheduled_for);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::string> matching;
  for (const EntryRow& entry : *entries) {
    // Entries the actor may not read are passed over silently: they count neither towards the
    // limit nor in the note.
    if (!automation.made_by_you && !may_read_entry(write.actor(), entry, **collection)) continue;
    auto facts = read_entry_facts(conn, entry, *properties);
    if (!facts) return std::unexpected(std::move(facts.error()));
    // Rules also see the slot's time as the current time, so a late run judges them as of the
    // scheduled moment.
    const RuleEnv env{*facts, *properties, slot.scheduled_for, zone};
    auto holds = eval_rule(rule, env);
    if (!holds || !*holds) continue;
    // Checked before adding: 10000 matches are accepted and the 10001st fails the run, still
    // before any write.
    if (matching.size() == kMaxScheduledUpdateEntries) {
      return update_failed_with(fmt::format("The update matches more than {} entries; narrow its conditions.",
                                       kMaxScheduledUpdateEntries));
    }
    matching.push_back(entry.id);
  }

  size_t changed = 0;
  std::vector<std::string> errors;
  for (const std::string& id : matching) {
    // A failure undoes this entry only; the loop goes on, and entries updated earlier keep their
    // new values.
    auto r = apply_entry_steps_in_savepoint(write, counter, steps, id);
    if (!r) {
      errors.push_back(r.error().message);
    } else if (*r) {
      // An entry where no step reported a change matches but isn't counted.
      ++changed;
    }
  }
  std::string note = update_done_text(changed);
  // The note keeps the count even on failure: with three matches, two changed and one failed, the
  // status is "failed" and the note says 2 entries were updated.
  if (!errors.empty()) return new_run_outcome("failed", std::move(note), fmt::format("{}", fmt::join(errors, "; ")));
  // Both an empty match and matches that already held the values end as "nothing_to_report".
  return new_run_outcome(changed > 0 ? "created" : "nothing_to_report", std::move(note), std::nullopt);
}

}  // namespace tw::core::automations
