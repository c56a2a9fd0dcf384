/*
 * Moves file seals between synced attachment rows and a table on this device. Incoming puts go
 * through take_in_file_seals, which checks the record, compares it with the stored one and, if it
 * wins, notes the sealed hash it displaces and stores it as "up". Outgoing puts go through
 * attach_file_seals, which asks current_file_seal whether the stored seal still fits the row's
 * plain hash. Both paths read through file_seal_get, which gives none while the table is missing,
 * so reading never creates it.
 */
#include "core/tarnwick-core/sync/file_seal.h"

#include <algorithm>
#include <utility>

#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/hex.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/seal_records.h"

namespace tw::core::sync {
namespace {

// The "at" column repeats the time inside the seal text; the comparison of two seals takes it from
// the text.
constexpr std::string_view kCreateFileSealSql =
    "CREATE TABLE IF NOT EXISTS main.sync_file_seal (id TEXT PRIMARY KEY NOT NULL, seal TEXT NOT NULL, state TEXT "
    "NOT NULL, at INTEGER NOT NULL) STRICT;";
// Keyed by the sealed hash, so an object is listed once however often it is noted.
constexpr std::string_view kCreateFileSupersededSql =
    "CREATE TABLE IF NOT EXISTS main.sync_file_superseded (cloud_id TEXT PRIMARY KEY NOT NULL, id TEXT NOT NULL) "
    "STRICT;";
constexpr std::string_view kAttachmentTable = "attachment";
constexpr std::string_view kSealMember = "e2e";

// 64 hexadecimal digits of either case: a SHA-256 as the seal's hashes are written.
bool is_seal_digest_text(std::string_view text) { return text.size() == 64 && from_hex(text).has_value(); }

// Maps only A to Z and leaves other bytes alone, whatever the locale.
char seal_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes must be compared first: std::equal reads as many characters from `b` as `a` has and
// would run past a shorter `b`.
bool same_seal_text_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return seal_lower_ascii(x) == seal_lower_ascii(y); });
}

std::string seal_text_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), seal_lower_ascii);
  return out;
}

// Newest wins; at one time the larger sealed hash, so that every device keeps the same seal
// whichever order two seals of one moment arrive in. The same pair is not newer.
bool seal_is_newer(const SealRecord& incoming, const SealRecord& stored) {
  // Seals at 11 and 10 are settled by time alone, whatever their hashes.
  if (incoming.at != stored.at) return incoming.at > stored.at;
  // The texts compare character by character, so at one time a hash of all 'c' beats one of all
  // '3', letters coming after digits in ASCII.
  return incoming.sha > stored.sha;
}

// A record another device sent: it must be one this system can open later, else it is dropped
// so that a damaged seal never displaces a sound one.
std::optional<SealRecord> acceptable_incoming_seal(const SyncPut& put) {
  if (!put.row.is_object()) return std::nullopt;
  const json::Value* member = put.row.find(kSealMember);
  if (member == nullptr) return std::nullopt;
  auto record = read_seal_record_value(*member);
  if (!record || record->v != 1) return std::nullopt;
  if (!is_seal_digest_text(record->sha) || !is_seal_digest_text(record->plain_sha)) return std::nullopt;
  // The opener is built only to learn whether the key, prefix and chunk are usable, and is then
  // thrown away.
  if (!seal_record_opener(*record, {})) return std::nullopt;
  return std::move(*record);
}

// The stored seal, the table known to exist.
Result<std::optional<StoredFileSeal>> read_stored_file_seal(Connection& conn, std::string_view attachment_id) {
  // SQLite cannot prepare a statement on a missing table, which is why file_seal_get asks for the
  // table first.
  auto st = prepare_cached(conn, "SELECT seal, state FROM main.sync_file_seal WHERE id = ?1");
  if (!st) return fail(std::move(st.error()));
  auto row = mapped(query_row_optional(*st, {attachment_id}, [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
    auto seal = r.get<std::string>(0);
    if (!seal) return std::unexpected(std::move(seal.error()));
    auto state = r.get<std::string>(1);
    if (!state) return std::unexpected(std::move(state.error()));
    return std::pair{std::move(*seal), std::move(*state)};
  }));
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<StoredFileSeal>();
  auto record = read_seal_record((*row)->first);
  // A stored seal that no longer reads counts as absent: the next sound seal replaces it.
  if (!record) return std::optional<StoredFileSeal>();
  return std::optional<StoredFileSeal>(StoredFileSeal{std::move(*record), std::move((*row)->second)});
}

