#include "core/tarnwick-core/sync/apply/intake.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

namespace {

// The insert of a sound new line, written out once per side so that no statement text is
// built from a stored value. A line already waiting at that number stays as it is: the insert
// then changes nothing, and only then is the waiting copy read to tell a repeat from a fork.
constexpr std::string_view kIntakeMainInsert =
    "INSERT INTO main.sync_inbox (device, n, line) VALUES (?1, ?2, ?3) ON CONFLICT(device, n) DO NOTHING";
constexpr std::string_view kIntakeLockedInsert =
    "INSERT INTO locked.sync_inbox (device, n, line) VALUES (?1, ?2, ?3) ON CONFLICT(device, n) DO NOTHING";

// The text an answer op of a body holds, compact as every body is written. Only bodies that
// hold it are read whole: most lines carry no answer.
constexpr std::string_view kAnswerTag = "\"t\":\"answer\"";

// The last line of `device` taken in here, as (n, hash); a device without a row stands at 0
// with its genesis hash.
Result<std::pair<uint64_t, std::string>> known_of(Connection& conn, std::string_view base, std::string_view device) {
  auto peer = sync_peer_get(conn, device);
  if (!peer) return fail(std::move(peer.error()));
  if (!*peer) return std::pair<uint64_t, std::string>{0, genesis_hash(base, device)};
  return std::pair<uint64_t, std::string>{static_cast<uint64_t>(std::max<int64_t>((*peer)->n, 0)),
                                          std::move((*peer)->hash)};
}

// A line of this device itself: lines up to the last one made here are its own echoes; one
// beyond it, correctly signed, means another install signs as this device, and sync halts.
Result<void> take_in_own_line(PullApplyContext& context, const DeviceList& list, const Line& line) {
  Connection& conn = context.writer->connection();
  auto own = sync_peer_get(conn, context.device_id);
  if (!own) return fail(std::move(own.error()));
  const uint64_t own_n = *own ? static_cast<uint64_t>(std::max<int64_t>((*own)->n, 0)) : 0;
  if (line.n <= own_n) return {};
  auto listed = list.devices.find(line.device);
  if (listed == list.devices.end() || check_listed_line(context.base, line, listed->second) != LineCheck::Good) {
    note_pull_problem(*context.report, line, kProblemBadSignature);
    return {};
  }
  note_pull_problem(*context.report, line, kProblemOwnAhead);
  return sync_state_set(conn, SyncStateKey::kHalted, kHaltedOwnAhead);
}

// Hands on the answers a sound line gives to the pauses of other devices' lines. An answer
// about the sender itself is passed over: a device never lifts a pause of its own lines.
Result<void> hand_on_answers(PullApplyContext& context, const Line& line) {
  if (line.body.find(kAnswerTag) == std::string::npos) return {};
  auto body = parse_body_json(line.body);
  if (!body) return {};
  for (const Op& op : body->ops) {
    const auto* answer = std::get_if<SyncAnswer>(&op);
    if (answer == nullptr || answer->device == line.device) continue;
    auto answered = answer_sync_pause(context, answer->device, answer->answer == AnswerChoice::Keep, false);
    if (!answered) return answered;
  }
  return {};
}

// Below this many lines a page's checks run on the calling thread alone; above it they spread
// over up to kMostCheckThreads threads, each taking an equal slice of the lines.
constexpr size_t kLinesPerCheckThread = 64;
constexpr unsigned kMostCheckThreads = 4;

// A listed device's key as this pull checks its lines: none when the key text does not read.
using PullKey = std::optional<LineKey>;

PullKey pull_key_of(const DeviceState& listed) {
  auto key = base64_decode_lenient(listed.key);
  if (!key) return std::nullopt;
  return LineKey(*key);
}

LineCheck check_with(std::string_view base, const Line& line, const PullKey& key) {
  if (!key) return LineCheck::BadSignature;
  return verify_line(base, line, *key);
}

// The signature and hash checks of the pulled lines of other listed devices that the intake
// will look at, made before it: each check is pure, so the lines of a page share their device's
// key, tested once, and spread over a few threads. None for a line the intake refuses first
// (its device unknown, removed below it, or this device).
std::vector<std::optional<LineCheck>> check_pulled_lines(std::string_view base, std::string_view this_device,
                                                         const DeviceList& list, const std::vector<Line>& lines) {
  std::map<std::string_view, PullKey, std::less<>> keys;
  std::vector<const PullKey*> key_of(lines.size(), nullptr);
  std::vector<size_t> checked;
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& line = lines[k];
    if (line.device == this_device) continue;
    auto listed = list.devices.find(line.device);
    if (listed == list.devices.end() || (listed->second.removed && line.n > listed->second.upto)) continue;
    auto key = keys.find(listed->first);
    if (key == keys.end()) key = keys.emplace(listed->first, pull_key_of(listed->second)).first;
    key_of[k] = &key->second;
    checked.push_back(k);
  }
  std::vector<std::optional<LineCheck>> out(lines.size());
  auto check_slice = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) out[checked[i]] = check_with(base, lines[checked[i]], *key_of[checked[i]]);
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({cores, kMostCheckThreads, checked.size() / kLinesPerCheckThread});
  if (threads <= 1) {
    check_slice(0, checked.size());
    return out;
  }
  const size_t slice = (checked.size() + threads - 1) / threads;
  {
    std::vector<std::jthread> helpers;
    size_t from = slice;
    for (; from < checked.size(); from += slice) {
      const size_t to = std::min(from + slice, checked.size());
      try {
        helpers.emplace_back(check_slice, from, to);
      } catch (...) {
        // No thread to be had: this thread checks the rest itself.
        check_slice(from, checked.size());
        break;
      }
    }
    check_slice(0, std::min(slice, checked.size()));
  }
  return out;
}

}  // namespace

