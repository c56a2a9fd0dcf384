#include "core/tarnwick-core/sync/apply/inbox_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/storage_helpers.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/gate.h"
#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/apply/line_ops.h"
#include "core/tarnwick-core/sync/apply/mass_delete.h"
#include "core/tarnwick-core/sync/apply/newer_format.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/apply/synced_op.h"
#include "core/tarnwick-core/sync/apply/waiting.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/file_seal.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

namespace {

constexpr std::string_view kRemovalNote = "{} was removed: {} change(s) of it kept aside are dropped.";
constexpr std::string_view kParkedFailureNote = "{} line {} (kept aside) was not applied and waits: {}";
constexpr std::string_view kParkedNote = "{}: a change sealed with a key this device does not have yet is kept aside.";
constexpr std::string_view kPlainChangeNote =
    "{} sent a change of an end-to-end item in plain (it had not learned that it is end-to-end yet). It is kept; a "
    "new snapshot will drop the plain copy from the cloud.";
constexpr std::string_view kLineFailureNote = "{} line {} was not applied and waits: {}";

constexpr std::string_view kTooManyParked = "tooManyParked";

// How many waiting lines of a device are read in one statement: first a few, then more while the
// device's lines keep going in.
constexpr uint64_t kFirstInboxRun = 16;
constexpr uint64_t kLongestInboxRun = 256;
constexpr uint64_t kFirstGroupRun = 4;
constexpr std::string_view kFork = "fork";
constexpr std::string_view kDeviceListFork = "deviceListFork";

// The statements over one side's inbox, written out per side so that no statement text is built
// from a value.
struct InboxApplyStatements {
  std::string_view drop_above;
  // The numbers of the device's waiting lines from ?2 on, in order: the unbroken run that
  // starts there is walked along the key to its first gap (waiting_run_end).
  std::string_view numbers_from;
  // Whether a line of the device above ?2 waits.
  std::string_view waits_above;
};
constexpr InboxApplyStatements kMainInboxApply{
    "DELETE FROM main.sync_inbox WHERE device = ?1 AND n > ?2",
    "SELECT n FROM main.sync_inbox WHERE device = ?1 AND n >= ?2 ORDER BY n",
    "SELECT EXISTS (SELECT 1 FROM main.sync_inbox WHERE device = ?1 AND n > ?2)"};
constexpr InboxApplyStatements kLockedInboxApply{
    "DELETE FROM locked.sync_inbox WHERE device = ?1 AND n > ?2",
    "SELECT n FROM locked.sync_inbox WHERE device = ?1 AND n >= ?2 ORDER BY n",
    "SELECT EXISTS (SELECT 1 FROM locked.sync_inbox WHERE device = ?1 AND n > ?2)"};

// The last line of the unbroken run of the device's waiting lines that starts with its first
// waiting line at or after `n`; `n` itself when none waits there. One walk along the inbox's
// key that stops at the first gap, so a long backlog costs a step per line of the run, not a
// look-up per line.
Result<uint64_t> waiting_run_end(Connection& conn, const InboxApplyStatements& statements, const std::string& device,
                                 int64_t n) {
  auto st = prepare_cached(conn, statements.numbers_from);
  if (!st) return fail(std::move(st.error()));
  auto walked = [&]() -> SqlResult<int64_t> {
    const Param params[] = {device, n};
    if (auto b = bind_params(*st, Params(params)); !b) return std::unexpected(std::move(b.error()));
    std::optional<int64_t> last;
    for (;;) {
      auto step = sqlite_rows_next(*st);
      if (!step) return std::unexpected(std::move(step.error()));
      if (!*step) break;
      auto number = Row(st->raw()).get<int64_t>(0);
      if (!number) return std::unexpected(std::move(number.error()));
      if (last && *number != *last + 1) break;
      last = *number;
    }
    return last.value_or(n);
  }();
  auto reset = reset_statement(*st);
  if (!walked) return fail(map_sqlite_error(std::move(walked.error())));
  if (!reset) return fail(map_sqlite_error(std::move(reset.error())));
  return static_cast<uint64_t>(std::max<int64_t>(*walked, 0));
}

Result<void> run_savepoint_sql(Connection& conn, std::string_view sql) {
  if (auto r = conn.execute_batch(sql); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

// Line numbers are SQLite integers.
int64_t line_number_param(uint64_t n) {
  return static_cast<int64_t>(std::min<uint64_t>(n, static_cast<uint64_t>(INT64_MAX)));
}

// What a rolled-back line must not leave in the report: the savepoint takes its rows and log line
// back, and the counters and the newest clock must follow.
struct LineUndoMark {
  uint64_t changed_ops = 0;
  uint64_t unchanged_ops = 0;
  uint64_t conflict_copies = 0;
  std::optional<std::string> newest_remote_clock;
};

LineUndoMark mark_before_line(const PullApplyContext& context) {
  return LineUndoMark{context.report->changed_ops, context.report->unchanged_ops, context.report->conflict_copies,
                      context.newest_remote_clock};
}

void put_back_line_mark(PullApplyContext& context, LineUndoMark mark) {
  context.report->changed_ops = mark.changed_ops;
  context.report->unchanged_ops = mark.unchanged_ops;
  context.report->conflict_copies = mark.conflict_copies;
  context.newest_remote_clock = std::move(mark.newest_remote_clock);
}

// Opens a line into the run's kept outcome (open_line_into): the body to apply, or null with the
// outcome in `out`. Without a key state at hand a plain body is applied as it is, not copied, and
// a sealed one waits for a ring.
Result<const Body*> open_pulled_line(const InboxApplyServices& services, std::string_view base, const Line& line,
                                     const Body& body, const PulledLineExt& ext, LineOpening& out) {
  if (services.keys != nullptr) return open_line_into(*services.keys, base, line, body, ext, out);
  out.bad.clear();
  if (line_is_sealed(ext)) {
    out.kind = LineOpening::Kind::NoKeyRing;
    return nullptr;
  }
  out.kind = LineOpening::Kind::Opened;
  return &body;
}

// The end-to-end tombstones of a sealed line's deletes, so a later plain put cannot bring them back.
Result<void> add_tombs_of_deletes(Connection& conn, const Body& body) {
  for (const Op& op : body.ops) {
    if (const auto* del = std::get_if<SyncDel>(&op)) {
      if (auto r = add_e2e_tomb(conn, del->table, del->key); !r) return r;
    }
  }
  return {};
}

Result<bool> any_op_clock_ahead(const Body& body, int64_t limit_ms) {
  if (clock_ahead(body.hlc, limit_ms)) return true;
  return std::ranges::any_of(body.ops, [&](const Op& op) { return op_clock_ahead(op, limit_ms); });
}

class InboxRun {
 public:
  InboxRun(PullApplyContext& context, const InboxApplyServices& services, std::string_view side, DeviceList list,
           bool key_record)
      : context_(context),
        services_(services),
        conn_(context.writer->connection()),
        side_(side),
        side_kind_(side == kSideLocked ? Side::Locked : Side::Main),
        statements_(side == kSideLocked ? kLockedInboxApply : kMainInboxApply),
        list_(std::move(list)),
        key_record_(key_record) {}

  Result<void> parked_lines();
  Result<void> inbox_passes();

 private:
  enum class Step : uint8_t { Took, Leave };

  Result<void> drop_parked_of_gone_devices();
  Result<void> retry_parked_line(const std::string& device, int64_t n, const std::string& text);
  Result<bool> device_chain_fits_removal(const std::string& device, uint64_t taken, const std::string& taken_hash);
  Result<uint64_t> device_lines(const std::string& device);
  Result<Step> inbox_line(const std::string& device, uint64_t n, std::string text, std::string& last_hash);
  Result<Step> keep_aside(const Line& line, std::string& last_hash);
  Result<Step> apply_inbox_line(const Line& line, const Body& opened, bool sealed, uint64_t dropped,
                                std::string& last_hash);
  Result<void> drop_inbox_line(const Line& line) {
    return delete_next_inbox_line(side_kind_, line.device, line_number_param(line.n) - 1, conn_);
  }
  void problem(const Line& line, std::string_view code) { note_pull_problem(*context_.report, line, code); }
  void note(std::string text) { context_.report->notes.push_back(std::move(text)); }

  PullApplyContext& context_;
  const InboxApplyServices& services_;
  Connection& conn_;
  std::string_view side_;
  Side side_kind_;
  const InboxApplyStatements& statements_;
  DeviceList list_;
  std::set<std::string, std::less<>> skip_;
  // Whether this device holds a key record. Only the intake of key records, which runs before
  // the lines are applied, makes one where there was none; without one no item lives end-to-end
  // here, so a plain line touches no end-to-end unit and that is not looked up line by line.
  bool key_record_;
  std::vector<PauseRow> pauses_;
  // The outcome every line of the run is opened into, kept so that an opened body's texts and
  // lists serve the next line; what it holds is read only through the opening's result.
  LineOpening opening_;
  // approved:{device} of the device whose lines are being taken; only an answer moves it, and
  // answers are handed on when lines are taken in, never while they are applied.
  uint64_t approved_ = 0;
  bool halted_ = false;
};

Result<void> InboxRun::drop_parked_of_gone_devices() {
  auto st = prepare_cached(conn_, "SELECT DISTINCT device FROM main.sync_e2e_parked ORDER BY device");
  if (!st) return fail(std::move(st.error()));
  auto devices = mapped(query_rows(*st, {}, column<std::string>(0)));
  if (!devices) return fail(std::move(devices.error()));
  for (const std::string& device : *devices) {
    auto listed = list_.devices.find(device);
    Result<int64_t> dropped = 0;
    if (listed == list_.devices.end()) {
      dropped = run_cached(conn_, "DELETE FROM main.sync_e2e_parked WHERE device = ?1", {device});
    } else if (listed->second.removed) {
      dropped = run_cached(conn_, "DELETE FROM main.sync_e2e_parked WHERE device = ?1 AND n > ?2",
                           {device, line_number_param(listed->second.upto)});
    }
    if (!dropped) return fail(std::move(dropped.error()));
    if (*dropped > 0) note(fmt::format(fmt::runtime(kRemovalNote), device, *dropped));
  }
  return {};
}

Result<void> InboxRun::parked_lines() {
  auto count = parked_line_count(conn_);
  if (!count) return fail(std::move(count.error()));
  if (*count == 0) return {};
  if (auto r = drop_parked_of_gone_devices(); !r) return r;

  auto st = prepare_cached(conn_, "SELECT device, n, line FROM main.sync_e2e_parked ORDER BY device, n");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::tuple<std::string, int64_t, std::string>> {
    auto device = row.get<std::string>(0);
    if (!device) return std::unexpected(std::move(device.error()));
    auto n = row.get<int64_t>(1);
    if (!n) return std::unexpected(std::move(n.error()));
    auto line = row.get<std::string>(2);
    if (!line) return std::unexpected(std::move(line.error()));
    return std::tuple{std::move(*device), *n, std::move(*line)};
  }));
  if (!rows) return fail(std::move(rows.error()));
  for (const auto& [device, n, text] : *rows) {
    if (auto r = retry_parked_line(device, n, text); !r) return r;
  }
  return {};
}

Result<void> InboxRun::retry_parked_line(const std::string& device, int64_t n, const std::string& text) {
  auto line = parse_line_json(text);
  if (!line) return delete_parked_line(conn_, device, n);
  PulledBody once = read_pulled_body(line->body);
  if (!once.body) return delete_parked_line(conn_, device, n);
  const Body* body = &*once.body;

  auto opening = open_pulled_line(services_, context_.base, *line, *body, once.ext, opening_);
  if (!opening) return fail(std::move(opening.error()));
  switch (opening_.kind) {
    case LineOpening::Kind::NoKeyRing:
    case LineOpening::Kind::NoUnitKey:
    case LineOpening::Kind::Newer:
      return {};
    case LineOpening::Kind::Bad:
      problem(*line, opening_.bad);
      return delete_parked_line(conn_, device, n);
    case LineOpening::Kind::Opened:
      break;
  }
  const Body& opened = **opening;

  auto verdict = line_verdict(*context_.writer, list_, *line, opened, true, services_.now_ms);
  if (!verdict) return fail(std::move(verdict.error()));
  if (verdict->kind == LineVerdict::Kind::Hold) return {};
  if (verdict->kind == LineVerdict::Kind::Refuse) {
    problem(*line, verdict->problem);
    return delete_parked_line(conn_, device, n);
  }

  if (auto r = run_savepoint_sql(conn_, "SAVEPOINT tw_sync_parked"); !r) return r;
  if (auto r = take_in_file_seals(conn_, opened.ops); !r) return r;
  LineUndoMark mark = mark_before_line(context_);
  if (auto applied = apply_line_body(context_, line->device, opened); !applied) {
    if (auto r = run_savepoint_sql(conn_, "ROLLBACK TO tw_sync_parked; RELEASE tw_sync_parked"); !r) return r;
    context_.writer->next_command();
    put_back_line_mark(context_, std::move(mark));
    note(fmt::format(fmt::runtime(kParkedFailureNote), device, n, applied.error().message));
    return {};
  }
  if (auto r = add_tombs_of_deletes(conn_, opened); !r) return r;
  if (auto r = delete_parked_line(conn_, device, n); !r) return r;
  if (auto r = sync_state_delete(conn_, parked_ok_key(device, static_cast<uint64_t>(n))); !r) return r;
  if (verdict->dropped > 0) {
    if (auto r = add_recent_deletes(conn_, device, verdict->dropped, services_.now_ms); !r) return r;
  }
  if (auto r = run_savepoint_sql(conn_, "RELEASE tw_sync_parked"); !r) return r;
  ++context_.report->lines_applied;
  return {};
}

// A removed device's lines up to its removal point count only when they chain to the hash the
// device list recorded for that point; a missing line leaves the device for now.
Result<bool> InboxRun::device_chain_fits_removal(const std::string& device, uint64_t taken,
                                                 const std::string& taken_hash) {
  const DeviceState& state = list_.devices.find(device)->second;
  std::string expected = taken_hash;
  std::optional<Line> last;
  for (uint64_t n = taken + 1; n <= state.upto; ++n) {
    auto text = inbox_line_get(conn_, side_, device, n);
    if (!text) return fail(std::move(text.error()));
    if (!*text) return false;
    auto line = parse_line_json(**text);
    if (!line || line->prev != expected) {
      if (line) last = std::move(*line);
      break;
    }
    expected = line->hash;
    last = std::move(*line);
    if (n == state.upto && expected == state.upto_hash) return true;
  }
  Line reported = last.value_or(Line{device, taken + 1, {}, {}, {}, {}});
  problem(reported, kFork);
  if (auto r = execute_cached(conn_, statements_.drop_above, {device, line_number_param(taken)}); !r) {
    return fail(std::move(r.error()));
  }
  return false;
}

Result<InboxRun::Step> InboxRun::keep_aside(const Line& line, std::string& last_hash) {
  if (auto r = ensure_e2e_tables(conn_); !r) return fail(std::move(r.error()));
  auto st = prepare_cached(conn_, "SELECT count(*) FROM main.sync_e2e_parked WHERE device = ?1");
  if (!st) return fail(std::move(st.error()));
  auto held = mapped(query_row(*st, {line.device}, column<int64_t>(0)));
  if (!held) return fail(std::move(held.error()));
  if (*held >= kMaxParkedLinesPerDevice) {
    // No room: the line and the device's later lines wait in the inbox, the chain stays before
    // it, until kept-aside lines are applied or a snapshot heals. Told once per pull.
    const PullProblem told{line.device, std::string(kTooManyParked), line.n};
    if (std::ranges::find(context_.report->problems, told) == context_.report->problems.end()) {
      problem(line, kTooManyParked);
    }
    return Step::Leave;
  }
  if (auto r = execute_cached(conn_,
                              "INSERT OR IGNORE INTO main.sync_e2e_parked (device, n, line, at) VALUES (?1, ?2, ?3, ?4)",
                              {line.device, line_number_param(line.n), write_line_json(line), services_.now_ms});
      !r) {
    return fail(std::move(r.error()));
  }
  note(fmt::format(fmt::runtime(kParkedNote), line.device));
  if (auto r = sync_peer_set(conn_, line.device, line_number_param(line.n), line.hash); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = drop_inbox_line(line); !r) return fail(std::move(r.error()));
  last_hash = line.hash;
  return Step::Took;
}

Result<InboxRun::Step> InboxRun::apply_inbox_line(const Line& line, const Body& opened, bool sealed, uint64_t dropped,
                                                  std::string& last_hash) {
  if (auto r = run_savepoint_sql(conn_, "SAVEPOINT tw_sync_line"); !r) return fail(std::move(r.error()));
  if (sealed) {
    if (auto r = take_in_file_seals(conn_, opened.ops); !r) return fail(std::move(r.error()));
  }
  LineUndoMark mark = mark_before_line(context_);
  if (auto applied = apply_line_body(context_, line.device, opened); !applied) {
    if (auto r = run_savepoint_sql(conn_, "ROLLBACK TO tw_sync_line; RELEASE tw_sync_line"); !r) {
      return fail(std::move(r.error()));
    }
    context_.writer->next_command();
    put_back_line_mark(context_, std::move(mark));
    note(fmt::format(fmt::runtime(kLineFailureNote), line.device, line.n, applied.error().message));
    skip_.insert(line.device);
    return Step::Leave;
  }
  if (auto r = sync_peer_set(conn_, line.device, line_number_param(line.n), line.hash); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = drop_inbox_line(line); !r) return fail(std::move(r.error()));
  if (sealed) {
    if (auto r = add_tombs_of_deletes(conn_, opened); !r) return fail(std::move(r.error()));
  }
  if (dropped > 0) {
    if (auto r = add_recent_deletes(conn_, line.device, dropped, services_.now_ms); !r) {
      return fail(std::move(r.error()));
    }
  }
  if (!sealed && key_record_) {
    auto units = sealed_units_of_ops(conn_, opened.ops);
    if (!units) return fail(std::move(units.error()));
    for (const auto& [kind, id] : *units) {
      if (auto r = record_e2e_past(conn_, unit_kind_text(kind), id, services_.now_ms); !r) {
        return fail(std::move(r.error()));
      }
    }
    if (!units->empty()) note(fmt::format(fmt::runtime(kPlainChangeNote), line.device));
  }
  if (auto r = run_savepoint_sql(conn_, "RELEASE tw_sync_line"); !r) return fail(std::move(r.error()));
  ++context_.report->lines_applied;
  last_hash = line.hash;
  return Step::Took;
}

// One waiting line of a device, through the checks in their fixed order: every device decides
// alike, so a line that one device applies every other device applies too.
Result<InboxRun::Step> InboxRun::inbox_line(const std::string& device, uint64_t n, std::string text,
                                            std::string& last_hash) {
  const std::shared_ptr<ParsedLine> parsed = context_.parsed_lines.parsed(device, n, std::move(text));
  if (!parsed->line) {
    if (auto r = delete_next_inbox_line(side_kind_, device, line_number_param(n) - 1, conn_); !r) {
      return fail(std::move(r.error()));
    }
    return Step::Leave;
  }
  Line line = *parsed->line;
  // The row's key is what the chain follows, whatever the stored text claims.
  line.device = device;
  line.n = n;
  auto drop = [&](std::string_view code) -> Result<Step> {
    problem(line, code);
    if (auto r = drop_inbox_line(line); !r) return fail(std::move(r.error()));
    return Step::Leave;
  };

  if (line.prev != last_hash) return drop(kFork);
  for (const PauseRow& pause : pauses_) {
    if (pause.device == device && pause.from_n <= line_number_param(n)) return Step::Leave;
  }
  const json::JsonResult<Body>& body = *ParsedLines::body_of(*parsed);
  if (!body) {
    if (body_is_newer_format(line.body, body.error())) return Step::Leave;
    return drop(kBadBody);
  }
  // The extension members were read with the body, once, for the version, the seal and the
  // opening.
  const PulledLineExt& ext = parsed->ext;
  if (!body_version_readable(body->v, ext)) return Step::Leave;
  auto ahead = any_op_clock_ahead(*body, std::max<int64_t>(services_.now_ms, 0) + kFarClockMs);
  if (!ahead) return fail(std::move(ahead.error()));
  if (*ahead) return Step::Leave;
  if (body->dl == 0 || !body->dlh || body->dlh->size() != 64) return drop(kBadBody);
  auto unseen = seen_lines_missing(conn_, *body);
  if (!unseen) return fail(std::move(unseen.error()));
  if (!unseen->empty()) return Step::Leave;
  const ListHashMatch head = device_list_hash_matches(list_.entries, context_.base, body->dl, *body->dlh);
  if (head == ListHashMatch::Beyond) return Step::Leave;
  if (head == ListHashMatch::Different) {
    problem(line, kDeviceListFork);
    if (auto r = sync_state_set(conn_, SyncStateKey::kHalted, kHaltedDeviceListFork); !r) {
      return fail(std::move(r.error()));
    }
    halted_ = true;
    return Step::Leave;
  }

  const bool sealed = line_is_sealed(ext);
  auto opening = open_pulled_line(services_, context_.base, line, *body, ext, opening_);
  if (!opening) return fail(std::move(opening.error()));
  switch (opening_.kind) {
    case LineOpening::Kind::NoKeyRing:
      return Step::Leave;
    case LineOpening::Kind::NoUnitKey:
      return keep_aside(line, last_hash);
    case LineOpening::Kind::Bad:
      return drop(opening_.bad);
    case LineOpening::Kind::Newer:
      note_newer_app(*context_.report, device);
      return Step::Leave;
    case LineOpening::Kind::Opened:
      break;
  }
  const Body& opened = **opening;

  auto verdict = inbox_line_verdict(*context_.writer, list_, line, opened, services_.now_ms, pauses_, approved_);
  if (!verdict) return fail(std::move(verdict.error()));
  if (verdict->kind == LineVerdict::Kind::Hold) return Step::Leave;
  if (verdict->kind == LineVerdict::Kind::Refuse) return drop(verdict->problem);
  return apply_inbox_line(line, opened, sealed, verdict->dropped, last_hash);
}

Result<uint64_t> InboxRun::device_lines(const std::string& device) {
  auto peer = sync_peer_get(conn_, device);
  if (!peer) return fail(std::move(peer.error()));
  uint64_t taken = *peer ? static_cast<uint64_t>(std::max<int64_t>((*peer)->n, 0)) : 0;
  std::string last_hash = *peer ? (*peer)->hash : genesis_hash(context_.base, device);

  auto listed = list_.devices.find(device);
  if (listed != list_.devices.end() && listed->second.removed && !listed->second.upto_hash.empty() &&
      taken < listed->second.upto) {
    auto fits = device_chain_fits_removal(device, taken, last_hash);
    if (!fits) return fail(std::move(fits.error()));
    if (!*fits) return 0;
  }

  auto pauses = sync_pause_list(conn_);
  if (!pauses) return fail(std::move(pauses.error()));
  pauses_ = std::move(*pauses);
  auto approved = sync_state_get_number(conn_, approved_key(device));
  if (!approved) return fail(std::move(approved.error()));
  approved_ = *approved;

  // The device's waiting lines are read a run at a time: a step changes no waiting line but the
  // one it takes or drops, and a step that drops a line leaves the device, so the rows read ahead
  // stay as stored. The first runs are short, since a device often stops early (a pause, a wait).
  uint64_t took = 0;
  std::vector<InboxRow> run;
  size_t next = 0;
  uint64_t run_length = kFirstInboxRun;
  // The last line of the group being applied, once the group is known to be whole here.
  uint64_t group_whole_through = 0;
  for (uint64_t n = taken + 1;; ++n) {
    if (next == run.size()) {
      auto rows = inbox_lines_from(conn_, side_, device, n, run_length);
      if (!rows) return fail(std::move(rows.error()));
      run = std::move(*rows);
      next = 0;
      run_length = std::min(run_length * 2, kLongestInboxRun);
    }
    // No line waits at n: the device's chain stops here for now.
    if (next == run.size() || run[next].n != n) break;
    if (n > group_whole_through) {
      auto end = whole_group_end(conn_, context_.parsed_lines, side_, list_, device, n, run[next].text);
      if (!end) return fail(std::move(end.error()));
      if (!*end) break;
      group_whole_through = **end;
    }
    auto step = inbox_line(device, n, std::move(run[next++].text), last_hash);
    if (!step) return fail(std::move(step.error()));
    if (*step == Step::Leave) break;
    ++took;
  }
  return took;
}

Result<void> InboxRun::inbox_passes() {
  while (!halted_) {
    auto devices = inbox_devices(conn_, side_);
    if (!devices) return fail(std::move(devices.error()));
    uint64_t took = 0;
    for (const std::string& device : *devices) {
      if (skip_.contains(device)) continue;
      auto lines = device_lines(device);
      if (!lines) return fail(std::move(lines.error()));
      took += *lines;
      if (halted_) break;
    }
    // A line of one device may wait for a line of another that a later device in the order
    // provided; another pass lets it go.
    if (took == 0) break;
  }
  return {};
}

}  // namespace

