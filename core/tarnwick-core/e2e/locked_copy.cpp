/*
 * Keeps copies of locked keys sealed under the current root key, as JSON rows in main.sync_e2e.
 * For this device's own key, the copy is stored beside a tag naming the key and root it was made
 * from, and is sealed again only when that tag no longer fits or the stored copy can't be used.
 * Copies received from other devices sit in rows keyed by device, and a change of root either
 * moves each to the new root or deletes it.
 */
#include "core/tarnwick-core/e2e/locked_copy.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/kept_seal.h"
#include "core/tarnwick-core/e2e/key_id_text.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// This text is stored in each copy's root field and in the tag, and is compared as a plain string.
// A change of its form would make stored rows look as if they belonged to another root: the own
// copy would be sealed again, and received copies dropped at the next rewrap.
std::string locked_copy_root_hex(const KeyId& id) {
  std::string out;
  show_key_id(id, out);
  return out;
}

// A kept seal of `key` under `root`, as the base64 text a LockedCopy carries.
Result<std::string> seal_locked_key(const RootKey& root, std::string_view locked_key_id,
                                    std::span<const uint8_t> key) {
  auto sealed = seal_kept(root, locked_copy_name(locked_key_id), key);
  if (!sealed) return fail(e2e_error_to_engine_error(sealed.error()));
  return base64_encode(*sealed);
}

struct StoredCopyRow {
  std::string key;
  std::string value;
};

// A database without the table gives an empty list rather than an error, so a rewrap there
// succeeds and changes nothing.
Result<std::vector<StoredCopyRow>> received_copy_rows(Connection& conn) {
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return std::vector<StoredCopyRow>{};
  auto st = prepare_cached(conn, "SELECT key, value FROM main.sync_e2e WHERE key LIKE 'locked_copy:%'");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows_into<std::vector<StoredCopyRow>>(*st, {}, [](const Row& row) -> SqlResult<StoredCopyRow> {
    auto key = row.get<std::string>(0);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = row.get<std::string>(1);
    if (!value) return std::unexpected(std::move(value.error()));
    return StoredCopyRow{std::move(*key), std::move(*value)};
  }));
}

// What becomes of one received copy when the root changes: kept as it is, sealed again under
// the new root, or dropped.
Result<std::optional<LockedCopy>> rewrapped_copy(const LockedCopy& copy, const RootKey* old_root,
                                                 const RootKey& new_root, const std::string& new_hex) {
  // With a change from root A to root B, a copy naming B is kept, one naming A is opened and
  // sealed again, and one naming C is dropped since neither key at hand can open it. Testing for B
  // first lets a repeated run keep what an earlier one moved, even with no old root.
  if (copy.root == new_hex) return std::optional<LockedCopy>(copy);
  if (old_root == nullptr || copy.root != locked_copy_root_hex(old_root->id)) return std::optional<LockedCopy>();
  auto sealed = base64_decode_lenient(copy.sealed);
  if (!sealed) return std::optional<LockedCopy>();
  auto opened = open_kept(*old_root, locked_copy_name(copy.key_id), *sealed);
  if (!opened) return std::optional<LockedCopy>();
  auto resealed = seal_locked_key(new_root, copy.key_id, opened->span());
  // A copy that can't be decoded or opened is given up as empty, but a failed sealing is an error:
  // the copy itself was good, and an empty result would make the caller delete its row.
  if (!resealed) return fail(std::move(resealed.error()));
  LockedCopy moved = copy;
  moved.root = new_hex;
  moved.sealed = std::move(*resealed);
  return std::optional<LockedCopy>(std::move(moved));
}

// The locked info and the root as they stand, with the tag they give; read once per call so the
// copy and the tag it is stored under always name the same state.
struct LockedTagNow {
  LockedInfo info;
  RootKey root;
  std::string tag;
};

// Empty when there is no locked key or no root key, which callers pass on as "no copy" and not as
// a failure.
Result<std::optional<LockedTagNow>> locked_tag_now(E2eState& state, Connection& conn) {
  std::optional<LockedInfo> info = state.locked_key();
  if (!info) return std::optional<LockedTagNow>();
  auto root = load_root_key(state, conn);
  if (!root) return fail(std::move(root.error()));
  if (!*root) return std::optional<LockedTagNow>();
  LockedTagNow now{std::move(*info), std::move(**root), {}};
  // Key id "k1" under a root shown as "r1" gives "k1:r1", so a change of either one makes a stored
  // tag stale.
  now.tag = now.info.key_id + ":" + locked_copy_root_hex(now.root.id);
  return std::optional<LockedTagNow>(std::move(now));
}

}  // namespace

