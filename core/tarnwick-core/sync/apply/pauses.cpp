/*
 * Keeps the one heal pause row, joins it with the mass-delete pauses into a single waiting list,
 * and routes a keep or delete answer to the pause it belongs to. An answer looks in
 * main.sync_pause first; a match there is ended by raising the device's approval, marking its
 * parked lines and deleting the pause row. Failing that, the person's answer is recorded in the
 * heal pause row, which stays stored. No function here opens a transaction, so a failure between
 * two statements leaves the earlier writes for the caller to roll back.
 */
#include "core/tarnwick-core/sync/apply/pauses.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/json/codec.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/mass_delete.h"
#include "core/tarnwick-core/sync/extras.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

using CountMap = std::map<std::string, uint64_t, std::less<>>;

// These words go into the answer column and are read back by answer_of_text, so the two functions
// must change together.
std::string_view answer_text(AnswerChoice answer) { return answer == AnswerChoice::Keep ? "keep" : "delete"; }

// Only the two exact words are answers; any other text was never written by an answer.
std::optional<AnswerChoice> answer_of_text(std::string_view text) {
  if (text == "keep") return AnswerChoice::Keep;
  if (text == "delete") return AnswerChoice::Delete;
  return std::nullopt;
}

// SQLite integers are signed. A plain cast would turn a stored -1 into 18446744073709551615, which
// as a to_n would approve every later line of the device; clamping gives 0 instead.
uint64_t stored_unsigned(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// The indexes 0 to 7 follow the column order of the SELECT in heal_pause_get. A column that cannot
// be fetched fails the whole read, while a fetched text that does not parse leaves its field
// empty.
SqlResult<HealPause> heal_pause_of_row(const Row& row) {
  HealPause out;
  auto device = row.get<std::string>(0);
  auto from_n = row.get<int64_t>(1);
  auto to_n = row.get<int64_t>(2);
  auto detail = row.get<std::string>(3);
  auto seq = row.get<int64_t>(4);
  auto hash = row.get<std::string>(5);
  auto counted = row.get<std::string>(6);
  auto answer = row.get<std::optional<std::string>>(7);
  if (!device) return std::unexpected(std::move(device.error()));
  if (!from_n) return std::unexpected(std::move(from_n.error()));
  if (!to_n) return std::unexpected(std::move(to_n.error()));
  if (!detail) return std::unexpected(std::move(detail.error()));
  if (!seq) return std::unexpected(std::move(seq.error()));
  if (!hash) return std::unexpected(std::move(hash.error()));
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (!answer) return std::unexpected(std::move(answer.error()));
  out.device = std::move(*device);
  out.from_n = stored_unsigned(*from_n);
  out.to_n = stored_unsigned(*to_n);
  out.seq = stored_unsigned(*seq);
  out.hash = std::move(*hash);
  // The columns are written by this engine; a text that does not read is taken as empty rather
  // than failing every status read over it.
  if (auto map = json::from_text<CountMap>(*detail)) out.detail = std::move(*map);
  // Going through a set drops repeated ids, so the entry count shown later counts each id once.
  if (auto ids = json::from_text<std::vector<std::string>>(*counted)) out.counted.insert(ids->begin(), ids->end());
  // The outer check for a failed fetch is done above; this one tests for SQL NULL. NULL and an
  // unknown word such as "Keep" both end as no answer, so such a pause still waits.
  if (*answer) out.answer = answer_of_text(**answer);
  return out;
}

EngineError nothing_waits_error(std::string_view device) {
  return EngineError::make(ErrorCode::NotFound, fmt::format("No deletes from device {} are waiting.", device),
                           "See Engine::sync_pauses.");
}

}  // namespace

std::string heal_pause_detail_json(const HealPause& pause) { return json::to_json(pause.detail); }

// The set is already sorted, so the same ids give the same text whatever order they were added in.
// The array form is what heal_pause_of_row parses.
std::string heal_pause_counted_json(const HealPause& pause) {
  return json::to_json(std::vector<std::string>(pause.counted.begin(), pause.counted.end()));
}

