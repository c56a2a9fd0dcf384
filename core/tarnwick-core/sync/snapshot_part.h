// The plaintext of one sealed part of an end-to-end snapshot: the row operations and the
// tombstones that part holds. It is written as compact JSON before sealing and read from the
// opened seal's bytes, which must be valid UTF-8 inside every string.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/json/error.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {

struct Part {
  std::vector<sync::Op> ops;
  std::vector<sync::Tomb> tombs;
  bool operator==(const Part&) const = default;
};

// {"ops":[...],"tombs":[...]}, both always written.
std::string write_part_json(const Part& part);
// One whole JSON text in object or array form; either list may be left out and is then empty.
json::JsonResult<Part> part_from_json(std::span<const uint8_t> bytes);

}  // namespace tw::core
