/*
 * Turns what an automation step wants into engine commands inside a write that is already open.
 * The helpers for values, documents, members and tags first read what is stored where that can
 * spare a command, then send what is left through run_step_command. That function settles whose
 * rights apply, executes and logs the command, and numbers it with the counter shared by the
 * caller. The bool results tell whether the helper found something to change; failures travel
 * separately in the Result. Tag creation also depends on the thread's created-tags list: while it
 * is open, new tags get derived ids.
 */
#include "core/tarnwick-core/automations/step_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/command_checks.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core::automations {
namespace {

using schema::ActorKind;

constexpr std::string_view kBugFix = "This is a bug in the engine. Try again; if it repeats, report it with this message.";

// Whose rights a step command is judged by when the write has set no one for the command: an
// AI-side actor as itself; anyone while an automation the person did not make runs (or who
// carries the checking mark) as itself, limits and all; a folder as the person with the checking
// mark; nobody for the importer, the person and an automation the person made.
std::optional<WriteGuard> step_access_actor(const Actor& actor) {
  // Tested first, so the importer stays without a guard even while an automation runs.
  if (actor.kind == ActorKind::Import) return std::nullopt;
  if (acts_for_ai(actor) || in_automation() || actor.not_unlocked) return WriteGuard{actor, {}};
  if (actor.kind == ActorKind::Folder) {
    Actor person = Actor::user(actor.device_id);
    person.not_unlocked = true;
    return WriteGuard{std::move(person), {}};
  }
  return std::nullopt;
}

// Both unset, or both set and equal.
template <class T>
bool same_part(const std::optional<T>& a, const std::optional<T>& b) {
  // The comparison of has_value comes first, so when a is set b is set too and both can be
  // dereferenced. Unset and set-to-default differ: no boolean is not the same as false.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Whether the stored row already holds the value. The zone is not compared: a value that differs
// only in its zone is not written again. A number that is not a number equals nothing.
bool stored_value_holds(const ValueRow& stored, const ValueData& value) {
  const bool num_same = stored.num.has_value() == value.num.has_value() && (!stored.num || *stored.num == *value.num);
  return same_part(stored.text, value.text) && num_same && same_part(stored.date_start, value.date_start) &&
         same_part(stored.date_end, value.date_end) && same_part(stored.all_day, value.all_day) &&
         same_part(stored.boolean, value.boolean) && same_part(stored.json, value.json);
}

// Unlike the comparison above, this counts the zone: a value with nothing but a zone is not empty.
// An empty text is also a set value.
bool value_is_empty(const ValueData& v) {
  return !v.text && !v.num && !v.date_start && !v.date_end && !v.date_tz && !v.all_day && !v.boolean && !v.json;
}

// Must pass before add_member and remove_member dereference member_kind_of, which is empty for
// other kinds of property.
Result<void> require_member_property(const PropertyRow& property) {
  if (member_kind_of(property.kind)) return {};
  return fail(EngineError::make(ErrorCode::Internal, "Not a member property.", std::string(kBugFix)));
}

}  // namespace

// Runs one command as the next in the counter's sequence. With the counter at 2, the command runs
// as number 2; success leaves 3, while a failure returns an error marked 2 and leaves the counter
// at 2. The guard and the command index are set before the run and put back after it on success
// and failure alike, so no return may be added in between: a guard left behind would judge the
// next command by this one's actor.
Result<void> run_step_command(OpenWrite& write, CommandCounter& counter, const Command& command) {
  Writer& writer = write.writer;
  // A guard the write already carries wins and is left in place afterwards; only one set here is
  // removed.
  const bool sets_access = !writer.guard.has_value();
  if (sets_access) {
    const Actor& current = writer.actor_override ? *writer.actor_override : writer.actor();
    writer.guard = step_access_actor(current);
  }
  writer.next_command();
  writer.counts_updated_at = false;
  const std::optional<uint32_t> outer_index = std::exchange(write.command_index, counter.next);
  auto r = execute_checked_command(write, counter.next, command);
  // The log entry is written only for a command that succeeded, and a failure to log counts as a
  // failure of the command.
  if (r) r = write_log_op(writer, command);
  write.command_index = outer_index;
  if (sets_access) writer.guard.reset();
  if (!r) {
    // An index set deeper down is kept, since it is closer to the cause.
    if (!r.error().command_index) r.error().command_index = counter.next;
    return r;
  }
  ++counter.next;
  return {};
}

// A command that cannot be read fails before anything runs, so the counter does not move.
Result<void> run_step_command_json(OpenWrite& write, CommandCounter& counter, const json::Value& command) {
  auto read = command_from_value(command);
  if (!read) return fail(stored_json_error(read.error().text()));
  return run_step_command(write, counter, *read);
}

// Gives false when nothing needs writing, and such a call uses up no command number. An empty
// value is skipped only when no row exists or the row is just as empty; over a filled row it is
// sent as a SetValue.
Result<bool> put_value(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                       std::string_view property_id, const ValueData& value) {
  auto stored = read_value_row(write.conn(), entry_id, property_id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored && value_is_empty(value)) return false;
  if (*stored && stored_value_holds(**stored, value)) return false;
  const Command command(SetValue{std::string(entry_id), std::string(property_id), value});
  if (auto r = run_step_command(write, counter, command); !r) return fail(std::move(r.error()));
  return true;
}

// Skips the edit only when a stored document has exactly the same markdown. With no stored row
// even an empty text is sent, unlike in put_value.
Result<bool> put_document(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                          std::string_view property_id, std::string_view markdown) {
  auto stored = read_document_row(write.conn(), entry_id, property_id);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored && (*stored)->markdown == markdown) return false;
  const Command command(
      EditDocument{std::string(entry_id), std::string(property_id), DocEdit(ReplaceMarkdown{std::string(markdown)})});
  if (auto r = run_step_command(write, counter, command); !r) return fail(std::move(r.error()));
  return true;
}