// Asks the schema rather than trying the pause table itself, because preparing a statement on a
// missing table is an SQL error and would hide the ordinary case of an older folder.
Result<bool> heal_pause_table_exists(Connection& conn) {
  auto st = prepare_cached(conn,
                           "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'sync_heal_pause'");
  if (!st) return fail(std::move(st.error()));
  auto row = mapped(query_row_optional(*st, {}, column<int64_t>(0)));
  if (!row) return fail(std::move(row.error()));
  return row->has_value();
}

Result<std::optional<HealPause>> heal_pause_get(Connection& conn) {
  auto exists = heal_pause_table_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return std::optional<HealPause>();
  // LIMIT 1 needs no ORDER BY because heal_pause_put clears the table before it inserts.
  auto st = prepare_cached(
      conn, "SELECT device, from_n, to_n, detail, seq, hash, counted, answer FROM main.sync_heal_pause LIMIT 1");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {}, heal_pause_of_row));
}

Result<void> heal_pause_put(Connection& conn, const HealPause& pause) {
  // Clearing first keeps the table at one row at most. The clear succeeds when the table is
  // missing, but the INSERT below then fails, so storing a pause needs the table.
  if (auto r = heal_pause_clear(conn); !r) return r;
  // Both texts are held in named locals because the statement's parameters are views into them and
  // must stay valid until it has run.
  const std::string detail = heal_pause_detail_json(pause);
  const std::string counted = heal_pause_counted_json(pause);
  return execute_cached(conn,
                        "INSERT INTO main.sync_heal_pause (device, from_n, to_n, detail, seq, hash, counted, answer) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)",
                        {std::string_view(pause.device), static_cast<int64_t>(pause.from_n),
                         static_cast<int64_t>(pause.to_n), std::string_view(detail), static_cast<int64_t>(pause.seq),
                         std::string_view(pause.hash), std::string_view(counted)});
}

Result<void> heal_pause_clear(Connection& conn) {
  auto exists = heal_pause_table_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return {};
  return execute_cached(conn, "DELETE FROM main.sync_heal_pause");
}

Result<std::vector<PauseRow>> list_waiting_pauses(Connection& conn) {
  auto list = sync_pause_list(conn);
  if (!list) return fail(std::move(list.error()));
  auto heal = heal_pause_get(conn);
  if (!heal) return fail(std::move(heal.error()));
  // An answered heal pause stays in the table but is left out here, so it is no longer shown as
  // waiting.
  if (*heal && !(*heal)->answer) {
    const HealPause& h = **heal;
    list->push_back(PauseRow{h.device, static_cast<int64_t>(h.from_n), static_cast<int64_t>(h.to_n),
                             static_cast<int64_t>(h.counted.size()), heal_pause_detail_json(h)});
  }
  return std::move(*list);
}

Result<void> answer_sync_pause(PullApplyContext& context, LineKeys* keys, std::vector<WholeEntry>& kept,
                               std::string_view device, bool keep, bool from_person) {
  Connection& conn = context.writer->connection();
  auto list = sync_pause_list(conn);
  if (!list) return fail(std::move(list.error()));
  // A mass-delete pause of the device takes the answer alone, even when a heal pause of the same
  // device waits too.
  auto held = std::ranges::find(*list, device, &PauseRow::device);
  // The heal pause is not looked at on this path. Since the mass-delete row is then gone, a second
  // answer from the person for the same device reaches its heal pause.
  if (held != list->end()) return answer_mass_delete_pause(context, keys, kept, *held, keep, from_person);

  auto heal = heal_pause_get(conn);
  if (!heal) return fail(std::move(heal.error()));
  // A heal pause already answered does not match, so a second answer falls through to the
  // not-found error and the first choice stands.
  if (*heal && (*heal)->device == device && !(*heal)->answer) {
    // Another device's answer never settles this device's catch-up: the heal pause is its own.
    if (!from_person) return {};
    return execute_cached(conn, "UPDATE main.sync_heal_pause SET answer = ?1 WHERE device = ?2",
                          {answer_text(keep ? AnswerChoice::Keep : AnswerChoice::Delete), device});
  }
  // Another device may answer a pause that does not exist here, which is no error for its line;
  // the person is told that nothing was waiting.
  if (from_person) return fail(nothing_waits_error(device));
  return {};
}

