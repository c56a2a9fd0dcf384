/*
 * Collects its answer in one map, device to last line held, in two passes over the caller's
 * connection. The first pass goes through the devices with lines in the inbox and looks at the
 * line right after what is held: its absence is a gap, and its presence leads to a check of the
 * removal point and of what its author had seen. The second pass goes through the recorded heads
 * and adds only devices not yet found. Both passes measure against held_of, so a device found
 * twice gets the same number, and the first storage error ends the call.
 */
#include "core/tarnwick-core/sync/apply/heads_missing.h"

#include <algorithm>
#include <limits>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {

namespace {

// The inbox statements that the shared inbox reads do not cover, written out once per side so
// that no statement text is built from a stored value.
struct InboxStatements {
  std::string_view exists;
  std::string_view count_between;
};

constexpr InboxStatements kMainInbox{
    "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = 'sync_inbox'",
    "SELECT count(*) FROM main.sync_inbox WHERE device = ?1 AND n > ?2 AND n <= ?3",
};
constexpr InboxStatements kLockedInbox{
    "SELECT count(*) FROM locked.sqlite_master WHERE type = 'table' AND name = 'sync_inbox'",
    "SELECT count(*) FROM locked.sync_inbox WHERE device = ?1 AND n > ?2 AND n <= ?3",
};

// Line numbers are SQLite integers; a number beyond their range binds as the largest.
int64_t inbox_line_number(uint64_t n) {
  // The clamp comes before the cast, so 2^63 and above become the largest int64_t instead of
  // turning negative, which would make the range in count_between match the wrong lines.
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

Result<uint64_t> held_of(Connection& conn, std::string_view device) {
  auto peer = sync_peer_get(conn, device);
  if (!peer) return fail(std::move(peer.error()));
  return *peer ? static_cast<uint64_t>(std::max<int64_t>((*peer)->n, 0)) : 0;
}

Result<int64_t> count_waiting_between(Connection& conn, const InboxStatements& inbox, std::string_view device,
                                      uint64_t above, uint64_t upto) {
  auto st = prepare_cached(conn, inbox.count_between);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {device, inbox_line_number(above), inbox_line_number(upto)}, column<int64_t>(0)));
}

}  // namespace

Result<DeviceNumbers> sync_heads_missing(Connection& conn, std::string_view device) {
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  const InboxStatements& inbox = *side == kSideLocked ? kLockedInbox : kMainInbox;
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));

  auto exists = count_rows(conn, inbox.exists);
  if (!exists) return fail(std::move(exists.error()));
  // Without the table the statements on sync_inbox could not even be prepared, so the first pass
  // is skipped and the recorded heads alone decide.
  const bool has_inbox = *exists > 0;

  DeviceNumbers missing;
  if (has_inbox) {
    auto waiting = inbox_devices(conn, *side);
    if (!waiting) return fail(std::move(waiting.error()));
    for (const std::string& d : *waiting) {
      auto held = held_of(conn, d);
      if (!held) return fail(std::move(held.error()));
      auto next = inbox_line_get(conn, *side, d, *held + 1);
      if (!next) return fail(std::move(next.error()));
      if (!*next) {
        missing[d] = *held;
        continue;
      }
      auto listed = list->devices.find(d);
      if (listed != list->devices.end() && listed->second.removed && *held < listed->second.upto) {
        auto count = count_waiting_between(conn, inbox, d, *held, listed->second.upto);
        if (!count) return fail(std::move(count.error()));
        if (static_cast<uint64_t>(std::max<int64_t>(*count, 0)) < listed->second.upto - *held) missing[d] = *held;
      }
      // What the author of the next line had seen of other devices must be here before it applies.
      auto line = parse_line_json(**next);
      // A line that does not parse only loses its seen list; what the removal check above has put
      // in the map stays.
      if (!line) continue;
      auto body = parse_body_json(line->body);
      if (!body) continue;
      for (const auto& [seen, m] : body->seen) {
        if (seen == device) continue;
        auto seen_held = held_of(conn, seen);
        if (!seen_held) return fail(std::move(seen_held.error()));
        if (*seen_held < m) missing[seen] = *seen_held;
      }
    }
  }

  auto st = prepare_cached(conn, "SELECT key, value FROM main.sync_state WHERE key LIKE 'head:%'");
  if (!st) return fail(std::move(st.error()));
  auto heads = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
    auto key = row.get<std::string>(0);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = row.get<std::string>(1);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::pair{std::move(*key), std::move(*value)};
  }));
  if (!heads) return fail(std::move(heads.error()));
  for (const auto& [key, value] : *heads) {
    // LIKE ignores case, so a key must also begin with the prefix exactly.
    if (!key.starts_with("head:")) continue;
    const std::string s = key.substr(5);
    auto listed = list->devices.find(s);
    if (listed == list->devices.end() || s == device || missing.contains(s)) continue;
    uint64_t head = parse_state_number(value);
    // Lines past the removal point do not count: a head of 9 with removal at 4 becomes 4, so a
    // device held up to 4 is complete.
    if (listed->second.removed) head = std::min(head, listed->second.upto);
    auto held = held_of(conn, s);
    if (!held) return fail(std::move(held.error()));
    if (*held >= head) continue;
    bool next_waits = false;
    if (has_inbox) {
      auto next = inbox_line_get(conn, *side, s, *held + 1);
      if (!next) return fail(std::move(next.error()));
      next_waits = next->has_value();
    }
    if (!next_waits) missing[s] = *held;
  }
  return missing;
}

}  // namespace tw::core::sync
