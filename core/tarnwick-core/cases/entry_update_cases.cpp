// The cases that change an existing entry's own fields (updateEntry) and its documents
// (editDocument, in document_edit_cases.cpp).
//
// updateEntry changes the title, icon, date, banner, AI choice, Hidden flag and order key of one
// entry and nothing else: values, members and documents have their own operations, the parent
// and the collection change by moving. Every check runs before the one row change is applied,
// so a refused field leaves the whole command unwritten.
#include <utility>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/collection_cases_checks.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/document_edit_cases.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

Result<void> update_entry(OpenWrite& write, const UpdateEntry& p) {
  auto live = read_live_entry(write.conn(), write.actor(), p.id);
  if (!live) return fail(std::move(live.error()));
  EntryRow row = std::move(live->entry);
  write.writer.collection_id = row.collection_id;

  // Only a change of the choice is guarded: resending the stored value (null over NULL too) is
  // no change, so an AI may send the fields it read back unchanged.
  if (!p.ai.is_absent()) {
    std::optional<AiAccess> wanted = p.ai.applied_to(row.ai);
    if (wanted != row.ai) {
      if (auto r = check_protected_setting_write(write, "The AI choice"); !r) return r;
      row.ai = wanted;
    }
  }
  if (p.hidden && *p.hidden != row.hidden) {
    if (auto r = check_protected_setting_write(write, "Hidden"); !r) return r;
    row.hidden = *p.hidden;
  }
  if (p.title) row.title = *p.title;
  row.icon = p.icon.applied_to(std::move(row.icon));
  if (p.date) {
    auto checked = check_entry_date(*p.date);
    if (!checked)
      return fail(EngineError::make(ErrorCode::Invalid, std::move(checked.error()),
                                    "Send date.end ≥ date.start and an IANA zone in date.tz."));
    row.date_start = checked->start;
    row.date_end = checked->end;
    row.date_tz = std::move(checked->tz);
    row.all_day = checked->all_day;
  }
  if (p.banner.is_set()) {
    if (auto r = check_banner_version(p.banner.value().version); !r) return r;
  }
  row.banner = p.banner.applied_to(std::move(row.banner));
  row.order_key = p.order_key.applied_to(std::move(row.order_key));
  row.updated_at = write.writer.at;
  // An update that changes no field still moves the entry's time.
  return apply_row_change_with_new_time(write.writer, put_entry_change(std::move(row)));
}

template <class Payload>
const Payload& payload_of(const Command& command) {
  return std::get<Payload>(static_cast<const Command::Base&>(command));
}

}  // namespace

void add_entry_update_cases(CommandCases& cases) {
  cases.cases[command_op_index("updateEntry")] = [](OpenWrite& write, uint32_t, const Command& command) {
    return update_entry(write, payload_of<UpdateEntry>(command));
  };
  cases.cases[command_op_index("editDocument")] = [](OpenWrite& write, uint32_t, const Command& command) {
    return edit_document(write, payload_of<EditDocument>(command));
  };
}

}  // namespace tw::core
