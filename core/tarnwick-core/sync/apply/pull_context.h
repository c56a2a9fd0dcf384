// What one pull (or snapshot load) hands to every step that applies other devices' changes:
// the open writer of its transaction, who this device is, the report that gathers what happened,
// the newest remote clock applied so far, the rows that remote writes touched, which the
// fixes after the apply look at, and the waiting lines as parsed once. It lives on the pull's stack for that one transaction; the
// writer and the report it points to must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tarnwick-core/sync/apply/parsed_lines.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"

namespace tw::core {
class Writer;
}

namespace tw::core::sync {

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
  // The lines this pull stored and read, parsed once for every step that walks the inbox.
  ParsedLines parsed_lines;
};

// Raises the context's newest remote clock to `hlc` when none is set or the set one is lower
// in byte order (a prefix is lower); an equal or lower clock leaves it.
void note_remote_clock(PullApplyContext& context, std::string_view hlc);

}  // namespace tw::core::sync
