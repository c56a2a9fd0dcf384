// The cases of the operations that make an entry and change what it holds: createEntry,
// setValue (one value row per entry and property), addMember and removeMember (one member row
// per tag, related entry or file).
//
// Value changes begin with the entry and the property as a change of the entry sees them (the
// Trash rules and the privacy gate), name the entry's collection for the log line, and end by
// moving the entry's updated_at once per write.
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/entry_create.h"
#include "core/tarnwick-core/cases/kind_change_value_check.h"
#include "core/tarnwick-core/cases/value_cases_ops.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

Result<void> set_value(OpenWrite& write, const SetValue& payload) {
  auto target = read_value_target(write, payload.entry_id, payload.property_id);
  if (!target) return fail(std::move(target.error()));
  const EntryWithCollection& live = target->live;
  const PropertyRow& property = target->property;

  if (value_data_empty(payload.value)) {
    if (!holds_value_row(property.kind)) {
      // The check refuses every value for these kinds, with the kind's own texts.
      auto refused = check_converted_value(property, payload.value);
      if (!refused) return fail(std::move(refused.error()));
    } else {
      ValueRow key_of;
      key_of.entry_id = payload.entry_id;
      key_of.property_id = payload.property_id;
      RowChange gone = TableChange<ValueRow>{RowOp::Delete, value_row_key(key_of), std::nullopt};
      if (auto r = apply_row_changes(write.writer, std::move(gone)); !r) return r;
    }
  } else {
    auto checked = check_converted_value(property, payload.value);
    if (!checked) return fail(std::move(checked.error()));
    // The row replaces the stored one whole: parts not sent become NULL.
    ValueRow row = value_row_from(payload.entry_id, payload.property_id, std::move(*checked), write.writer.hlc);
    if (auto r = apply_row_changes(write.writer, put_value_change(std::move(row))); !r) return r;
  }
  return touch_entry(write, live.entry);
}

// Neither the property's kind nor the member's existence matters: removing a member that is not
// there changes nothing but the entry's updated_at.
Result<void> remove_member(OpenWrite& write, const RemoveMember& payload) {
  auto target = read_value_target(write, payload.entry_id, payload.property_id);
  if (!target) return fail(std::move(target.error()));
  const EntryWithCollection& live = target->live;
  ValueMemberRow key_of{payload.entry_id, payload.property_id, payload.kind, payload.member_id, {}, {}};
  RowChange gone = TableChange<ValueMemberRow>{RowOp::Delete, value_member_key(key_of), std::nullopt};
  if (auto r = apply_row_changes(write.writer, std::move(gone)); !r) return r;
  return touch_entry(write, live.entry);
}

template <class Payload>
const Payload& value_payload_of(const Command& command) {
  return std::get<Payload>(static_cast<const Command::Base&>(command));
}

}  // namespace

void add_value_cases(CommandCases& cases) {
  cases.cases[command_op_index("createEntry")] = [](OpenWrite& write, uint32_t index, const Command& command) {
    return create_entry(write, index, value_payload_of<CreateEntry>(command), nullptr);
  };
  cases.cases[command_op_index("setValue")] = [](OpenWrite& write, uint32_t, const Command& command) {
    return set_value(write, value_payload_of<SetValue>(command));
  };
  cases.cases[command_op_index("addMember")] = [](OpenWrite& write, uint32_t, const Command& command) {
    return add_member(write, value_payload_of<AddMember>(command));
  };
  cases.cases[command_op_index("removeMember")] = [](OpenWrite& write, uint32_t, const Command& command) {
    return remove_member(write, value_payload_of<RemoveMember>(command));
  };
}

}  // namespace tw::core