Result<void> answer_sync_pause(PullApplyContext& context, std::string_view device, bool keep, bool from_person) {
  if (keep && from_person) {
    // Only the person's keep of a mass-delete pause copies entries; without a list for them the
    // held lines would delete what the person chose to keep.
    auto list = sync_pause_list(context.writer->connection());
    if (!list) return fail(std::move(list.error()));
    if (std::ranges::find(*list, device, &PauseRow::device) != list->end()) {
      return fail(EngineError::make(ErrorCode::Internal,
                                    "The person's keep answer was given nowhere to keep entries.",
                                    std::string(kBugFix)));
    }
  }
  // This list is dropped on return. The check above makes sure that it stays empty, since entries
  // are copied for the person's keep of a mass-delete pause and nothing else.
  std::vector<WholeEntry> kept;
  return answer_sync_pause(context, nullptr, kept, device, keep, from_person);
}

Result<void> answer_mass_delete_pause(PullApplyContext& context, LineKeys* keys, std::vector<WholeEntry>& kept,
                                      const PauseRow& pause, bool keep, bool from_person) {
  Connection& conn = context.writer->connection();
  const uint64_t from_n = stored_unsigned(pause.from_n);
  const uint64_t to_n = stored_unsigned(pause.to_n);
  // Keep approves the held lines just as delete does, so their deletes will still be applied. The
  // entries are therefore copied now, while they can still be read.
  if (keep && from_person) {
    auto dropped = entries_dropped_by_lines(context, keys, pause.device, from_n, to_n);
    if (!dropped) return fail(std::move(dropped.error()));
    // The map is ordered by entry id, the order the copies are written back in.
    for (const auto& [entry_id, collection_id] : dropped->entries) {
      auto whole = read_whole_entry(conn, entry_id);
      if (!whole) return fail(std::move(whole.error()));
      // An entry that is no longer here reads as none and is skipped without failing the answer.
      if (*whole) kept.push_back(std::move(**whole));
    }
  }

  // The approval only grows: an earlier answer may have let more lines through already.
  const MadeStateKey approved = approved_key(pause.device);
  auto before = sync_state_get_number(conn, approved);
  if (!before) return fail(std::move(before.error()));
  // With 30 approved before and a pause ending at 20, the value stays 30; with 12 it becomes 20.
  if (auto r = sync_state_set(conn, approved, std::to_string(std::max(*before, to_n))); !r) return r;

  auto parked = parked_line_count(conn);
  if (!parked) return fail(std::move(parked.error()));
  if (*parked > 0) {
    auto st = prepare_cached(conn, "SELECT n FROM main.sync_e2e_parked WHERE device = ?1 AND n BETWEEN ?2 AND ?3");
    if (!st) return fail(std::move(st.error()));
    auto numbers = mapped(query_rows(*st, {std::string_view(pause.device), pause.from_n, pause.to_n}, column<int64_t>(0)));
    if (!numbers) return fail(std::move(numbers.error()));
    for (int64_t n : *numbers) {
      if (auto r = sync_state_set(conn, parked_ok_key(pause.device, stored_unsigned(n)), "1"); !r) return r;
    }
  }

  if (auto r = execute_cached(conn, "DELETE FROM main.sync_pause WHERE device = ?1", {std::string_view(pause.device)});
      !r) {
    return r;
  }
  if (auto r = sync_state_delete(conn, recent_deletes_key(pause.device)); !r) return r;
  // Another device's answer came from the line that already carries it to every device.
  if (!from_person) return {};
  // Queued last, and with the range and the choice alone: the entries copied into `kept` are not
  // part of the op.
  return queue_sync_extra_op(conn, 0,
                             Op(SyncAnswer{pause.device, from_n, to_n, keep ? AnswerChoice::Keep : AnswerChoice::Delete}));
}

}  // namespace tw::core::sync
