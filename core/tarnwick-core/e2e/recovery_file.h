// The recovery file `e2e-recovery.json`: the account's keys record and the locked copies, kept
// beside the databases so that a restore on another computer opens the locked collections with
// nothing but the recovery words or the password. Written here whenever the keys may have
// changed, read back there. Only the words or the password open the record, so the file is read
// as outside input and a file that does not read is treated as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/storage/sqlite.h"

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

inline constexpr std::string_view kRecoveryFileName = "e2e-recovery.json";

// The file's text: "v", "record", "locked" in that order, two spaces per level, no line break
// after the last brace. `locked` is taken as given (the caller keeps one copy per device).
std::string recovery_file_text(const KeysRecord& record, std::span<const LockedCopy> locked);

// The locked list of the file: `own` first when given, then each stored copy text that reads,
// in the given order, leaving out any whose device is already listed.
std::vector<LockedCopy> recovery_locked_list(const std::optional<LockedCopy>& own,
                                             std::span<const std::string> stored);

// Puts `text` into each folder's recovery file, or removes the file from each when `text` is
// nothing. A file that already holds exactly the text is left alone; otherwise the folder is
// made and the text replaces the file whole through a temporary name of this writer's own, so
// two writers never mix. File-system failures are ignored, folder by folder.
void put_recovery_file_in(std::span<const std::filesystem::path> folders, const std::optional<std::string>& text);

// Brings the recovery file of every recovery folder (and of the locked info's data folder) in
// line with the stored keys record and locked copies; removes it when no record is stored.
// Failures to read the stored state or to make this device's copy are returned; file-system
// failures never are.
Result<void> write_recovery_files(E2eState& state, Connection& conn);

}  // namespace tw::core
