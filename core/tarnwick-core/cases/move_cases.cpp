// The cases of moveToCollection and duplicateEntry.
//
// moveToCollection changes only an entry's collection; what the entry holds follows it to the
// target's properties (by the command's map, else by kind and name), converted to the target's
// kind, and whatever finds no place is removed in the same write and reported, so that undoing
// the group brings it back. duplicateEntry copies an entry beside itself with its live
// sub-entries and everything they hold; the copies' documents start a new history from their
// text.
//
// Both write only through apply_row_changes and write_document_row, one change at a time.
#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/kind_change_convert.h"
#include "core/tarnwick-core/cases/kind_change_value_check.h"
#include "core/tarnwick-core/cases/move_cases_rows.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/document_rows.h"

namespace tw::core {
namespace {

using schema::ActorKind;

constexpr std::string_view kUndoFix = "Undo the change (undo with its group) to bring the value back.";

// The value carried to `target`, or none when it is left behind: converted from the source
// property's kind (the target's own when the source collection no longer has the property) and
// passed through the target's value check; a refusal or an empty result leaves it behind.
std::optional<ValueData> carried_value(const ValueRow& row, const PropertyRow& target,
                                       const PropertiesById& source_properties) {
  auto source = source_properties.find(row.property_id);
  const PropertyKind from = source != source_properties.end() ? source->second.kind : target.kind;
  std::optional<ValueData> converted = convert_value(from, target.kind, value_row_to_data(row));
  if (!converted) return std::nullopt;
  auto checked = check_converted_value(target, std::move(*converted));
  if (!checked || value_data_empty(*checked)) return std::nullopt;
  return std::move(*checked);
}

// Makes the tag one of the target property's options (after its last one) when it is not yet.
Result<void> offer_tag(Writer& w, std::string_view property_id, std::string_view tag_id) {
  Connection& conn = w.connection();
  auto offered = read_property_tag_row(conn, property_id, tag_id);
  if (!offered) return fail(std::move(offered.error()));
  if (*offered) return {};
  auto last = query_max_order_key(conn, "SELECT max(order_key) FROM property_tag WHERE property_id = ?1", property_id);
  if (!last) return fail(std::move(last.error()));
  PropertyTagRow option;
  option.property_id = std::string(property_id);
  option.tag_id = std::string(tag_id);
  option.order_key = order_key_after(*last ? std::optional<std::string_view>(**last) : std::nullopt);
  option.hlc = w.hlc;
  return apply_row_changes(w, put_property_tag_change(std::move(option)));
}

// Moves one entry that is not in the target yet and carries what it holds; gives how many
// values, members and documents were left behind.
Result<size_t> move_one_entry(Writer& w, EntryRow entry, const CollectionRow& target,
                              const std::vector<PropertyRow>& target_live, const PropertyMap& property_map) {
  Connection& conn = w.connection();
  auto source_properties = read_properties_by_id(conn, entry.collection_id);
  if (!source_properties) return fail(std::move(source_properties.error()));
  auto held = read_entry_value_rows(conn, entry.id);
  if (!held) return fail(std::move(held.error()));

  const std::string entry_id = entry.id;
  entry.collection_id = target.id;
  entry.updated_at = w.at;
  if (auto r = apply_row_changes(w, put_entry_change(std::move(entry))); !r) return fail(std::move(r.error()));

  size_t left_behind = 0;
  // A target property takes one value and one document: a second one carried to the same
  // property (two source properties mapped onto it, or matching it by name) would overwrite the
  // first without a word, so it is left behind and counted instead.
  std::set<std::string, std::less<>> filled;

  for (const ValueRow& row : held->values) {
    if (auto r = apply_row_changes(w, delete_value_change(row)); !r) return fail(std::move(r.error()));
    const PropertyRow* to = target_property_for(property_map, target_live, *source_properties, row.property_id);
    std::optional<ValueData> value;
    if (to && holds_value_row(to->kind) && !filled.contains(to->id))
      value = carried_value(row, *to, *source_properties);
    if (!value) {
      ++left_behind;
      continue;
    }
    filled.insert(to->id);
    if (auto r = apply_row_changes(w, put_value_change(value_row_from(entry_id, to->id, std::move(*value), w.hlc)));
        !r) {
      return fail(std::move(r.error()));
    }
  }

  for (const ValueMemberRow& row : held->members) {
    if (auto r = apply_row_changes(w, delete_value_member_change(row)); !r) return fail(std::move(r.error()));
    const PropertyRow* to = target_property_for(property_map, target_live, *source_properties, row.property_id);
    if (!to || member_kind_of(to->kind) != row.kind) {
      ++left_behind;
      continue;
    }
    if (row.kind == MemberKind::Tag) {
      if (auto r = offer_tag(w, to->id, row.member_id); !r) return fail(std::move(r.error()));
    }
    ValueMemberRow moved = row;
    moved.property_id = to->id;
    if (auto r = apply_row_changes(w, put_value_member_change(std::move(moved))); !r) return fail(std::move(r.error()));
  }

  std::set<std::string, std::less<>> filled_documents;
  for (const DocumentRow& row : held->documents) {
    auto state = read_document_crdt(conn, row.entry_id, row.property_id);
    if (!state) return fail(std::move(state.error()));
    // The state travels with the text. A state the gateway cannot open is refused before the row
    // goes: undo could not bring it back.
    auto moved_state = document_state_for_markdown(*state, w.crdt_peer, row.markdown);
    if (!moved_state) return fail(std::move(moved_state.error()));
    if (auto r = apply_row_changes(w, delete_document_change(row)); !r) return fail(std::move(r.error()));
    const PropertyRow* to = target_property_for(property_map, target_live, *source_properties, row.property_id);
    if (!to || !holds_document(to->kind) || filled_documents.contains(to->id)) {
      ++left_behind;
      continue;
    }
    filled_documents.insert(to->id);
    DocumentRow moved = row;
    moved.property_id = to->id;
    if (auto r = write_document_row(w, std::move(moved), std::move(*moved_state)); !r)
      return fail(std::move(r.error()));
  }
  return left_behind;
}

Result<void> move_to_collection(OpenWrite& write, uint32_t /*index*/, const Command& command) {
  const auto& cmd = std::get<MoveToCollection>(command);
  Writer& w = write.writer;
  Connection& conn = write.conn();
  const Actor& actor = write.actor();

  auto target = require_live_collection(conn, actor, cmd.collection_id);
  if (!target) return fail(std::move(target.error()));
  if (auto r = check_collection_access(actor, *target); !r) return r;
  w.collection_id = target->id;
  auto target_live = read_live_properties(conn, target->id);
  if (!target_live) return fail(std::move(target_live.error()));

  for (const std::string& id : cmd.ids) {
    auto found = read_live_entry(conn, actor, id);
    if (!found) return fail(std::move(found.error()));
    if (found->entry.collection_id == target->id) continue;
    if (actor.kind != ActorKind::User && actor.kind != ActorKind::Import) {
      auto change = place_change_for_move(conn, found->entry.id, target->id);
      if (!change) return fail(std::move(change.error()));
      if (*change) {
        return fail(EngineError::make(
            ErrorCode::Refused,
            fmt::format(
                "Moving \"{}\" to {} would change where it lives ({} to {}); only the person makes that change.",
                found->entry.title, target->name, (*change)->current, (*change)->next),
            "Move it in the app, or leave it where it is."));
      }
    }
    auto left_behind = move_one_entry(w, std::move(found->entry), *target, *target_live, cmd.property_map);
    if (!left_behind) return fail(std::move(left_behind.error()));
    if (*left_behind > 0) {
      write.note_problem("valueLeftBehind",
                         fmt::format("{} value(s) of entry {} had no matching property in \"{}\" and were left behind.",
                                     *left_behind, id, target->name),
                         std::string(kUndoFix), id);
    }
  }
  return {};
}

// The top copy's title: "{title} (1)", unless the title is blank.
std::string copy_title(const std::string& title) {
  if (schema::trim_unicode_space(title).empty()) return title;
  return fmt::format("{} (1)", title);
}

// The copy of a document: the source's text with a history of its own. A source whose stored
// state this build cannot open is not copied: the copy would drop the history the source has.
Result<void> copy_document(Writer& w, const DocumentRow& source, const std::string& copy_id) {
  auto source_state = read_document_crdt(w.connection(), source.entry_id, source.property_id);
  if (!source_state) return fail(std::move(source_state.error()));
  if (*source_state && !(*source_state)->empty()) {
    // The gateway's refusal of that state; the copy itself still starts from no state.
    if (auto refused = document_state_for_markdown(*source_state, w.crdt_peer, source.markdown); !refused)
      return fail(std::move(refused.error()));
  }
  auto state = document_state_for_markdown(std::nullopt, w.crdt_peer, source.markdown);
  if (!state) return fail(std::move(state.error()));
  DocumentRow row = source;
  row.entry_id = copy_id;
  row.hlc = w.hlc;
  row.updated_at = w.at;
  return write_document_row(w, std::move(row), std::move(*state));
}

Result<void> duplicate_entry(OpenWrite& write, uint32_t /*index*/, const Command& command) {
  const auto& cmd = std::get<DuplicateEntry>(command);
  Writer& w = write.writer;
  Connection& conn = write.conn();
  const Actor& actor = write.actor();

  auto found = read_live_entry(conn, actor, cmd.id);
  if (!found) return fail(std::move(found.error()));
  w.collection_id = found->entry.collection_id;

  auto taken = read_entry_row(conn, cmd.new_id);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) {
    return fail(EngineError::make(
        ErrorCode::RuleBroken,
        fmt::format("Entry {} already exists, so it cannot be the copy's id.", json::shown_in_message(cmd.new_id)),
        "Send a new UUIDv7 as newId."));
  }

