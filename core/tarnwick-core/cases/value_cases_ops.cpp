/*
 * Checks and applies a change to what one entry holds in one property, on the connection of an
 * open write. A value change starts at read_value_target, which reads the entry, then the property
 * against the entry's collection, and notes that collection on the writer. add_member goes on to
 * check the member, clear the others where one is allowed, choose the place, put the row and end
 * in touch_entry. Rows are applied as the steps run, and an error returns at once without taking
 * them back, so the caller must roll the write back.
 */
#include "core/tarnwick-core/cases/value_cases_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/kind_change_value_check.h"
#include "core/tarnwick-core/commands/property_commands.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

using schema::ActorKind;

EngineError invalid_value_op(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Invalid, std::move(message), std::move(fix));
}

// Gives the rows in order_key order. The select list comes from kValueMemberColumns because
// map_value_member_row reads the columns it names, so the two must change together.
Result<std::vector<ValueMemberRow>> read_current_members(Connection& conn, std::string_view entry_id,
                                                         std::string_view property_id) {
  // Built on the first call and kept: the ids are bound as ?1 and ?2, so the text is the same for
  // every property and the cached statement fits all calls.
  static const std::string sql = fmt::format(
      "SELECT {} FROM value_member WHERE entry_id = ?1 AND property_id = ?2 ORDER BY order_key", kValueMemberColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {entry_id, property_id}, map_value_member_row));
}

// The tag as a member: it must exist and, unless the importer adds it, be out of the Trash; a
// property that does not offer it yet offers it after its last offered tag.
Result<void> check_tag_member(OpenWrite& write, const PropertyRow& property, std::string_view tag_id) {
  Connection& conn = write.conn();
  // Two levels of failure: an error in the Result is a failed read, while a good Result holding
  // nothing means there is no such tag.
  auto tag = read_tag_row(conn, tag_id);
  if (!tag) return fail(std::move(tag.error()));
  if (!*tag) return fail(EngineError::not_found("tag", tag_id));
  if ((*tag)->deleted_at && write.actor().kind != ActorKind::Import) {
    return fail(EngineError::make(ErrorCode::InTrash, fmt::format("Tag \"{}\" is in the Trash.", (*tag)->name),
                                  "Restore the tag first."));
  }
  auto offered = read_property_tag_row(conn, property.id, tag_id);
  if (!offered) return fail(std::move(offered.error()));
  // A tag already offered keeps its row and its place in the property's list.
  if (*offered) return {};
  // With no offered tags max gives NULL, and order_key_after starts the list: "a0" for the first
  // tag, "a6" after a last key of "a5".
  auto last = query_max_order_key(conn, "SELECT max(order_key) FROM property_tag WHERE property_id = ?1", property.id);
  if (!last) return fail(std::move(last.error()));
  // Applied before the member row. If a later step of add_member fails, this offer is still in the
  // open write until the caller rolls it back.
  PropertyTagRow row{property.id, std::string(tag_id), order_key_after(*last), write.writer.hlc};
  return apply_row_changes(write.writer, put_property_tag_change(std::move(row)));
}

// The related entry: it must exist (the Trash is no bar), lie in one of the relation's target
// collections when it names any, and be one the caller may reach.
Result<void> check_relation_member(OpenWrite& write, const PropertyRow& property, std::string_view target_id) {
  Connection& conn = write.conn();
  // Reads the row by id alone instead of through read_live_entry, which is why a related entry in
  // the Trash passes.
  auto target = read_entry_row(conn, target_id);
  if (!target) return fail(std::move(target.error()));
  if (!*target) return fail(EngineError::not_found("entry", target_id));
  const auto& targets = property.config.targets;
  // An empty target list means any collection will do. With targets {"c1"}, an entry of c2 is
  // refused here.
  if (!targets.empty() && std::find(targets.begin(), targets.end(), (*target)->collection_id) == targets.end()) {
    return fail(
        invalid_value_op(fmt::format("Relation \"{}\" may point only to entries of its target collections.", property.name),
                "Pick an entry from one of the property's targets, or add that collection to its targets."));
  }
  // The access check judges the entry together with its collection, so the collection's row is
  // needed even when the relation names no targets.
  auto collection = read_collection_row(conn, (*target)->collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return fail(EngineError::not_found("collection", (*target)->collection_id));
  return check_entry_access(write.actor(), **target, **collection);
}

}  // namespace

// The checks run in the order missing, other collection, Trash, so a trashed property of another
// collection is answered as invalid and not as inTrash.
Result<PropertyRow> read_live_property(Connection& conn, const Actor& caller, std::string_view property_id,
                                       const CollectionRow& collection) {
  auto read = read_property_row(conn, property_id);
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(EngineError::not_found("property", property_id));
  PropertyRow& property = **read;
  if (property.collection_id != collection.id) {
    return fail(
        invalid_value_op(fmt::format("Property \"{}\" ({}) belongs to another collection, not \"{}\".", property.name,
                            property.id, collection.name),
                fmt::format("Use a property of \"{}\" (list them with the collections query).", collection.name)));
  }
  if (property.deleted_at && caller.kind != ActorKind::Import) {
    return fail(EngineError::make(ErrorCode::InTrash,
                                  fmt::format("Property \"{}\" ({}) is in the Trash.", property.name, property.id),
                                  "Restore it first (restoreProperty)."));
  }
  // property is a reference into the local read, so the explicit move is what spares a copy of the
  // row.
  return std::move(property);
}

