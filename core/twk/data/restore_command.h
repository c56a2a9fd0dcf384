// `twk restore <folder>`: brings an account back from a Tarnwick folder (its database, then the
// files edited since) into the open account as one change group, or with --dry-run says what
// would come back. The folder library does the restore; this is the command around it: the
// engine, the caller, the sync rounds before and after, the notes on standard error and the
// printed report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/restore/restore_options.h"
#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::cli {

// The secrets that open a restored folder's locked collections, as the person gave them.
struct RestoreSecrets {
  std::optional<std::string> words;     // the 12 recovery words
  std::optional<std::string> password;  // the encryption password
};

inline constexpr std::string_view kLockedLeftOutNote =
    "Locked collections were left out. Run again with --unlock to open them with your recovery words or encryption "
    "password.";

// The secret that --unlock, --words-file and --password-stdin ask for, read before anything is
// opened; none when none of them is given. --words-file reads the words from the file ("-":
// all of standard input), --password-stdin one line of standard input; both together are refused
// "Give the words or the password, not both.". --unlock alone asks on the terminal whether the
// words or the password follow, then reads that with nothing shown. Every failure is a refusal
// with its own message and fix.
Result<std::optional<RestoreSecrets>> restore_secrets_from_options(bool unlock,
                                                                   const std::optional<std::filesystem::path>& words_file,
                                                                   bool password_stdin);

// The restore options for the folder library: the secrets when given, and the dry-run flag.
folder::RestoreOptions restore_options_for(bool dry_run, const std::optional<RestoreSecrets>& secrets);

// The line (without its line break) written on standard error after a successful restore printed
// as text: the report's unlock error as a quoted JSON string when it has one; else the
// locked-collections note when the report says they can be unlocked and no secret was given;
// else none.
std::optional<std::string> restore_note_line(const folder::RestoreReport& report, bool secret_given);

// The report as the command prints it: a parsed value of the report's JSON, so that every object
// lists its keys in byte order ("attachmentsFound" first, "unlockError", when present, last),
// as every value printed through print_result does. A report whose JSON does not read back is an
// internal error, and nothing is printed.
Result<json::Value> restore_report_result(const folder::RestoreReport& report);

// The command: opens the account's engine and syncs before; refuses a real run that the caller's
// --mode refuses before anything is written; restores as the command line's caller (kind twk);
// unless a dry run, one sync round and a folder round when it synced; closes the engine, writes
// the note on standard error (text output only) and prints the report. A restore error other
// than an engine failure becomes an invalid error with the restore's text and the fix "Check the
// folder path; run with --dry-run first."; an engine failure is passed on.
Result<void> cmd_restore(const std::filesystem::path& folder, bool dry_run,
                         const std::optional<RestoreSecrets>& secrets, bool json);

}  // namespace tw::cli