// Does not look whether the entry already holds the member: true means the command succeeded.
// set_members filters the list before calling it.
Result<bool> add_member(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                        const PropertyRow& property, std::string_view member_id) {
  if (auto r = require_member_property(property); !r) return fail(std::move(r.error()));
  const Command command(AddMember{std::string(entry_id), property.id, *member_kind_of(property.kind),
                                  std::string(member_id), std::nullopt});
  if (auto r = run_step_command(write, counter, command); !r) return fail(std::move(r.error()));
  return true;
}

Result<bool> remove_member(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                           const PropertyRow& property, std::string_view member_id) {
  if (auto r = require_member_property(property); !r) return fail(std::move(r.error()));
  const Command command(
      RemoveMember{std::string(entry_id), property.id, *member_kind_of(property.kind), std::string(member_id)});
  if (auto r = run_step_command(write, counter, command); !r) return fail(std::move(r.error()));
  return true;
}

// Relies on the query selecting the id first and the text second.
SqlResult<std::pair<std::string, std::string>> id_and_text(const Row& row) {
  auto id = row.get<std::string>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto text = row.get<std::string>(1);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::pair(std::move(*id), std::move(*text));
}

// The order by order_key matters to set_members, which compares this list with the wanted one
// position by position.
Result<std::vector<std::string>> member_ids(Connection& conn, std::string_view entry_id, std::string_view property_id) {
  auto st = prepare_cached(
      conn, "SELECT member_id FROM value_member WHERE entry_id = ?1 AND property_id = ?2 ORDER BY order_key");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {entry_id, property_id}, column<std::string>(0)));
}