// The importer leaves before any read, so imported entries keep the updated_at they came with.
Result<void> touch_entry(OpenWrite& write, const EntryRow& entry) {
  if (write.actor().kind == ActorKind::Import) return {};
  // The put is built from the row as it stands now, because the caller read its copy before the
  // other steps; putting that copy back could undo a change made to the entry since.
  auto now = read_entry_row(write.conn(), entry.id);
  if (!now) return fail(std::move(now.error()));
  EntryRow row = *now ? std::move(**now) : entry;
  // Once per write: however many values of the entry a batch changes, its row is written once.
  if (row.updated_at == write.writer.at) return {};
  row.updated_at = write.writer.at;
  return apply_row_change_with_new_time(write.writer, put_entry_change(std::move(row)));
}

// The entry comes first because the property is checked against the entry's collection.
Result<ValueTarget> read_value_target(OpenWrite& write, std::string_view entry_id, std::string_view property_id) {
  Connection& conn = write.conn();
  auto live = read_live_entry(conn, write.actor(), entry_id);
  if (!live) return fail(std::move(live.error()));
  auto property = read_live_property(conn, write.actor(), property_id, live->collection);
  if (!property) return fail(std::move(property.error()));
  // Set once both reads have passed, so a refused target leaves the writer's collection as it was.
  write.writer.collection_id = live->entry.collection_id;
  return ValueTarget{std::move(*live), std::move(*property)};
}

// The checks on the entry, property, kind and member all come before the first member row is
// deleted or put.
Result<void> add_member(OpenWrite& write, const AddMember& payload) {
  Connection& conn = write.conn();
  auto target = read_value_target(write, payload.entry_id, payload.property_id);
  if (!target) return fail(std::move(target.error()));
  const EntryWithCollection& live = target->live;
  const PropertyRow& property = target->property;

  // member_kind_of gives an empty optional for kinds without members, and that differs from every
  // MemberKind, so a text property is refused here too.
  if (member_kind_of(property.kind) != payload.kind) {
    return fail(invalid_value_op(fmt::format("Property \"{}\" is a {} property; it cannot hold a {} member.", property.name,
                                    wire_name(property.kind), wire_name(payload.kind)),
                        std::string(kind_value_fix(property.kind))));
  }
  switch (payload.kind) {
    case MemberKind::Tag:
      if (auto r = check_tag_member(write, property, payload.member_id); !r) return r;
      break;
    case MemberKind::File: {
      // A file in the Trash is still a file the entry may hold.
      auto file = read_attachment_row(conn, payload.member_id);
      if (!file) return fail(std::move(file.error()));
      if (!*file) return fail(EngineError::not_found("attachment", payload.member_id));
      break;
    }
    case MemberKind::Relation:
      if (auto r = check_relation_member(write, property, payload.member_id); !r) return r;
      break;
  }

  auto current = read_current_members(conn, payload.entry_id, payload.property_id);
  if (!current) return fail(std::move(current.error()));
  // Adding t2 to a single-member property that holds t1 deletes t1. The member being added is
  // skipped, so its own row and place survive.
  if (!property.config.multiple) {
    for (const ValueMemberRow& other : *current) {
      if (other.member_id == payload.member_id) continue;
      RowChange gone = TableChange<ValueMemberRow>{RowOp::Delete, value_member_key(other), std::nullopt};
      if (auto r = apply_row_changes(write.writer, std::move(gone)); !r) return r;
    }
  }

  std::string order_key;
  // A key that was sent is used as it is, even for a member already held, which is how a member is
  // moved.
  if (payload.order_key) {
    order_key = *payload.order_key;
  } else {
    // Both pointers refer into current, which is still the list from before the deletes. A member
    // just replaced therefore counts for the greatest key: t2 replacing t1 at "a0" gets "a1".
    const ValueMemberRow* same = nullptr;
    const std::string* greatest = nullptr;
    for (const ValueMemberRow& row : *current) {
      if (same == nullptr && row.member_id == payload.member_id) same = &row;
      if (greatest == nullptr || row.order_key > *greatest) greatest = &row.order_key;
    }
    // Re-adding a member keeps its place.
    if (same != nullptr) {
      order_key = same->order_key;
    } else {
      order_key = order_key_after(greatest ? std::optional<std::string_view>(*greatest) : std::nullopt);
    }
  }

  // The row of a member already held is replaced, not doubled, so re-adding it with a new key
  // changes its place.
  ValueMemberRow row{payload.entry_id,  payload.property_id,  payload.kind,
                     payload.member_id, std::move(order_key), write.writer.hlc};
  if (auto r = apply_row_changes(write.writer, put_value_member_change(std::move(row))); !r) return r;
  return touch_entry(write, live.entry);
}

// Does nothing for a property kind without members. On a single-member property each id replaces
// the one before, so the last one stays.
Result<void> add_members(OpenWrite& write, std::string_view entry_id, const PropertyRow& property,
                         const std::vector<std::string>& member_ids) {
  const std::optional<MemberKind> kind = member_kind_of(property.kind);
  if (!kind) return {};
  for (const std::string& id : member_ids) {
    // add_member reads the property again by id, so from the row passed in just the id and the
    // kind matter.
    AddMember payload{std::string(entry_id), property.id, *kind, id, std::nullopt};
    if (auto r = add_member(write, payload); !r) return r;
  }
  return {};
}

}  // namespace tw::core