namespace {

// The group of a stored line, or none when the line or its body does not read (such a line goes
// its own way in inbox_line). A sealed line's carrier names its group in plain.
std::optional<std::string> stored_line_group(ParsedLines& parsed_lines, const std::string& device, uint64_t n,
                                             std::string text) {
  const std::shared_ptr<ParsedLine> parsed = parsed_lines.parsed(device, n, std::move(text));
  if (!parsed->line) return std::nullopt;
  const json::JsonResult<Body>* body = ParsedLines::body_of(*parsed);
  if (body == nullptr || !*body) return std::nullopt;
  return (*body)->group;
}

}  // namespace

// A device writes a group's lines one after another, so while the run of waiting lines from `n`
// ends in the same group and the box holds more, the group is still coming; that is told from
// the run's two ends, so that every page of a long import does not read its lines again.
Result<std::optional<uint64_t>> whole_group_end(Connection& conn, ParsedLines& parsed_lines, std::string_view side,
                                                const DeviceList& list, const std::string& device, uint64_t n,
                                                std::string text) {
  const InboxApplyStatements& statements = side == kSideLocked ? kLockedInboxApply : kMainInboxApply;
  const std::optional<std::string> group = stored_line_group(parsed_lines, device, n, std::move(text));
  if (!group) return std::optional<uint64_t>(n);

  auto run_end = waiting_run_end(conn, statements, device, line_number_param(n));
  if (!run_end) return fail(std::move(run_end.error()));
  const uint64_t run_last = std::max<uint64_t>(n, *run_end);
  auto head = sync_state_get_number(conn, head_key(device));
  if (!head) return fail(std::move(head.error()));
  uint64_t box_head = *head;
  auto listed = list.devices.find(device);
  if (listed != list.devices.end() && listed->second.removed) box_head = std::min(box_head, listed->second.upto);
  // The box holds more of the device, and the run ends where this pull's lines end. A run that
  // stops at a hole below lines that already wait is not a page's cut: the hole is asked for by
  // name, and the lines before it go in as they used to.
  bool coming = box_head > run_last;
  if (coming) {
    auto above = prepare_cached(conn, statements.waits_above);
    if (!above) return fail(std::move(above.error()));
    auto waits = mapped(query_row(*above, {device, line_number_param(run_last)}, column<int64_t>(0)));
    if (!waits) return fail(std::move(waits.error()));
    coming = *waits == 0;
  }
  if (coming && run_last > n) {
    auto last_text = inbox_line_get(conn, side, device, run_last);
    if (!last_text) return fail(std::move(last_text.error()));
    if (*last_text && stored_line_group(parsed_lines, device, run_last, std::move(**last_text)) == group) {
      return std::optional<uint64_t>();
    }
  }

  uint64_t last = n;
  // Most groups are one line: the first look ahead reads only the next few.
  uint64_t run_length = kFirstGroupRun;
  bool run_ended = false;
  while (last < run_last && !run_ended) {
    auto rows = inbox_lines_from(conn, side, device, last + 1, run_length);
    if (!rows) return fail(std::move(rows.error()));
    run_ended = rows->empty();
    for (InboxRow& row : *rows) {
      if (row.n != last + 1) {
        run_ended = true;
        break;
      }
      if (stored_line_group(parsed_lines, device, row.n, std::move(row.text)) != group) {
        return std::optional<uint64_t>(last);
      }
      last = row.n;
    }
    run_length = std::min(run_length * 2, kLongestInboxRun);
  }
  if (coming && last == run_last) return std::optional<uint64_t>();
  return std::optional<uint64_t>(last);
}

