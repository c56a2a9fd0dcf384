/*
 * Finds out which local entries a range of another device's waiting lines would drop, and judges
 * whether that is too many. entries_dropped_by_lines fetches and opens the lines one number at a
 * time and passes their ops to entries_dropped_by_line, which keeps one running set.
 * mass_delete_check weighs that set together with the device's stored recent count, and its
 * per-collection detail has the shape sync_pause_put stores. The recent count lives in one sync
 * state value per device, "start:count", which recent_deletes_count reads and add_recent_deletes
 * rewrites. Gathering and judging delete no entries; they only read and count.
 */
#include "core/tarnwick-core/sync/apply/mass_delete.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// A key state with no ring at hand: every sealed line it is asked to open waits for keys, which
// is what a caller without key access means.
class NoRingLineKeys final : public LineKeys {
 public:
  // False here means the key is not available, not that something failed; an error would end the
  // whole gathering instead of passing over one line.
  Result<bool> ensure_unit_key(UnitKind, std::string_view) override { return false; }
  Result<bool> has_pending_record() override { return false; }
  Result<std::optional<KeyRing>> unit_keys() override { return std::optional<KeyRing>(); }
};

// An optional sign, then digits only, within 64 signed bits; none otherwise.
std::optional<int64_t> parse_window_start(std::string_view text) {
  // The sign is taken off by hand because the digits are read as unsigned. Only one sign goes:
  // "+-5" leaves "-5", which the digit check refuses, and a lone "-" leaves nothing.
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
  const std::string_view digits = text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as unsigned so that the most negative start still reads.
  uint64_t magnitude = 0;
  // The characters are known to be digits by now, so what can still fail is a number beyond 64
  // unsigned bits.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMaxStart = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (magnitude > kMaxStart) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxStart + 1) return std::nullopt;
  // The magnitude 9223372036854775808 has no positive signed counterpart, so negating it after a
  // cast would overflow; it is mapped to the minimum directly.
  return magnitude == kMaxStart + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

// Whether `now_ms` lies within the window that began at `since` (one day, inclusive; a start
// in the future counts). The difference is taken without overflow for any two 64-bit times.
bool window_holds(int64_t since, int64_t now_ms) {
  if (since >= now_ms) return true;
  // Unsigned subtraction gives the true distance even when the signed one would not fit. With
  // since 0, a now of 86400000 is still inside the window and 86400001 is outside.
  const uint64_t elapsed = static_cast<uint64_t>(now_ms) - static_cast<uint64_t>(since);
  return elapsed <= static_cast<uint64_t>(kRecentDeletesWindowMs);
}

// A clock before 1970 counts as 0, so a newly started window never gets a negative start.
int64_t clock_or_epoch(int64_t now_ms) { return now_ms < 0 ? 0 : now_ms; }

// The stored window of a device: its start when it reads, and the text after the ":".
struct StoredWindow {
  std::optional<int64_t> since;
  // Points into the text given to split_window, so that string must outlive this struct.
  std::string_view count;
};
// Cuts at the first colon: "1000:17" gives start 1000 and count "17". Without a colon both parts
// stay empty.
StoredWindow split_window(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return {};
  return {parse_window_start(value.substr(0, colon)), value.substr(colon + 1)};
}

// How many waiting lines the gathering reads in one statement.
constexpr uint64_t kDroppedLinesRun = 256;

// Gives none when the line is not parked, which the gathering takes as a gap and not as an error.
Result<std::optional<std::string>> parked_line_text(Connection& conn, std::string_view device, uint64_t n) {
  auto st = prepare_cached(conn, "SELECT line FROM main.sync_e2e_parked WHERE device = ?1 AND n = ?2");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {device, static_cast<int64_t>(n)}, column<std::string>(0)));
}

}  // namespace

Result<std::vector<std::string>> live_entries_of_collection(Connection& conn, std::string_view collection_id) {
  auto st = prepare_cached(conn, "SELECT id FROM entry WHERE collection_id = ?1 AND deleted_at IS NULL");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {collection_id}, column<std::string>(0)));
}

