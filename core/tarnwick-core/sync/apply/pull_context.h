// What one pull (or snapshot load) hands to every step that applies other devices' changes:
// the open writer of its transaction, who this device is, the report that gathers what happened,
// the newest remote clock applied so far and the rows that remote writes touched, which the
// fixes after the apply look at. It lives on the pull's stack for that one transaction; the
// writer and the report it points to must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::core {
class Writer;
}

namespace tw::core::sync {

// A pulled line (or device-list entry) that was refused or waits: the device or the source
// ("device-list"), the problem code ("badHash", ...) and the line or entry number.
struct PullProblem {
  std::string device;
  std::string code;
  uint64_t n = 0;
  bool operator==(const PullProblem&) const = default;
};

// A gap in another device's lines: the last line of it held here and the next one needed.
struct MissingLine {
  std::string device;
  uint64_t have = 0;
  uint64_t want = 0;
  bool operator==(const MissingLine&) const = default;
};

// The report of one pull. Problems are data, not errors: the pull goes on past them.
struct PullReport {
  std::vector<PullProblem> problems;
  std::vector<MissingLine> missing;
  std::vector<std::string> notes;  // texts for the person
  uint64_t lines_applied = 0;
  uint64_t changed_ops = 0;
  uint64_t unchanged_ops = 0;
  uint64_t already_had = 0;
  uint64_t waiting = 0;
  uint64_t conflict_copies = 0;
  bool newer_app = false;
};

struct PullApplyContext {
  Writer* writer = nullptr;  // the pull's writer, opened with the origin "sync"
  PullReport* report = nullptr;
  std::string device_id;  // this device
  std::string base;       // the account's sync base
  uint64_t crdt_peer = 0;  // this device's CRDT peer number, for every document state built here
  // The newest remote clock applied in this pull; only ever raised (note_remote_clock).
  std::optional<std::string> newest_remote_clock;
  // What remote row writes touched, for the fixes after the apply.
  std::set<std::string> touched_entries;
  std::set<std::pair<std::string, std::string>> touched_members;  // (entry id, property id)
  std::set<std::string> touched_properties;
};

// Raises the context's newest remote clock to `hlc` when none is set or the set one is lower
// in byte order (a prefix is lower); an equal or lower clock leaves it.
void note_remote_clock(PullApplyContext& context, std::string_view hlc);

}  // namespace tw::core::sync
