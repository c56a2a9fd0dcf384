// The recovery file read back: the account's keys record and the locked copies, as a restore on
// another computer finds them in a folder's hidden state folder. Only the recovery words or the
// password open the record, so the file is read as outside input and a file that does not read
// is treated as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/json/error.h"
#include "core/tarnwick-core/e2e/key_records.h"

namespace tw::core {

struct RecoveryFile {
  uint8_t v = 1;  // any value is taken; nothing tests it
  KeysRecord record;
  std::vector<LockedCopy> locked;  // may be left out: empty
  bool operator==(const RecoveryFile&) const = default;
};

// The file's bytes as one object (or the array form of its three values); other keys skipped.
json::JsonResult<RecoveryFile> recovery_file_from_json(std::span<const uint8_t> bytes);

// The file, or nothing when the bytes do not read (the reading error is dropped).
std::optional<RecoveryFile> read_recovery_file(std::span<const uint8_t> bytes);

}  // namespace tw::core