Result<void> entries_dropped_by_line(Writer& writer, uint64_t n, std::span<const SyncOp> ops,
                                     DroppedEntries& dropped) {
  Connection& conn = writer.connection();
  for (const SyncOp& op : ops) {
    const auto* put = std::get_if<SyncPut>(&op);
    if (put == nullptr) continue;
    if (put->table == "entry") {
      // Order matters: an entry put takes out only what was dropped before it, in this line or an
      // earlier one of the range. A collection put that follows would add the id again if the
      // entry is live here.
      dropped.entries.erase(put->key);
      continue;
    }
    if (put->table != "collection" || !put->fh) continue;
    const auto created = put->fh->find("_created");
    if (created == put->fh->end()) continue;
    auto local = row_created_hlc(conn, "collection", put->key);
    if (!local) return fail(std::move(local.error()));
    // A collection that is absent here has nothing to drop, and an equal creation clock means the
    // put does not replace the local one.
    if (!*local || !clock_later(created->second, **local)) continue;
    auto live = live_entries_of_collection(conn, put->key);
    if (!live) return fail(std::move(live.error()));
    // Keyed by entry id, so an entry dropped by several lines counts once.
    for (std::string& id : *live) dropped.entries.insert_or_assign(std::move(id), put->key);
    // Set once and left alone afterwards, even if later puts take all the dropped entries out
    // again.
    if (!live->empty() && !dropped.first) dropped.first = n;
  }
  return {};
}

Result<MassDeleteVerdict> mass_delete_check(Writer& writer, std::string_view device, const DroppedEntries& dropped) {
  return mass_delete_check(writer, device, dropped, writer.at);
}

Result<MassDeleteVerdict> mass_delete_check(Writer& writer, std::string_view device, const DroppedEntries& dropped,
                                            int64_t now_ms) {
  Connection& conn = writer.connection();
  MassDeleteVerdict out;
  for (const auto& [entry, collection] : dropped.entries) ++out.detail[collection];
  auto recent = recent_deletes_count(conn, device, now_ms);
  if (!recent) return fail(std::move(recent.error()));
  // Strictly above the limit: 45 recent and 5 dropped make 50 and pass, while one more is a mass
  // delete.
  out.mass_delete = *recent + dropped.entries.size() > kMassDeleteEntries;
  for (const auto& [collection, count] : out.detail) {
    if (count < kMassDeleteOfCollection) continue;
    auto live = live_entries_of_collection(conn, collection);
    if (!live) return fail(std::move(live.error()));
    // Ten dropped entries trip this with 99 live entries but not with 100. The loop goes on after
    // a hit only to look at the other collections; detail is already complete.
    if (live->size() < count * 10) out.mass_delete = true;
  }
  return out;
}

Result<void> sync_pause_put(Connection& conn, std::string_view device, uint64_t from_n, uint64_t to_n,
                            uint64_t entries, const DroppedCounts& detail) {
  std::string detail_json = "{";
  // The map is ordered by collection id, so equal counts always give the same text; an empty map
  // gives "{}".
  for (const auto& [collection, count] : detail) {
    if (detail_json.size() > 1) detail_json += ',';
    json::write_string(detail_json, collection);
    detail_json += ':';
    json::write_uint(detail_json, count);
  }
  detail_json += '}';
  return execute_cached(conn,
                        "INSERT OR REPLACE INTO main.sync_pause (device, from_n, to_n, entries, detail) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        {device, static_cast<int64_t>(from_n), static_cast<int64_t>(to_n),
                         static_cast<int64_t>(entries), detail_json});
}

