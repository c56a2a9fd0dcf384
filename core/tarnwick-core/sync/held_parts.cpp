// Opening held snapshot parts in the order they were taken in. The pass stops at the first part
// that cannot be opened yet (its seal unreadable or its key missing) rather than skipping it, so
// a later part never reaches the data before an earlier one that may touch the same rows.
#include "core/tarnwick-core/sync/held_parts.h"

#include <utility>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// Turns the rows of main.sync_e2e_held back into readable parts and counts what still waits. A
// pass reads the rows in id order, asks for the key ring, then decodes, opens and parses each part
// and deletes its row. What it opens exists afterwards only in the returned list, so the caller
// has to store the parts in the same transaction. The counting functions share one helper and
// change nothing.
struct HeldPartRow {
  int64_t id = 0;
  std::string base;
  int64_t seq = 0;
  std::string maker;
  std::string part;
};

// A table that does not exist counts as 0 instead of failing. `count_sql` must read that same
// table and give a single integer.
Result<uint64_t> count_rows_if_table(Connection& conn, std::string_view table, std::string_view count_sql) {
  auto exists = main_table_exists(conn, table);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return uint64_t{0};
  auto st = prepare_cached(conn, count_sql);
  if (!st) return fail(std::move(st.error()));
  auto n = mapped(query_row(*st, {}, column<int64_t>(0)));
  if (!n) return fail(std::move(n.error()));
  return static_cast<uint64_t>(*n);
}

// All rows are copied out before the caller begins, so its deletes do not run while this SELECT is
// still being stepped.
Result<std::vector<HeldPartRow>> read_held_parts(Connection& conn) {
  auto st = prepare_cached(conn, "SELECT id, base, seq, maker, part FROM main.sync_e2e_held ORDER BY id");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<HeldPartRow> {
    HeldPartRow out;
    auto id = row.get<int64_t>(0);
    auto base = row.get<std::string>(1);
    auto seq = row.get<int64_t>(2);
    auto maker = row.get<std::string>(3);
    auto part = row.get<std::string>(4);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!base) return std::unexpected(std::move(base.error()));
    if (!seq) return std::unexpected(std::move(seq.error()));
    if (!maker) return std::unexpected(std::move(maker.error()));
    if (!part) return std::unexpected(std::move(part.error()));
    out.id = *id;
    out.base = std::move(*base);
    out.seq = *seq;
    out.maker = std::move(*maker);
    out.part = std::move(*part);
    return out;
  }));
}

}  // namespace

// Gives an empty list when the table, the rows or the key ring is missing, and the ring is asked
// for only once there are rows. For example, if row 1 opens, row 2 has a known key but a broken
// seal and row 3 lacks its key, the result is one part and one note, and only row 3 stays.
Result<std::vector<Part>> open_held_parts(LineKeys& keys, Connection& conn, std::vector<std::string>& notes) {
  std::vector<Part> opened;
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return opened;
  auto rows = read_held_parts(conn);
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return opened;
  auto ring = keys.unit_keys();
  if (!ring) return fail(std::move(ring.error()));
  if (!*ring) return opened;
  for (const HeldPartRow& row : *rows) {
    auto seal = base64_decode_lenient(row.part).value_or(std::vector<uint8_t>{});
    auto key_id = sealed_blob_key_id(seal);
    if (!key_id) break;
    auto unit = unit_of_key_id(**ring, *key_id);
    if (!unit) break;
    // A stored seq is never negative: it is the snapshot's box position.
    std::string aad = part_aad(row.base, static_cast<uint64_t>(row.seq), row.maker, unit->kind, unit->unit);
    // The extra data ties the seal to its base, seq, maker and unit, so a part stored under
    // different values does not open.
    auto plain = open_with_ring(**ring, seal, platform::as_bytes(aad));
    std::optional<Part> part;
    if (plain) {
      if (auto read = part_from_json(*plain)) part = std::move(*read);
    }
    if (part) {
      opened.push_back(std::move(*part));
    } else {
      notes.push_back(row.maker + ": badSeal (snapshot part)");
    }
    // Deleted whether it opened or not: the key was there, so another try on a broken part would
    // only repeat the note.
    auto gone = run_cached(conn, "DELETE FROM main.sync_e2e_held WHERE id = ?1", {row.id});
    // Earlier rows may already be deleted at this point and their parts are lost with the error,
    // so the caller must roll back.
    if (!gone) return fail(std::move(gone.error()));
  }
  return opened;
}

Result<std::vector<Part>> open_held_parts(E2eState& state, Connection& conn, std::vector<std::string>& notes) {
  EngineLineKeys keys(state, conn);
  return open_held_parts(keys, conn, notes);
}

Result<uint64_t> held_part_count(Connection& conn) {
  return count_rows_if_table(conn, "sync_e2e_held", "SELECT count(*) FROM main.sync_e2e_held");
}

Result<uint64_t> parked_line_count(Connection& conn) {
  return count_rows_if_table(conn, "sync_e2e_parked", "SELECT count(*) FROM main.sync_e2e_parked");
}

}  // namespace tw::core
