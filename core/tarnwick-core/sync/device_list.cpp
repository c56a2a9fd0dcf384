/*
 * Keeps the device list in main.sync_devlist and carries accepted changes over into this device's
 * own sync state. Taking in entries and building one both start by replaying the stored rows into
 * a DeviceList, and both leave the verdict to verify_device_list. The intake stores an accepted
 * entry before it looks at the next, and a removal also deletes waiting lines and may set the
 * halted state. Building signs a new entry and tries it on a copy of the list; it writes only a
 * root that is to be kept, together with the anchor that later root checks compare against.
 */
#include "core/tarnwick-core/sync/device_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/state.h"

namespace tw::core::sync {
namespace {

// The device map as loading rebuilds it: no checks, the entries were checked when taken.
void apply_loaded_entry(DeviceMap& devices, const DeviceEntry& entry) {
  // An add resets the device to a member, so a removal has its effect only when it is replayed
  // after the add it belongs to.
  if (entry.op == DeviceOp::Add) {
    devices.insert_or_assign(entry.device,
                             DeviceState{.removed = false, .upto = 0, .key = entry.key.value_or(std::string()),
                                         .upto_hash = {}});
    return;
  }
  auto found = devices.find(entry.device);
  if (found == devices.end()) return;
  // The key from the add entry stays in place; a removal changes just the flag and the upto pair.
  found->second.removed = true;
  found->second.upto = entry.upto.value_or(0);
  found->second.upto_hash = entry.upto_hash.value_or(std::string());
}

Result<std::optional<std::string>> device_list_anchor(Connection& conn) {
  return sync_state_get(conn, SyncStateKey::kAnchor);
}

// What this device holds of `device`: its newest line and that line's hash, or 0 and the
// device's genesis hash when it holds none.
Result<std::pair<uint64_t, std::string>> held_line_of(Connection& conn, std::string_view base,
                                                      std::string_view device) {
  auto peer = sync_peer_get(conn, device);
  if (!peer) return fail(std::move(peer.error()));
  // The genesis hash gives "no lines held" a comparable form: a removal at upto 0 with that hash
  // agrees with a device that holds nothing.
  if (!*peer) return std::pair<uint64_t, std::string>(0, genesis_hash(base, device));
  // A negative n is raised to 0 before the cast, because -1 would otherwise become the largest
  // uint64_t and count as far ahead of every removal.
  return std::pair<uint64_t, std::string>(static_cast<uint64_t>(std::max<int64_t>((*peer)->n, 0)), (*peer)->hash);
}

// The removed device's waiting lines beyond its last counted one go, on both sides. Neither
// delete may fail the intake: the locked side is often not attached.
void drop_lines_beyond_removal(Connection& conn, const DeviceEntry& entry) {
  const uint64_t upto = entry.upto.value_or(0);
  // A larger upto would turn negative in the cast below, and n > ?2 would then match lines that
  // still count.
  if (upto > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return;  // nothing lies beyond
  for (std::string_view side : {kSideMain, kSideLocked}) {
    if (!conn.has_schema(side)) continue;
    auto st = prepare_sql(conn, fmt::format("DELETE FROM {}.sync_inbox WHERE device = ?1 AND n > ?2", side));
    if (!st) continue;
    (void)run_prepared_statement(*st, {entry.device, static_cast<int64_t>(upto)});
  }
}

// Whether the removal of another device leaves this device holding lines the account no longer
// counts: lines beyond upto, or another line at upto.
Result<bool> holds_beyond_removal(Connection& conn, std::string_view base, const DeviceEntry& entry) {
  auto held = held_line_of(conn, base, entry.device);
  if (!held) return fail(std::move(held.error()));
  const uint64_t upto = entry.upto.value_or(0);
  if (held->first < upto) return false;
  if (held->first == upto) return !(entry.upto_hash && *entry.upto_hash == held->second);
  return true;
}

// The waiting lines go first, whichever device is removed. The test for this device comes before
// the comparison of held lines, so its own removal is recorded as "removed" and not as
// "removedAhead".
Result<void> take_removal(Connection& conn, std::string_view base, std::string_view this_device,
                          const DeviceEntry& entry) {
  drop_lines_beyond_removal(conn, entry);
  if (entry.device == this_device) return sync_state_set(conn, SyncStateKey::kHalted, kHaltedRemoved);
  auto ahead = holds_beyond_removal(conn, base, entry);
  if (!ahead) return fail(std::move(ahead.error()));
  if (*ahead) return sync_state_set(conn, SyncStateKey::kHalted, kHaltedRemovedAhead);
  return {};
}

}  // namespace

Result<DeviceList> load_device_list(Connection& conn) {
  // The order matters twice: a removal must follow its add to be applied, and verify_device_list
  // finds entry i at index i - 1.
  auto st = prepare_cached(conn, "SELECT entry FROM main.sync_devlist ORDER BY i");
  if (!st) return fail(std::move(st.error()));
  auto texts = mapped(query_rows(*st, {}, [](const Row& row) { return row.get<std::string>(0); }));
  if (!texts) return fail(std::move(texts.error()));
  DeviceList list;
  list.entries.reserve(texts->size());
  for (const std::string& text : *texts) {
    auto entry = read_device_entry(text);
    if (!entry) return fail(stored_json_error(fmt::format("a device-list entry: {}", entry.error().text())));
    // The map is updated before the entry is moved into the list, since the move may empty its
    // strings.
    apply_loaded_entry(list.devices, *entry);
    list.entries.push_back(std::move(*entry));
  }
  return list;
}

// Nothing is verified here; both callers run verify_device_list on the entry first.
Result<void> store_device_entry(Connection& conn, const DeviceEntry& entry) {
  auto done = run_cached(conn, "INSERT INTO main.sync_devlist (i, entry) VALUES (?1, ?2)",
                         {static_cast<int64_t>(entry.i), write_device_entry(entry)});
  if (!done) return fail(std::move(done.error()));
  return {};
}

Result<std::optional<DeviceListRefusal>> take_in_device_entries(Connection& conn, std::string_view base,
                                                                std::string_view this_device,
                                                                std::span<const DeviceEntry> entries) {
  if (entries.empty()) return std::optional<DeviceListRefusal>();
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  auto anchor = device_list_anchor(conn);
  if (!anchor) return fail(std::move(anchor.error()));
  const std::optional<std::string_view> anchor_view =
      *anchor ? std::optional<std::string_view>(**anchor) : std::nullopt;

  // The pointers refer to the caller's span, so sorting copies no entry and leaves the given order
  // untouched.
  std::vector<const DeviceEntry*> ordered;
  ordered.reserve(entries.size());
  for (const DeviceEntry& entry : entries) ordered.push_back(&entry);
  // With 4 entries stored, a batch of 6, 5 would be refused as a gap at 6; sorted, 5 is taken and
  // 6 then fits after it.
  std::stable_sort(ordered.begin(), ordered.end(), [](const DeviceEntry* a, const DeviceEntry* b) { return a->i < b->i; });

  for (const DeviceEntry* entry : ordered) {
    // An accepted entry is also appended to the list in memory, so the next one is checked against
    // it without reading the table again.
    auto take = verify_device_list(*list, base, anchor_view, *entry);
    if (!take) {
      // A refusal is a successful result that carries the fault, not an error, so the caller can
      // tell it from a database failure and still keep the entries stored before it.
      return std::optional<DeviceListRefusal>(
          DeviceListRefusal{.i = entry->i, .problem = std::string(device_list_fault_name(take.error()))});
    }
    // An entry already held is passed over: inserting it again would clash on i, and its removal
    // effects are not repeated.
    if (!*take) continue;
    if (auto stored = store_device_entry(conn, *entry); !stored) return fail(std::move(stored.error()));
    if (entry->op != DeviceOp::Remove) continue;
    // A halt does not stop the intake: later entries still belong to the account's list.
    if (auto removed = take_removal(conn, base, this_device, *entry); !removed) return fail(std::move(removed.error()));
  }
  return std::optional<DeviceListRefusal>();
}

Result<DeviceEntry> build_device_list_entry(Connection& conn, std::string_view base, std::string_view this_device,
                                            const DeviceSigner& signer, DeviceOp op, std::string_view device,
                                            std::optional<std::string> key, bool keep, int64_t now_ms) {
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  const std::string own_key = base64_encode(signer.public_key());
  // An empty list has no members to look this device up in; the entry built then is the root.
  if (!list->entries.empty()) {
    auto listed = list->devices.find(this_device);
    if (listed == list->devices.end() || listed->second.removed || listed->second.key != own_key) {
      return fail(EngineError::make(ErrorCode::NotAllowed, std::string(kUnlistedKeyMessage),
                                    std::string(kUnlistedKeyFix)));
    }
  }

  std::optional<std::pair<uint64_t, std::string>> upto;
  if (op == DeviceOp::Remove) {
    auto held = held_line_of(conn, base, device);
    if (!held) return fail(std::move(held.error()));
    upto = std::move(*held);
  }
  auto entry = next_device_list_entry(*list, base, signer, op, device, std::move(key), std::move(upto), this_device,
                                      now_ms);
  if (!entry) return fail(std::move(entry.error()));

  auto anchor = device_list_anchor(conn);
  if (!anchor) return fail(std::move(anchor.error()));
  const std::optional<std::string_view> anchor_view =
      *anchor ? std::optional<std::string_view>(**anchor) : std::nullopt;
  // verify_device_list appends what it accepts, so the trial runs on a copy. It catches what the
  // builder does not check, such as adding a device that is already listed.
  DeviceList grown = *list;
  auto fits = verify_device_list(grown, base, anchor_view, *entry);
  if (!fits) {
    return fail(EngineError::make(ErrorCode::Refused,
                                  fmt::format("The device list did not take the change: {}.",
                                              device_list_fault_name(fits.error())),
                                  std::string(kListRefusedFix)));
  }
  // The entry is signed but not in the table; without a later store, the next build starts from
  // the same position again.
  if (!keep) return entry;
  if (entry->i != 1) {
    return fail(EngineError::make(ErrorCode::Internal, std::string(kOnlyRootKeptMessage), std::string(kBugFix)));
  }
  // Root and anchor belong together: both writes run in the caller's transaction, and a failure of
  // either is returned so that it can be undone as a whole.
  if (auto stored = store_device_entry(conn, *entry); !stored) return fail(std::move(stored.error()));
  if (auto set = sync_state_set(conn, SyncStateKey::kAnchor, entry->hash); !set) return fail(std::move(set.error()));
  return entry;
}

}  // namespace tw::core::sync
