#include "core/tarnwick-core/sync/push.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/opening.h"
#include "core/tarnwick-core/sync/person_signed.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/sync/take_up_guard.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::json {

template <>
struct Record<core::sync::PushBatch> {
  using R = core::sync::PushBatch;
  static constexpr std::string_view name = "PushBatch";
  static constexpr auto fields =
      std::make_tuple(field<&R::base>("base"), field<&R::device>("device"), field<&R::lines>("lines"));
};

template <>
struct Record<core::sync::PushResponse> {
  using R = core::sync::PushResponse;
  static constexpr std::string_view name = "PushResponse";
  static constexpr auto fields =
      std::make_tuple(field<&R::ok>("ok"), field<&R::acked>("acked").defaulted(), field<&R::head>("head").defaulted(),
                      field<&R::error>("error").defaulted().when_set(), field<&R::have>("have").defaulted().when_set(),
                      field<&R::n>("n").defaulted().when_set(), field<&R::base>("base").defaulted().when_set(),
                      field<&R::root>("root").defaulted().when_set());
};

}  // namespace tw::json

namespace tw::core::sync {

std::string write_push_batch_json(const PushBatch& batch) { return json::to_json(batch); }
json::JsonResult<PushBatch> parse_push_batch_json(std::string_view text) { return json::from_text<PushBatch>(text); }
std::string write_push_response_json(const PushResponse& answer) { return json::to_json(answer); }
json::JsonResult<PushResponse> parse_push_response_json(std::string_view text) {
  return json::from_text<PushResponse>(text);
}

namespace {

// The statements on the outgoing queue, written out once per side: the side is one of two fixed
// names, so no statement text is ever built from a stored or outside value.
struct OutgoingStatements {
  std::string_view sign_unsigned;
  std::string_view lines_above;
  std::string_view lowest_line;
  std::string_view drop_up_to;
};

constexpr OutgoingStatements kMainOutgoing{
    "UPDATE main.sync_out SET sig = tw_line_signature(?1, hash) WHERE sig IS NULL",
    "SELECT n, prev, hash, sig, body FROM main.sync_out WHERE n > ?1 ORDER BY n LIMIT ?2",
    "SELECT min(n) FROM main.sync_out",
    "DELETE FROM main.sync_out WHERE n <= ?1",
};
constexpr OutgoingStatements kLockedOutgoing{
    "UPDATE locked.sync_out SET sig = tw_line_signature(?1, hash) WHERE sig IS NULL",
    "SELECT n, prev, hash, sig, body FROM locked.sync_out WHERE n > ?1 ORDER BY n LIMIT ?2",
    "SELECT min(n) FROM locked.sync_out",
    "DELETE FROM locked.sync_out WHERE n <= ?1",
};

Result<const OutgoingStatements*> outgoing_statements(Connection& conn) {
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  return *side == kSideLocked ? &kLockedOutgoing : &kMainOutgoing;
}

// Line numbers are stored as SQLite integers; a mark beyond their range binds as the largest.
int64_t as_line_number(uint64_t n) {
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

// Every unsigned line is signed by one UPDATE over the queue: SQLite walks the rows once, in
// ascending n, and hands each row's hash to line_signature, which stores the base64 signature in
// the same row. No hash is copied out into a list, and no row is looked up again by its number.
// The signer reaches the function as a pointer bound to the statement for that one run, so the
// function signs nothing outside a push preparation.
constexpr const char* kLineSignatureFunction = "tw_line_signature";
constexpr const char* kLineSigningPointer = "tw.line_signing";
// Client data on the connection that says the function is registered there: registering it
// again would make SQLite drop every prepared statement of the connection.
constexpr const char* kLineSignatureRegistered = "tw.line_signature_registered";

struct LineSigning {
  const DeviceSigner& signer;
  // The signer's own error, handed back as it came instead of SQLite's text for it.
  std::optional<EngineError> failure;
};

void line_signature(sqlite3_context* ctx, int, sqlite3_value** args) {
  auto* signing = static_cast<LineSigning*>(sqlite3_value_pointer(args[0], kLineSigningPointer));
  if (signing == nullptr) {
    sqlite3_result_error(ctx, "a line is signed only while a push is prepared", -1);
    return;
  }
  const unsigned char* text = sqlite3_value_text(args[1]);
  if (text == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string_view hash(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(args[1])));
  auto sig = sign_line(signing->signer, hash);
  if (!sig) {
    signing->failure = std::move(sig.error());
    sqlite3_result_error(ctx, "the line could not be signed", -1);
    return;
  }
  sqlite3_result_text(ctx, sig->data(), static_cast<int>(sig->size()), SQLITE_TRANSIENT);
}

Result<void> register_line_signature(Connection& conn) {
  sqlite3* db = conn.handle();
  if (sqlite3_get_clientdata(db, kLineSignatureRegistered) != nullptr) return {};
  // Top-level SQL only: no trigger or view stored in a file can call it.
  const int rc = sqlite3_create_function_v2(db, kLineSignatureFunction, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                            line_signature, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(map_sqlite_error(SqliteError::from_code(db, rc)));
  static char registered = 1;
  // Without the mark the next round registers the same function again, which is only slower.
  (void)sqlite3_set_clientdata(db, kLineSignatureRegistered, &registered, nullptr);
  return {};
}

// Every unsigned line gets its signature, oldest first; the first failure ends the round and the
// caller's transaction drops the signatures made before it.
Result<void> sign_unsigned_lines(Connection& conn, const OutgoingStatements& out, const DeviceSigner& signer) {
  if (auto registered = register_line_signature(conn); !registered) return registered;
  auto st = prepare_cached(conn, out.sign_unsigned);
  if (!st) return fail(std::move(st.error()));
  LineSigning signing{signer, std::nullopt};
  sqlite3_stmt* raw = st->raw();
  if (const int rc = sqlite3_bind_pointer(raw, 1, &signing, kLineSigningPointer, nullptr); rc != SQLITE_OK) {
    return fail(map_sqlite_error(SqliteError::from_code(sqlite3_db_handle(raw), rc)));
  }
  // An UPDATE without RETURNING gives no row: one step runs it whole.
  auto step = sqlite_rows_next(*st);
  (void)reset_statement(*st);
  // The pointer must not outlive this frame on the cached statement.
  sqlite3_clear_bindings(raw);
  if (!step) {
    if (signing.failure) return fail(std::move(*signing.failure));
    return fail(map_sqlite_error(std::move(step.error())));
  }
  return {};
}

Result<std::vector<Line>> lines_above(Connection& conn, const OutgoingStatements& out, std::string_view device,
                                      uint64_t acked, uint64_t limit) {
  auto st = prepare_cached(conn, out.lines_above);
  if (!st) return fail(std::move(st.error()));
  return mapped(
      query_rows(*st, {as_line_number(acked), as_line_number(limit)}, [device](const Row& row) -> SqlResult<Line> {
        Line line;
        line.device = std::string(device);
        auto n = row.get<int64_t>(0);
        if (!n) return std::unexpected(std::move(n.error()));
        line.n = static_cast<uint64_t>(*n);
        auto prev = row.get<std::string>(1);
        if (!prev) return std::unexpected(std::move(prev.error()));
        line.prev = std::move(*prev);
        auto hash = row.get<std::string>(2);
        if (!hash) return std::unexpected(std::move(hash.error()));
        line.hash = std::move(*hash);
        auto sig = row.get<std::string>(3);
        if (!sig) return std::unexpected(std::move(sig.error()));
        line.sig = std::move(*sig);
        auto body = row.get<std::string>(4);
        if (!body) return std::unexpected(std::move(body.error()));
        line.body = std::move(*body);
        return line;
      }));
}

Result<void> set_state_number(Connection& conn, SyncStateKey key, uint64_t value) {
  return sync_state_set(conn, key, std::to_string(value));
}

// The box holds fewer lines than it acknowledged. Going back to its `have` works only while the
// lines after it are still here; otherwise this device cannot make the box whole again.
Result<void> take_gap(Connection& conn, const OutgoingStatements& out, uint64_t have) {
  auto acked = sync_state_get_number(conn, SyncStateKey::kAcked);
  if (!acked) return fail(std::move(acked.error()));
  if (have >= *acked) return {};
  auto st = prepare_cached(conn, out.lowest_line);
  if (!st) return fail(std::move(st.error()));
  auto lowest = mapped(query_row(*st, {}, column<std::optional<int64_t>>(0)));
  if (!lowest) return fail(std::move(lowest.error()));
  if (!*lowest || static_cast<uint64_t>(**lowest) > have + 1) {
    return sync_state_set(conn, SyncStateKey::kHalted, kHaltedBoxLostLines);
  }
  return set_state_number(conn, SyncStateKey::kAcked, have);
}

Result<void> take_acknowledgement(Connection& conn, const OutgoingStatements& out, uint64_t box_acked) {
  auto sent = sync_state_get_number(conn, SyncStateKey::kSent);
  if (!sent) return fail(std::move(sent.error()));
  auto acked = sync_state_get_number(conn, SyncStateKey::kAcked);
  if (!acked) return fail(std::move(acked.error()));
  // The box cannot acknowledge what it was never handed, nor take back what it acknowledged.
  const uint64_t next = std::max(std::min(*sent, box_acked), *acked);
  if (auto set = set_state_number(conn, SyncStateKey::kAcked, next); !set) return set;
  return execute_cached(conn, out.drop_up_to, {as_line_number(next)});
}

Result<void> take_refusal(Connection& conn, const OutgoingStatements& out, const PushResponse& answer) {
  if (!answer.error) return {};
  const std::string_view code = *answer.error;
  if (code == kPushErrorFork) return sync_state_set(conn, SyncStateKey::kHalted, kHaltedFork);
  if (code == kPushErrorGap) return take_gap(conn, out, answer.have.value_or(0));
  if (code == kPushErrorNoCommonBase) {
    auto base = require_sync_on(conn);
    if (!base) return fail(std::move(base.error()));
    // Only a box that proves the account moved may stop sync; a bare claim is not believed.
    auto moved = box_root_is_member(conn, *base, answer.base, answer.root);
    if (!moved) return fail(std::move(moved.error()));
    if (*moved) return sync_state_set(conn, SyncStateKey::kHalted, kHaltedNoCommonBase);
  }
  return {};
}

}  // namespace

Result<PushBatch> sync_push_prepare(Engine& engine, const DeviceSigner& signer, uint64_t limit) {
  const std::string& device = engine.device_id();
  E2eState& e2e = engine.shared()->e2e;
  return engine.write_txn([&](Connection& conn) -> Result<PushBatch> {
    // Every unsigned line is rewritten with its signature in this one transaction: the opening
    // gives the locked file the cache room for it.
    auto base = open_sync_transaction(conn, SyncOpening::WithTables);
    if (!base) return fail(std::move(base.error()));
    // A take-up cut off before this is put right before the key intake changes what it kept.
    if (auto settled = settle_cut_take_up(conn); !settled) return fail(std::move(settled.error()));
    // Records the intake could not use stay queued with their notes; they do not stop the push.
    if (auto intake = process_incoming_key_records(conn, e2e, device); !intake) return fail(std::move(intake.error()));
    // The batch carries every change made so far, a due key announcement first.
    // The cut take-up was settled above.
    if (auto absorbed =
            absorb_log_line_settled(conn, device, *base, engine.engine_random(), e2e, true, platform::wall_clock_ms());
        !absorbed) {
      return fail(std::move(absorbed.error()));
    }
    auto out = outgoing_statements(conn);
    if (!out) return fail(std::move(out.error()));
    if (auto listed = require_device_listed_with_key(conn, device, signer); !listed) {
      return fail(std::move(listed.error()));
    }
    if (auto signed_lines = sign_unsigned_lines(conn, **out, signer); !signed_lines) {
      return fail(std::move(signed_lines.error()));
    }
    auto acked = sync_state_get_number(conn, SyncStateKey::kAcked);
    if (!acked) return fail(std::move(acked.error()));
    auto lines = lines_above(conn, **out, device, *acked, limit);
    if (!lines) return fail(std::move(lines.error()));
    if (!lines->empty()) {
      auto sent = sync_state_get_number(conn, SyncStateKey::kSent);
      if (!sent) return fail(std::move(sent.error()));
      if (*sent < lines->back().n) {
        if (auto set = set_state_number(conn, SyncStateKey::kSent, lines->back().n); !set) {
          return fail(std::move(set.error()));
        }
      }
    }
    return PushBatch{std::move(*base), device, std::move(*lines)};
  });
}

Result<SyncStatus> sync_push_answer(Engine& engine, const PushResponse& answer) {
  const std::string& device = engine.device_id();
  return engine.write_txn([&](Connection& conn) -> Result<SyncStatus> {
    if (auto base = require_sync_on(conn); !base) return fail(std::move(base.error()));
    auto out = outgoing_statements(conn);
    if (!out) return fail(std::move(out.error()));
    auto taken = answer.ok ? take_acknowledgement(conn, **out, answer.acked) : take_refusal(conn, **out, answer);
    if (!taken) return fail(std::move(taken.error()));
    return load_sync_status(conn, device);
  });
}

}  // namespace tw::core::sync