Result<void> apply_remote_lines(PullApplyContext& context, const InboxApplyServices& services) {
  Connection& conn = context.writer->connection();
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  auto record = sync_e2e_get(conn, e2e_key::kRecord);
  if (!record) return fail(std::move(record.error()));
  InboxRun run(context, services, *side, std::move(*list), record->has_value());
  if (auto r = run.parked_lines(); !r) return r;
  return run.inbox_passes();
}

Result<void> apply_line_body(PullApplyContext& context, std::string_view device, const Body& body) {
  Writer& w = *context.writer;
  w.next_command();
  const std::string own_clock = w.hlc;
  std::string kept_group = w.group_id;
  const int64_t kept_at = w.at;
  std::optional<Actor> kept_actor = std::move(w.actor_override);

  Actor actor = Actor::make(body.actor.kind, body.actor.name, std::string(device));
  actor.reason = body.reason;
  w.actor_override = std::move(actor);
  w.group_id = body.group;
  w.at = body.at;
  note_remote_clock(context, body.hlc);

  auto applied = apply_line_op(context, device, body, own_clock);

  w.actor_override = std::move(kept_actor);
  w.group_id = std::move(kept_group);
  w.at = kept_at;
  return applied;
}

Result<PullSummary> apply_parked_lines(Engine& engine) { return sync_pull_apply(engine, PullApplyArgs{}); }

}  // namespace tw::core::sync