// Sealing and opening both take the name from here, so they agree for a given locked key id.
std::string locked_copy_name(std::string_view locked_key_id) {
  std::string name(kLockedKeyTag);
  name += locked_key_id;
  return name;
}

// Gives the tag that ensure_locked_copy would store for the present state, without sealing a copy
// or writing a row itself.
Result<std::optional<std::string>> current_locked_tag(E2eState& state, Connection& conn) {
  auto now = locked_tag_now(state, conn);
  if (!now) return fail(std::move(now.error()));
  if (!*now) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*now)->tag));
}

Result<std::optional<LockedCopy>> ensure_locked_copy(E2eState& state, Connection& conn) {
  auto now = locked_tag_now(state, conn);
  if (!now) return fail(std::move(now.error()));
  if (!*now) return std::optional<LockedCopy>();
  const LockedTagNow& t = **now;

  auto stored_tag = sync_e2e_get(conn, e2e_key::kLockedTag);
  if (!stored_tag) return fail(std::move(stored_tag.error()));
  // An absent tag never equals a present one, so the first call falls through to sealing. So does
  // a matching tag whose copy is missing or doesn't parse.
  if (*stored_tag == t.tag) {
    auto stored = sync_e2e_get(conn, e2e_key::kLockedCopy);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) {
      if (auto copy = parse_locked_copy_json(**stored)) return std::optional<LockedCopy>(std::move(*copy));
    }
  }

  auto sealed = seal_locked_key(t.root, t.info.key_id, t.info.key);
  if (!sealed) return fail(std::move(sealed.error()));
  LockedCopy copy{1, t.info.device_id, t.info.key_id, locked_copy_root_hex(t.root.id), std::move(*sealed)};
  std::string text;
  write_locked_copy_json(text, copy);
  // The copy goes in before its tag. If the second write fails, a stale tag still mismatches and
  // the next call seals again; in the other order, a new tag could vouch for an old copy.
  if (auto r = sync_e2e_put(conn, e2e_key::kLockedCopy, text); !r) return fail(std::move(r.error()));
  if (auto r = sync_e2e_put(conn, e2e_key::kLockedTag, t.tag); !r) return fail(std::move(r.error()));
  return std::optional<LockedCopy>(std::move(copy));
}

// Rows are changed one by one and the first error returns at once, with no transaction opened
// here, so taking back the earlier changes is up to one the caller holds.
Result<void> rewrap_locked_copies(Connection& conn, std::string_view own_device,
                                  std::span<const std::string> active_devices, const RootKey* old_root,
                                  const RootKey& new_root) {
  const std::string new_hex = locked_copy_root_hex(new_root.id);
  // Every row is read before any is changed, so the writes below never meet an open cursor.
  auto rows = received_copy_rows(conn);
  if (!rows) return fail(std::move(rows.error()));
  for (const StoredCopyRow& row : *rows) {
    // What follows the prefix is the device id: "locked_copy:d1" gives "d1" as long as this
    // constant and the pattern in received_copy_rows name the same prefix.
    const std::string_view device = std::string_view(row.key).substr(e2e_key::kLockedCopyOfPrefix.size());
    const bool active = std::find(active_devices.begin(), active_devices.end(), device) != active_devices.end();
    // Stays empty, which means delete, for a row that doesn't parse, belongs to this device or
    // belongs to a device no longer active.
    std::optional<LockedCopy> keep;
    if (auto copy = parse_locked_copy_json(row.value); copy && device != own_device && active) {
      auto moved = rewrapped_copy(*copy, old_root, new_root, new_hex);
      if (!moved) return fail(std::move(moved.error()));
      keep = std::move(*moved);
      // Writing an unchanged row would still count as a write of the table and so change or
      // withhold this connection's key tables stamp.
      if (keep && *keep == *copy) continue;  // already under the new root
    }
    if (!keep) {
      if (auto r = sync_e2e_delete(conn, row.key); !r) return fail(std::move(r.error()));
      continue;
    }
    std::string text;
    write_locked_copy_json(text, *keep);
    if (auto r = sync_e2e_put(conn, row.key, text); !r) return fail(std::move(r.error()));
  }
  return {};
}

}  // namespace tw::core