// The hash is stored in lower case, so one object written in two cases gives one row. A repeat is
// ignored and the first attachment id stays.
Result<void> note_superseded_object(Connection& conn, std::string_view old_sha, std::string_view attachment_id) {
  if (auto made = mapped(conn.execute_batch(kCreateFileSupersededSql)); !made) return made;
  return execute_cached(conn, "INSERT OR IGNORE INTO main.sync_file_superseded (cloud_id, id) VALUES (?1, ?2)",
                        {seal_text_lowered(old_sha), attachment_id});
}

}  // namespace

Result<bool> file_seal_table_exists(Connection& conn) { return main_table_exists(conn, "sync_file_seal"); }

Result<std::optional<StoredFileSeal>> file_seal_get(Connection& conn, std::string_view attachment_id) {
  auto exists = file_seal_table_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return std::optional<StoredFileSeal>();
  return read_stored_file_seal(conn, attachment_id);
}

Result<void> file_seal_put(Connection& conn, std::string_view attachment_id, const SealRecord& record,
                           std::string_view state) {
  if (auto made = mapped(conn.execute_batch(kCreateFileSealSql)); !made) return made;
  // An existing row is replaced in all its columns, so a seal never ends up with the state or time
  // of another. Nothing here asks which seal is newer; the caller must have decided that.
  return execute_cached(conn,
                        "INSERT INTO main.sync_file_seal (id, seal, state, at) VALUES (?1, ?2, ?3, ?4) ON "
                        "CONFLICT(id) DO UPDATE SET seal = excluded.seal, state = excluded.state, at = excluded.at",
                        {attachment_id, write_seal_record(record), state, record.at});
}

Result<std::optional<SealRecord>> current_file_seal(Connection& conn, std::string_view attachment_id,
                                                    std::string_view plain_sha) {
  auto stored = file_seal_get(conn, attachment_id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::optional<SealRecord>();
  const StoredFileSeal& seal = **stored;
  if (seal.state != kFileSealUp) return std::optional<SealRecord>();
  // attach_file_seals passes an empty hash when the row has no text hash, and that cannot match a
  // stored hash of 64 digits.
  if (!same_seal_text_any_case(seal.record.plain_sha, plain_sha)) return std::optional<SealRecord>();
  if (seal.record.sha.size() != 64) return std::optional<SealRecord>();
  return std::optional<SealRecord>(seal.record);
}

// The ops are taken in order, each reading what the one before it wrote. Seals of one attachment
// at 10 and then 12 leave the one at 12, with the first noted as replaced.
Result<void> take_in_file_seals(Connection& conn, std::span<const Op> ops) {
  for (const Op& op : ops) {
    const auto* put = std::get_if<SyncPut>(&op);
    if (put == nullptr || put->table != kAttachmentTable) continue;
    auto incoming = acceptable_incoming_seal(*put);
    if (!incoming) continue;

    auto stored = file_seal_get(conn, put->key);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) {
      const StoredFileSeal& old = **stored;
      // Only an "up" seal defends its place. One still "uploading" at 10 gives way to an incoming
      // seal at 9.
      if (old.state == kFileSealUp && !seal_is_newer(*incoming, old.record)) continue;
      // The same hash in another letter case is the same cloud object, still in use, so it must
      // not be listed as replaced. An old hash that is no digest names no object to note.
      if (is_seal_digest_text(old.record.sha) && !same_seal_text_any_case(old.record.sha, incoming->sha)) {
        if (auto noted = note_superseded_object(conn, old.record.sha, put->key); !noted) return noted;
      }
    }
    // Stored as "up" whatever the state before, so that current_file_seal will pass it on.
    if (auto put_seal = file_seal_put(conn, put->key, *incoming, kFileSealUp); !put_seal) return put_seal;
  }
  return {};
}

Result<void> attach_file_seals(Connection& conn, std::span<Op> ops) {
  for (Op& op : ops) {
    auto* put = std::get_if<SyncPut>(&op);
    if (put == nullptr || put->table != kAttachmentTable) continue;
    // A view into the op's own row, so it is used up before the row is changed below.
    std::string_view plain_sha;
    if (put->row.is_object()) {
      const json::Value* sha = put->row.find("sha256");
      if (sha != nullptr && sha->is_string()) plain_sha = sha->as_string();
    }
    auto seal = current_file_seal(conn, put->key, plain_sha);
    if (!seal) return fail(std::move(seal.error()));
    if (*seal && put->row.is_object()) put->row.set(std::string(kSealMember), seal_record_value(**seal));
  }
  return {};
}

}  // namespace tw::core::sync
