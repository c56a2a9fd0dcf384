// The two waits that end with the person's answer (keep or delete): the mass-delete pause of
// another device's held lines (main.sync_pause, written by the line gate), and the heal pause of a
// catch-up from the cloud copy that would delete many entries here (main.sync_heal_pause, at most
// one row). This holds the heal pause's record and storage, the list of every waiting pause that
// the status and the pull report show, and the one way an answer reaches a pause, whether the
// person gave it here or another device's line carried it.
//
// Everything runs on the connection of the caller's transaction (the writer's for what writes);
// a folder whose schema predates the heal pause table behaves as one without a heal pause. SQL
// failures are storage errors and leave the rolling back to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/whole_entries.h"
#include "core/tarnwick-core/sync/state.h"

namespace tw::core {
class LineKeys;
}

namespace tw::core::sync {

// One heal pause: a catch-up from the cloud copy made by `device` that waits for the answer.
struct HealPause {
  std::string device;   // the device that made the cloud copy
  uint64_t from_n = 0;  // that device's first line the heal takes in
  uint64_t to_n = 0;    // at least from_n: the copy's last line of that device
  std::map<std::string, uint64_t, std::less<>> detail;  // collection id -> entries the heal would delete there
  uint64_t seq = 0;                        // the box sequence number of the copy
  std::string hash;                        // the copy's hash
  std::set<std::string, std::less<>> counted;        // ids of the live entries here the heal would delete
  std::optional<AnswerChoice> answer;      // none until the person answers
  bool operator==(const HealPause&) const = default;
};

// Whether main.sync_heal_pause exists (a folder made before it has none).
Result<bool> heal_pause_table_exists(Connection& conn);

// The stored heal pause; none without the table or a row. Lenient: a detail that is not a JSON
// object of unsigned counts reads as empty, a counted that is not a JSON array of texts as empty,
// an answer other than exactly "keep" or "delete" as not answered.
Result<std::optional<HealPause>> heal_pause_get(Connection& conn);

// Replaces whatever heal pause is stored (of any device) with `pause`, always unanswered: the
// record's own answer is not stored.
Result<void> heal_pause_put(Connection& conn, const HealPause& pause);

// The column texts heal_pause_put stores: the detail as a JSON object of counts, the counted
// ids as a JSON array in ascending order.
std::string heal_pause_detail_json(const HealPause& pause);
std::string heal_pause_counted_json(const HealPause& pause);

// Removes the heal pause; nothing without the table.
Result<void> heal_pause_clear(Connection& conn);

// Every pause that waits for an answer: the mass-delete pauses by device, then the heal pause
// when one is stored and not answered, listed as {device, from_n, to_n, entries = the number of
// counted ids, detail as its JSON object}.
Result<std::vector<PauseRow>> list_waiting_pauses(Connection& conn);

// Hands an answer to the pause of `device`. `from_person` is true for the person's answer on
// this device, false for an answer op in another device's line. A mass-delete pause of the
// device is ended (and the heal pause left as it is); else an unanswered heal pause of the device
// takes the person's answer (another device's answer writes nothing there). Nothing waiting, or
// the heal pause answered already: notFound "No deletes from device {} are waiting." for the
// person, success without a change for another device.
//
// The person's keep answer to a mass-delete pause copies the whole entries the held lines would
// drop into `kept`, read from the held lines opened with `keys` (null: no key ring at hand, sealed
// lines add nothing); the pull writes them back after applying the lines.
Result<void> answer_sync_pause(PullApplyContext& context, LineKeys* keys, std::vector<WholeEntry>& kept,
                               std::string_view device, bool keep, bool from_person);
// The same for an answer that keeps no entries here: another device's answer op, or the person's
// answer where nothing is to be copied. The person's keep answer to a mass-delete pause through
// this form is refused (internal), since the entries it keeps would have nowhere to go.
Result<void> answer_sync_pause(PullApplyContext& context, std::string_view device, bool keep, bool from_person);

// Ends the mass-delete pause `pause` with the answer: the person's keep copies into `kept` the
// whole entries the held lines would drop that still exist here; both answers approve the
// device's lines up to the pause's end and mark its parked lines in the range, delete the pause
// and the device's 24-hour delete count; the person's answer is queued to travel to the other
// devices as one answer op.
Result<void> answer_mass_delete_pause(PullApplyContext& context, LineKeys* keys, std::vector<WholeEntry>& kept,
                                      const PauseRow& pause, bool keep, bool from_person);

}  // namespace tw::core::sync
