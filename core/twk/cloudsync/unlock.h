// `twk unlock`: opens the account's end-to-end items on this computer with the 12 recovery words
// or the encryption password, given as a change the person signed. The secret reader is shared
// with `twk restore --unlock`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::cli {

// Exactly one of the two is set. The words are as given with every run of white space one blank
// and none at either end; the password is exactly as read, only its line end removed.
struct RecoverySecret {
  std::optional<std::string> words;
  std::optional<std::string> password;
};

// Both options refused "Give the words or the password, not both."; --password-stdin reads one
// line of standard input; a words file reads the file ("-": all of standard input). Neither
// option: none when `ask` is off, else the terminal asks which secret and reads it unseen. Every
// failure is a refusal with its own message and fix; buffers that held a secret are wiped.
Result<std::optional<RecoverySecret>> read_recovery_secret(const std::optional<std::filesystem::path>& words_file,
                                                           bool password_stdin, bool ask);

// The unlock of an opened account given its end-to-end status before and the status after the
// attempt ({"ok", "line", "waitingLines"}); kept apart from the command so the wording is tested
// without a terminal.
json::Value unlock_result(bool opened, int64_t waiting_lines);

// The command: syncs before, ends early when encryption is off or this computer already holds
// the current key (nothing read from standard input), else reads the secret, unlocks as the
// person, syncs after and prints the result.
Result<void> cmd_unlock(const std::optional<std::filesystem::path>& words_file, bool password_stdin, bool json);

}  // namespace tw::cli