// Brings the members in line with the wanted list by single commands: stored {a, b} and wanted {b,
// c, b} become one removal of a and one addition of c, while b is not touched. A failure stops at
// once, and the commands already run are not undone here.
Result<bool> set_members(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                         const PropertyRow& property, std::vector<std::string> wanted) {
  // A property that takes one member keeps the first wanted id and drops the rest.
  if (!property.config.multiple && wanted.size() > 1) wanted.resize(1);
  std::vector<std::string> unique;
  unique.reserve(wanted.size());
  for (std::string& id : wanted) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
  }
  auto stored = member_ids(write.conn(), entry_id, property.id);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored == unique) return false;
  const auto holds = [](const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  // Removals come first, so a property with a single member gives up the old one before the new
  // one arrives. The loop walks a list read beforehand, which the removals do not change.
  for (const std::string& id : *stored) {
    if (holds(unique, id)) continue;
    if (auto r = remove_member(write, counter, entry_id, property, id); !r) return r;
  }
  for (const std::string& id : unique) {
    if (holds(*stored, id)) continue;
    if (auto r = add_member(write, counter, entry_id, property, id); !r) return r;
  }
  return true;
}

// Tries the text as a tag id first, and there any live tag counts, linked to the property or not.
// Only then is it matched as a name among the property's live tags, where the first in order_key
// wins if several fit. Blank text finds nothing.
Result<std::optional<std::string>> find_property_tag(Connection& conn, std::string_view property_id,
                                                     std::string_view text) {
  const std::string_view trimmed = schema::trim_unicode_space(text);
  if (trimmed.empty()) return std::optional<std::string>();
  auto by_id = read_tag_row(conn, trimmed);
  if (!by_id) return fail(std::move(by_id.error()));
  if (*by_id && !(*by_id)->deleted_at) return std::optional<std::string>((*by_id)->id);

  auto st = prepare_cached(conn,
                           "SELECT t.id, t.name FROM property_tag pt JOIN tag t ON t.id = pt.tag_id\n"
                           "             WHERE pt.property_id = ?1 AND t.deleted_at IS NULL ORDER BY pt.order_key");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {property_id}, id_and_text));
  if (!rows) return fail(std::move(rows.error()));
  // Both sides are trimmed and lowered here and not in SQL, since SQLite's built-in lower() folds
  // only ASCII letters by default.
  const std::string wanted = pure::lower_text(trimmed);
  for (auto& [id, name] : *rows) {
    if (pure::lower_text(schema::trim_unicode_space(name)) == wanted) return std::optional<std::string>(std::move(id));
  }
  return std::optional<std::string>();
}

// The new tag is only created here; linking it to the property is left to the caller.
Result<std::optional<std::string>> find_or_create_tag(OpenWrite& write, CommandCounter& counter,
                                                      std::string_view property_id, std::string_view text,
                                                      bool create) {
  auto found = find_property_tag(write.conn(), property_id, text);
  if (!found) return found;
  if (*found) return found;
  const std::string_view name = schema::trim_unicode_space(text);
  if (!create || name.empty()) return std::optional<std::string>();

  std::string id;
  const bool stamped = created_tags().has_value();
  if (stamped) {
    // Devices that make the tag separately arrive at the same id, on whatever day they run,
    // because the time part is 0.
    id = derived_row_id_text(fmt::format("tag:{}:{}", property_id, pure::lower_text(name)), 0);
    auto taken = read_tag_row(write.conn(), id);
    if (!taken) return fail(std::move(taken.error()));
    // The derived id can be in use though the lookup found nothing, for example when the tag made
    // from "Urgent" was since renamed or deleted. A random id then avoids a clash with that row.
    if (*taken) id = new_row_id_text();
  } else {
    id = new_row_id_text();
  }
  CreateTag tag;
  tag.id = id;
  tag.name = std::string(name);
  if (auto r = run_step_command(write, counter, Command(std::move(tag))); !r) return fail(std::move(r.error()));
  // Noted only after the command succeeded, so the list holds no tag that was not created.
  if (stamped) note_created_tag(id);
  return std::optional<std::string>(std::move(id));
}

}  // namespace tw::core::automations