LineCheck check_listed_line(std::string_view base, const Line& line, const DeviceState& listed) {
  auto key = base64_decode_lenient(listed.key);
  if (!key) return LineCheck::BadSignature;
  return verify_line(base, line, *key);
}

Result<bool> take_in_pulled_lines(PullApplyContext& context, E2eState& e2e, std::vector<Line> lines) {
  bool unknown_device_seen = false;
  if (lines.empty()) return unknown_device_seen;
  Connection& conn = context.writer->connection();
  PullReport& report = *context.report;
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  const std::string_view insert = *side == kSideLocked ? kIntakeLockedInsert : kIntakeMainInsert;
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));

  const std::vector<std::optional<LineCheck>> checks = check_pulled_lines(context.base, context.device_id, *list, lines);
  std::map<std::string, std::pair<uint64_t, std::string>, std::less<>> known;
  for (size_t k = 0; k < lines.size(); ++k) {
    Line& line = lines[k];
    if (line.device == context.device_id) {
      if (auto own = take_in_own_line(context, *list, line); !own) return fail(std::move(own.error()));
      continue;
    }
    auto listed = list->devices.find(line.device);
    if (listed == list->devices.end()) {
      note_pull_problem(report, line, kProblemUnknownDevice);
      unknown_device_seen = true;
      continue;
    }
    const DeviceState& device = listed->second;
    if (device.removed && line.n > device.upto) {
      note_pull_problem(report, line, kProblemRemovedDevice);
      continue;
    }
    // The intake moves no device's last taken line (the apply does), so each device's is read
    // once per pull.
    auto known_it = known.find(line.device);
    if (known_it == known.end()) {
      auto read = known_of(conn, context.base, line.device);
      if (!read) return fail(std::move(read.error()));
      known_it = known.emplace(line.device, std::move(*read)).first;
    }
    switch (checks[k].value_or(LineCheck::BadSignature)) {
      case LineCheck::HashDiffers: note_pull_problem(report, line, kProblemBadHash); continue;
      case LineCheck::BadSignature: note_pull_problem(report, line, kProblemBadSignature); continue;
      case LineCheck::Good: break;
    }
    const auto& [known_n, known_hash] = known_it->second;
    if (line.n < known_n) {
      ++report.already_had;
      continue;
    }
    if (line.n == known_n) {
      if (line.hash == known_hash) {
        ++report.already_had;
      } else {
        note_pull_problem(report, line, kProblemFork);
      }
      continue;
    }
    // Stored numbers are signed: a line past them can never follow on in any chain here, and
    // storing it under another number would make the next such line collide with it.
    if (line.n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      note_pull_problem(report, line, kProblemFork);
      continue;
    }
    std::string text = write_line_json(line);
    auto stored = run_cached(conn, insert, {line.device, static_cast<int64_t>(line.n), text});
    if (!stored) return fail(std::move(stored.error()));
    if (*stored == 0) {
      // The waiting copy stays as it is either way: a second copy never replaces it.
      auto waiting = inbox_line_get(conn, *side, line.device, line.n);
      if (!waiting) return fail(std::move(waiting.error()));
      bool repeat = false;
      if (*waiting) {
        auto held = parse_line_json(**waiting);
        repeat = held && held->hash == line.hash;
      }
      if (repeat) {
        ++report.already_had;
      } else {
        note_pull_problem(report, line, kProblemFork);
      }
      continue;
    }
    if (auto keys = take_in_line_keys(conn, e2e, line); !keys) return fail(std::move(keys.error()));
    if (!device.removed) {
      if (auto handed = hand_on_answers(context, line); !handed) return fail(std::move(handed.error()));
    }
    const std::string device_id = line.device;
    const uint64_t n = line.n;
    context.parsed_lines.keep(device_id, n, std::move(text), std::move(line));
  }
  return unknown_device_seen;
}

}  // namespace tw::core::sync