Result<uint64_t> recent_deletes_count(Connection& conn, std::string_view device, int64_t now_ms) {
  auto value = sync_state_get(conn, recent_deletes_key(device));
  if (!value) return fail(std::move(value.error()));
  if (!*value) return uint64_t{0};
  // A value without ":" holds no count; a start that is not a number reads as 0.
  if ((*value)->find(':') == std::string::npos) return uint64_t{0};
  const StoredWindow window = split_window(**value);
  // An unreadable start taken as 0 puts the window at the epoch, so with a present-day clock the
  // count has lapsed.
  if (!window_holds(window.since.value_or(0), clock_or_epoch(now_ms))) return uint64_t{0};
  return parse_state_number(window.count);
}

Result<void> add_recent_deletes(Connection& conn, std::string_view device, uint64_t added, int64_t now_ms) {
  const int64_t now = clock_or_epoch(now_ms);
  const MadeStateKey key = recent_deletes_key(device);
  auto value = sync_state_get(conn, key);
  if (!value) return fail(std::move(value.error()));
  int64_t start = now;
  if (*value) {
    const StoredWindow window = split_window(**value);
    // An unreadable or lapsed start is replaced by now, in step with recent_deletes_count, which
    // then normally gives 0 for the old count.
    if (window.since && window_holds(*window.since, now)) start = *window.since;
  }
  auto count = recent_deletes_count(conn, device, now);
  if (!count) return fail(std::move(count.error()));
  // With "1000:12" stored and 5 added inside the window this writes "1000:17". Keeping the start
  // means steady deletes do not push the window's end further out.
  return sync_state_set(conn, key, fmt::format("{}:{}", start, *count + added));
}

Result<DroppedEntries> entries_dropped_by_lines(PullApplyContext& context, LineKeys* keys, std::string_view device,
                                                uint64_t from_n, uint64_t to_n) {
  Connection& conn = context.writer->connection();
  DroppedEntries dropped;
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  // Asked once up front, so that with nothing parked a gap in the inbox costs no further query.
  auto parked = parked_line_count(conn);
  if (!parked) return fail(std::move(parked.error()));
  NoRingLineKeys no_ring;
  LineKeys& opener = keys != nullptr ? *keys : no_ring;
  // The inbox is read a run of lines at a time; a number the run does not hold may be kept aside.
  std::vector<InboxRow> run;
  size_t next = 0;
  // Every line is opened into this one outcome, whose body's room serves the next line.
  LineOpening opening;
  for (uint64_t n = from_n; n <= to_n; ++n) {
    if (next == run.size()) {
      auto rows = inbox_lines_from(conn, *side, device, n, std::min<uint64_t>(to_n - n, kDroppedLinesRun - 1) + 1);
      if (!rows) return fail(std::move(rows.error()));
      run = std::move(*rows);
      next = 0;
    }
    std::optional<std::string> text;
    // If the run's next row has a higher number, it stays in place until n reaches it, and the
    // numbers between are looked for among the parked lines.
    if (next < run.size() && run[next].n == n) {
      text = std::move(run[next++].text);
    } else if (*parked > 0) {
      auto kept = parked_line_text(conn, device, n);
      if (!kept) return fail(std::move(kept.error()));
      text = std::move(*kept);
    }
    if (!text) break;
    // A line that does not read, or does not open here, adds nothing and the gathering goes on.
    const std::shared_ptr<ParsedLine> parsed = context.parsed_lines.parsed(device, n, std::move(*text));
    const json::JsonResult<Body>* body = ParsedLines::body_of(*parsed);
    if (body != nullptr && *body) {
      auto opened = open_line_into(opener, context.base, *parsed->line, **body, parsed->ext, opening);
      if (!opened) return fail(std::move(opened.error()));
      // A null body means the line did not open here, for example for want of a key; real failures
      // arrive as errors and end the gathering.
      if (*opened != nullptr) {
        auto added = entries_dropped_by_line(*context.writer, n, (*opened)->ops, dropped);
        if (!added) return fail(std::move(added.error()));
      }
    }
    // Without this, the increment would wrap n to 0 when to_n is the largest number, and the loop
    // would start over.
    if (n == std::numeric_limits<uint64_t>::max()) break;
  }
  return dropped;
}

}  // namespace tw::core::sync
