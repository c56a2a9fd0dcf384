// What an entry holds in one property, changed inside the open write: the property read every
// value change begins with, the value row built from a checked value, adding one member (a tag,
// a related entry or a file) with its rules, and moving an entry's updated_at when its content
// changed. setValue, addMember and removeMember are made of these; entry creation uses them for
// default values and members, and the automations add members through add_member.
//
// Each runs on the write connection inside the open transaction, applies its rows one at a time
// through apply_row_changes and gives nothing (or its result) or the EngineError that ends the
// command. Storage errors pass through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct OpenWrite;
struct AddMember;

// The property `property_id` for a change of an entry of `collection`: notFound when there is
// no such property; invalid when it belongs to another collection; inTrash when it is in the
// Trash, unless the caller is the importer.
Result<PropertyRow> read_live_property(Connection& conn, const Actor& caller, std::string_view property_id,
                                       const CollectionRow& collection);

// The live entry and the live property of a change to one of the entry's values; the command's
// line names the entry's collection.
struct ValueTarget {
  EntryWithCollection live;
  PropertyRow property;
};
Result<ValueTarget> read_value_target(OpenWrite& write, std::string_view entry_id, std::string_view property_id);

// Moves the entry's updated_at to the write's time, at most once per write; nothing for the
// importer. The row is read again first (the one handed in serves when it is gone).
Result<void> touch_entry(OpenWrite& write, const EntryRow& entry);

// The whole addMember operation: the entry and property, the member kind, the member itself
// (a tag the property does not offer yet is offered first), a single-member property losing
// its other members, the place, the member row, and the entry touched.
Result<void> add_member(OpenWrite& write, const AddMember& payload);

// add_member for each id in order, with the property's member kind and no order key; the first
// error ends it.
Result<void> add_members(OpenWrite& write, std::string_view entry_id, const PropertyRow& property,
                         const std::vector<std::string>& member_ids);

}  // namespace tw::core