  auto subs = collect_sub_entries(conn, found->entry.id, [](const EntryRow& row) { return !row.deleted_at; });
  if (!subs) return fail(std::move(subs.error()));
  std::vector<EntryRow> sources;
  sources.reserve(subs->size() + 1);
  sources.push_back(found->entry);
  for (EntryRow& row : *subs) sources.push_back(std::move(row));
  if (auto r = check_readable_entries(conn, actor, sources, fmt::format("Duplicating entry {}", cmd.id)); !r) return r;

  // Source id to the id of its copy.
  std::map<std::string, std::string, std::less<>> copies{{found->entry.id, cmd.new_id}};
  auto mapped_id = [&](std::string_view source_id) -> std::optional<std::string> {
    auto at = copies.find(source_id);
    return at == copies.end() ? std::nullopt : std::optional<std::string>(at->second);
  };

  std::map<std::string, CollectionRow, std::less<>> collections{{found->collection.id, found->collection}};
  for (const EntryRow& source : sources) {
    const bool top = source.id == found->entry.id;
    std::string copy_id = mapped_id(source.id).value_or(std::string());
    if (copy_id.empty()) copy_id = new_row_id_text();
    copies.insert_or_assign(source.id, copy_id);

    EntryRow copy = source;
    copy.id = copy_id;
    if (top) {
      copy.title = copy_title(source.title);
    } else {
      copy.parent_id = source.parent_id ? mapped_id(*source.parent_id) : std::nullopt;
    }
    copy.hlc = w.hlc;
    copy.created_at = copy.updated_at = w.at;
    copy.deleted_at = std::nullopt;

    auto collection = collections.find(copy.collection_id);
    if (collection == collections.end()) {
      auto row = read_collection_row(conn, copy.collection_id);
      if (!row) return fail(std::move(row.error()));
      if (!*row) return fail(EngineError::not_found("collection", copy.collection_id));
      collection = collections.emplace(copy.collection_id, std::move(**row)).first;
    }
    if (auto r = check_entry_access(actor, copy, collection->second); !r) return r;
    if (copy.parent_id) w.orphan_candidates.insert(copy.id);
    if (auto r = apply_row_changes(w, put_entry_change(copy)); !r) return r;

    auto held = read_entry_value_rows(conn, source.id);
    if (!held) return fail(std::move(held.error()));
    for (ValueRow row : held->values) {
      row.entry_id = copy.id;
      row.hlc = w.hlc;
      if (auto r = apply_row_changes(w, put_value_change(std::move(row))); !r) return r;
    }
    for (ValueMemberRow row : held->members) {
      row.entry_id = copy.id;
      row.hlc = w.hlc;
      if (auto r = apply_row_changes(w, put_value_member_change(std::move(row))); !r) return r;
    }
    for (const DocumentRow& row : held->documents) {
      if (auto r = copy_document(w, row, copy.id); !r) return r;
    }
    if (top) write.created_entries.push_back(cmd.new_id);
  }
  return {};
}

}  // namespace

void add_move_cases(CommandCases& cases) {
  cases.cases[command_op_index("moveToCollection")] = move_to_collection;
  cases.cases[command_op_index("duplicateEntry")] = duplicate_entry;
}

}  // namespace tw::core
