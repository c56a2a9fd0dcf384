/*
 * Creates an entry with its default title, values and sub-entries, or, for an importer, puts the
 * sent fields over an entry already stored. Refusals about the entry itself come before its row is
 * put; default values and then sub-entries follow, and an import gets neither. Sub-entries go back
 * through create_entry with a preset, so the two functions call each other. A title default that
 * cannot be used is only noted on the write, while a sub-entry that fails to be created fails the
 * whole create.
 */
#include "core/tarnwick-core/cases/entry_create.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/core-pure/entry_defaults.h"
#include "core/core-pure/formula/default_expressions.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/collection_cases_checks.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/held_collections.h"
#include "core/tarnwick-core/write/new_entry_put.h"

namespace tw::core {
namespace {

using schema::ActorKind;

constexpr std::string_view kTitleFix = "Fix the collection's default title, or type a title yourself.";

bool is_blank(std::string_view text) { return schema::trim_unicode_space(text).empty(); }

// Characters, not bytes: UTF-8 continuation bytes do not count.
size_t character_count(std::string_view text) {
  size_t n = 0;
  // "é" is the bytes C3 A9: C3 masked with C0 gives C0 and counts, A9 gives 80 and does not, so
  // the result is 1. An emoji built from several code points counts once for each of them.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

EngineError invalid_entry(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Invalid, std::move(message), std::string(fix));
}

// The date of a new entry: now in the system's zone when none was sent, else the date checked.
Result<EntryDate> new_entry_date(OpenWrite& write, const std::optional<EntryDate>& sent) {
  // The write's own time is used, not a fresh clock reading, so the entry's date and its default
  // created_at start from the same value.
  if (!sent) {
    pure::EntryDate now = pure::entry_date_from_context(pure::TimeContext{write.writer.at, system_time_zone(write)});
    return EntryDate{now.start, now.end, std::move(now.tz), now.all_day};
  }
  auto checked = check_entry_date(*sent);
  if (!checked) return fail(invalid_entry(std::move(checked.error()), "Send date.end ≥ date.start and an IANA zone in date.tz."));
  return std::move(*checked);
}

// The preset of one element of a children default: its "values" and a short "icon".
pure::Preset preset_of(const json::Value& element) {
  // A part of the wrong type is passed over and leaves the preset without it; nothing is reported
  // here.
  pure::Preset preset;
  if (const json::Value* values = element.find("values"); values != nullptr && values->is_object()) {
    for (const auto& [key, value] : values->as_object()) preset.values.insert_or_assign(key, value);
  }
  if (const json::Value* icon = element.find("icon"); icon != nullptr && icon->is_string()) {
    const std::string_view trimmed = schema::trim_unicode_space(icon->as_string());
    const size_t n = character_count(trimmed);
    // The length is taken after trimming: an icon of 32 characters is kept, a blank one or one of
    // 33 is dropped and not cut short.
    if (n >= 1 && n <= 32) preset.icon = std::string(trimmed);
  }
  return preset;
}

}  // namespace

// Gives the collection's default title: a plain string as it stands, or the text an "expr"
// evaluates to. Every other outcome is an empty title and never an error, so the create goes on; a
// failing expression or a setting of the wrong type also leaves a note.
std::string default_title(OpenWrite& write, uint32_t index, std::string_view entry_id, const CollectionRow& collection,
                          int64_t date_start) {
  const std::optional<json::Value>& setting = collection.settings.title_default;
  if (!setting || setting->is_null()) return {};
  if (setting->is_string()) return setting->as_string();
  const json::Value* expression = setting->find("expr");
  if (setting->is_object() && expression != nullptr && expression->is_string()) {
    // The expression is evaluated at the entry's start date, not at the time of the write: an
    // entry dated next Monday gets a title made for that day.
    const pure::TimeContext context{date_start, system_time_zone(write)};
    pure::DefaultExprResult result = pure::check_default_expr(expression->as_string(), pure::DefaultTarget::Text,
                                                              pure::PropertyKind::Text, context);
    if (!result) {
      note_default_not_used(write, index, entry_id, fmt::format("Title: {}", result.error()), kTitleFix);
      return {};
    }
    // An expression may succeed with no value or with one that is not text; both end in an empty
    // title without a note.
    if (*result) {
      if (const auto* text = std::get_if<pure::DefaultText>(&**result)) return text->text;
    }
    return {};
  }
  // Reached by numbers, lists and objects without a text "expr": a setting of 42 is noted as "got
  // 42".
  note_default_not_used(write, index, entry_id,
                        fmt::format("Title: a title must be text, got {}", json::to_text(*setting)), kTitleFix);
  return {};
}

// The preset is what make_default_children passes for a sub-entry; a null preset means a create
// with no such parent default behind it.
Result<void> create_entry(OpenWrite& write, uint32_t index, const CreateEntry& payload, const pure::Preset* preset) {
  Connection& conn = write.conn();
  const Actor& actor = write.actor();
  const bool importer = actor.kind == ActorKind::Import;

  if ((payload.created_at || payload.updated_at || payload.deleted_at) && !importer) {
    return fail(times_on_create_refusal());
  }

  auto existing = read_entry_row(conn, payload.id);
  if (!existing) return fail(std::move(existing.error()));
  // From here on a stored row can only mean an importer. The row read is kept, because created_at
  // and the put over it need it later.
  if (*existing && !importer) return fail(already_exists_refusal("entry", payload.id));

  // Read once per batch: a batch of creates in one collection asks for it once.
  auto held = held_collection(write, payload.collection_id);
  if (!held) return fail(std::move(held.error()));
  const std::shared_ptr<const CollectionRow> collection = std::move(*held);
  // The held pointer can be null, so this check has to stay ahead of every use of *collection
  // below.
  if (auto r = check_live_collection(collection.get(), actor, payload.collection_id); !r) return r;

  if (payload.ai) {
    if (auto r = check_protected_setting_write(write, "The AI choice"); !r) return r;
  }
  // Only true needs the check; hidden sent as false passes just like hidden not sent.
  if (payload.hidden.value_or(false)) {
    if (auto r = check_protected_setting_write(write, "Hidden"); !r) return r;
  }
  if (payload.banner) {
    if (auto r = check_banner_version(payload.banner->version); !r) return r;
  }

  // Settled before the title, since a title expression is evaluated at this date.
  auto date = new_entry_date(write, payload.date);
  if (!date) return fail(std::move(date.error()));

  if (payload.parent_id) {
    if (auto r = check_parent_not_inside(conn, payload.id, *payload.parent_id); !r) return r;
    // A folder or import actor may place an entry under a parent in the Trash; other actors are
    // refused.
    if (actor.kind != ActorKind::Folder && !importer) {
      auto parent = read_entry_row(conn, *payload.parent_id);
      if (!parent) return fail(std::move(parent.error()));
      if (*parent && (*parent)->deleted_at) {
        return fail(EngineError::make(
            ErrorCode::InTrash,
            fmt::format("Entry {} is in the Trash, so a new entry cannot go inside it.", *payload.parent_id),
            "Restore it first (restoreEntry), or create the entry somewhere else."));
      }
    }
    // A parent that does not exist passes here; after the batch the entry goes to the top level.
    write.writer.orphan_candidates.insert(payload.id);
  }

  const bool is_new = !*existing;
  std::string title;
  // For a new entry a blank title counts as none, so "  " gives way to the collection's default.
  // An importer gets no default and keeps what it sent, spaces included.
  if (payload.title && !is_blank(*payload.title)) {
    title = *payload.title;
  } else if (is_new && !importer) {
    title = default_title(write, index, payload.id, *collection, date->start);
  } else {
    title = payload.title.value_or(std::string());
  }

  EntryRow row;
  row.id = payload.id;
  row.collection_id = collection->id;
  row.parent_id = payload.parent_id;
  row.title = std::move(title);
  row.icon = payload.icon;
  row.date_start = date->start;
  row.date_end = date->end;
  row.date_tz = date->tz;
  row.all_day = date->all_day;
  row.banner = payload.banner;
  row.ai = payload.ai;
  row.hidden = payload.hidden.value_or(false);
  row.order_key = payload.order_key;
  row.hlc = write.writer.hlc;
  // A sent time wins, then the stored created_at, then the write's time. updated_at falls back to
  // a sent created_at first: an import that sends only created_at 1000 gets 1000 for both, and one
  // that sends neither over a stored entry keeps created_at and moves updated_at to the write's
  // time.
  row.created_at = payload.created_at ? *payload.created_at : *existing ? (*existing)->created_at : write.writer.at;
  row.updated_at = payload.updated_at ? *payload.updated_at : payload.created_at.value_or(write.writer.at);
  row.deleted_at = payload.deleted_at;

  // The check takes the finished row, so it must come after the fields are filled and before the
  // row is moved into the put.
  if (auto r = check_entry_access(actor, row, *collection); !r) return r;
  // A sub-entry may live in another collection than its parent; skipping it here keeps the
  // writer's collection_id on the parent's.
  if (preset == nullptr) write.writer.collection_id = collection->id;
  // The stored row was read above (over both files) and nothing has written it or the
  // collection since: a new row's file follows from the collection held.
  auto put = is_new ? apply_new_entry_put(write.writer, std::move(row), *collection)
                    : apply_entry_put_over(write.writer, std::move(row), std::move(*existing));
  if (!put) return put;

  if (importer || !is_new) return {};

  auto properties = held_live_properties(write, collection->id);
  if (!properties) return fail(std::move(properties.error()));
  if (auto r = write_default_values(write, index, payload.id, **properties, preset, *date); !r) return r;
  // Added before the sub-entries are made, so a parent stands ahead of its children in this list.
  write.created_entries.push_back(payload.id);

  // Only a top-level entry gets default sub-entries. The ones made below carry both a parent and
  // the skip flag, so a collection whose default names itself stops after one level.
  if (!payload.parent_id && !payload.skip_default_children.value_or(false)) {
    return make_default_children(write, index, payload.id, **properties, *date);
  }
  return {};
}

// Makes one sub-entry for each usable element in the defaults of the Children properties. An
// element without a collection id, or whose collection is gone or in the Trash, is passed over
// silently; one in a collection closed to the actor leaves a problem on the write.
Result<void> make_default_children(OpenWrite& write, uint32_t index, std::string_view entry_id,
                                   const std::vector<PropertyRow>& properties, const EntryDate& date) {
  const pure::TimeContext context{date.start, zone_or_system(write, date.tz)};
  // Taken from the parent's id and not from the clock, or the derived ids below would differ
  // between devices.
  const int64_t id_time = v7_id_time_ms(entry_id);
  // Runs on across all Children properties and skips elements passed over: two usable elements in
  // one property and one in the next get 0, 1 and 2. Starting again for each property would derive
  // the same id twice.
  uint32_t n = 0;
  for (const PropertyRow& property : properties) {
    if (property.kind != PropertyKind::Children || !property.config.default_value) continue;
    const json::Value* children = property.config.default_value->find("children");
    if (children == nullptr || !children->is_array()) continue;
    for (const json::Value& element : children->as_array()) {
      const json::Value* target = element.find("collectionId");
      if (target == nullptr || !target->is_string() || target->as_string().empty()) continue;
      auto collection = held_collection(write, target->as_string());
      if (!collection) return fail(std::move(collection.error()));
      if (!*collection || (*collection)->deleted_at) continue;
      if (!may_read_collection(write.actor(), **collection)) {
        write.problems.push_back(WriteProblem{
            "defaultChildSkipped",
            fmt::format("A default sub-entry in a collection closed to {} was not made.",
                        actor_kind_name(write.actor().kind)),
            "The person can add it in the app.", std::string(entry_id), index});
        continue;
      }

      const pure::Preset preset = preset_of(element);
      // The title and icon only; the sub-entry's own create reports the preset's problems.
      const pure::PresetValues first = pure::resolve_preset({}, &preset, {}, context);

      CreateEntry child;
      // The same parent and place give the same id on every device.
      child.id = derived_row_id_text(fmt::format("{}/default/{}", entry_id, n), id_time);
      child.collection_id = target->as_string();
      child.parent_id = std::string(entry_id);
      // A blank preset title is left unset, so create_entry can fall back to the default title of
      // the sub-entry's own collection.
      if (first.title && !is_blank(*first.title)) child.title = first.title;
      child.icon = first.icon;
      child.date = date;
      // Zero padding makes text order match number order: "000002" sorts before "000010", while
      // "2" would sort after "10".
      child.order_key = fmt::format("{:06}", n);
      child.skip_default_children = true;
      ++n;
      // The parent's index is passed on, because a sub-entry is not a command of its own and its
      // notes belong to the command that caused it.
      if (auto made = create_entry(write, index, child, &preset); !made) {
        EngineError error = std::move(made.error());
        // Only the message gets the prefix; the code and the fix of the inner error reach the
        // caller unchanged.
        error.message = fmt::format("A default sub-entry of this collection could not be made. {}", error.message);
        return fail(std::move(error));
      }
    }
  }
  return {};
}

}  // namespace tw::core
