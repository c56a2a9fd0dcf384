/*
 * Reads a recovery secret, either words or a password, from a file, standard input or the
 * terminal, and uses it to open the end-to-end keys of this computer. Every source ends in a
 * RecoverySecret with one member set, and a refusal carries both a message and a fix. The command
 * syncs first, because its early exits depend on the encryption status, and reads a secret only
 * when the keys are not open. The secret then moves into the unlock input, is wiped after the
 * attempt whatever its result, and a second sync follows a successful call.
 */
#include "core/twk/cloudsync/unlock.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>
#include <utility>

#include "core/platform/clock.h"
#include "core/platform/terminal.h"
#include "core/platform/whole_file.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/cloudsync/account_helpers.h"
#include "core/twk/cloudsync/device_items.h"

namespace tw::cli {

namespace {

// Shared by the failures of the secret reader, so that callers and tests find one error code,
// Refused, whichever source failed.
EngineError refused_secret_read(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix));
}

// The cleanse must come before clear(), since it covers only size() bytes and an emptied string
// would leave nothing to overwrite. OPENSSL_cleanse is used because a plain memset on a buffer
// about to be dropped may be optimised away.
void wipe_secret_buffer(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The words as one line: every run of white space one blank, none at either end.
std::string recovery_words_one_line(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // A blank is only remembered here and written before the next word character, so leading and
      // trailing runs vanish: "  alpha \t bravo\n" becomes "alpha bravo".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Takes the caller's buffer by reference and empties it, so the raw text must not be needed
// afterwards. The words are not counted here; a wrong number of them passes through to the unlock.
RecoverySecret words_secret(std::string& text) {
  RecoverySecret secret;
  secret.words = recovery_words_one_line(text);
  wipe_secret_buffer(text);
  return secret;
}

// One line of standard input without its line end; an input that ends before any byte is an
// empty line (the empty password still goes to the engine), a failing read is none.
std::optional<std::string> read_password_line() {
  std::string line;
  if (!std::getline(std::cin, line)) {
    // End of input without a byte also fails getline but does not set bad(), so it falls through
    // and returns an empty line.
    if (std::cin.bad()) {
      wipe_secret_buffer(line);
      return std::nullopt;
    }
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// Neither option: the person says which secret follows, then types it unseen.
Result<std::optional<RecoverySecret>> asked_recovery_secret() {
  if (!platform::can_ask()) {
    return fail(refused_secret_read("twk needs a terminal to ask for the words or the password.",
                                    "Run it in a terminal, or use --words-file <file> or --password-stdin."));
  }
  // The question goes to stderr, which keeps standard output for the result alone, also under
  // --json.
  std::fputs("Use your 12 recovery words (w) or your encryption password (p)? [w/p]: ", stderr);
  std::fflush(stderr);
  std::optional<std::string> answer = platform::read_stdin_answer();
  // Surrounding blanks are dropped, so " p " chooses the password. Any other answer, an empty or
  // missing one included, leads to the words.
  const std::string choice = recovery_words_one_line(answer.value_or(""));
  if (choice == "p" || choice == "P") {
    auto line = platform::read_secret_line("Encryption password (not shown): ");
    if (!line) return fail(refused_secret_read("twk needs a terminal to ask for the password.", "Use --password-stdin."));
    RecoverySecret secret;
    // Unlike the words, the password is not normalised, since blanks may be part of it.
    secret.password = std::move(*line);
    return std::optional<RecoverySecret>(std::move(secret));
  }
  auto line = platform::read_secret_line("Your 12 recovery words, with spaces (not shown): ");
  if (!line) return fail(refused_secret_read("twk needs a terminal to ask for the words.", "Use --words-file."));
  return std::optional<RecoverySecret>(words_secret(*line));
}

}  // namespace

Result<std::optional<RecoverySecret>> read_recovery_secret(const std::optional<std::filesystem::path>& words_file,
                                                           bool password_stdin, bool ask) {
  // Checked before anything is read, so a refused call consumes no standard input and opens no
  // file.
  if (words_file && password_stdin) {
    return fail(refused_secret_read("Give the words or the password, not both.", "Use --words-file or --password-stdin."));
  }
  if (password_stdin) {
    auto line = read_password_line();
    if (!line) {
      return fail(refused_secret_read("twk could not read the password from stdin.", "Pipe the password in, on one line."));
    }
    RecoverySecret secret;
    secret.password = std::move(*line);
    return std::optional<RecoverySecret>(std::move(secret));
  }
  if (words_file) {
    // The path "-" stands for standard input, which is read to its end, so the words may span
    // several lines.
    const bool from_stdin = *words_file == "-";
    auto text = from_stdin ? platform::read_fd_to_end(STDIN_FILENO) : platform::read_whole_file(*words_file);
    // Standard input has no path worth naming, so its failure gets its own message ahead of the
    // file one.
    if (!text && from_stdin) {
      return fail(refused_secret_read("twk could not read the words from stdin.", "Pipe the 12 words in."));
    }
    if (!text) {
      return fail(refused_secret_read(
          fmt::format("twk could not read {}: {}.", words_file->string(), text.error().message()), "Check the path."));
    }
    return std::optional<RecoverySecret>(words_secret(*text));
  }
  // An empty optional is a success that means no secret was given; callers must tell it apart from
  // an error.
  if (!ask) return std::optional<RecoverySecret>();
  return asked_recovery_secret();
}

json::Value unlock_result(bool opened, int64_t waiting_lines) {
  json::Object members;
  members.emplace_back("line", json::Value(std::string(opened ? "Unlocked. Your end-to-end items open on this computer now."
                                                              : "The keys did not open.")));
  members.emplace_back("ok", json::Value(opened));
  members.emplace_back("waitingLines", json::Value(waiting_lines));
  return json::Value(std::move(members));
}

namespace {

// The answer when there was nothing to unlock. It counts as ok and has no waitingLines, because no
// attempt was made.
json::Value unlock_line_result(std::string_view line) {
  json::Object members;
  members.emplace_back("line", json::Value(std::string(line)));
  members.emplace_back("ok", json::Value(true));
  return json::Value(std::move(members));
}

// A computer that is unlocked while keys_changed is set counts as not open, so the command goes on
// to ask for the secret.
bool e2e_keys_open(const core::E2eStatus& status) { return status.unlocked && !status.keys_changed; }

}  // namespace

Result<void> cmd_unlock(const std::optional<std::filesystem::path>& words_file, bool password_stdin, bool json) {
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  // Runs ahead of the status read so that the status can reflect what the sync brought in. Its
  // outcome is not checked here, so the command carries on with the local state.
  sync_before_command_and_report(*engine);
  auto before = engine->read_e2e_status();
  if (!before) return fail(std::move(before.error()));
  if (!before->on) {
    print_account_result(unlock_line_result("End-to-end encryption is not on for your account (or this computer has "
                                            "not synced yet). Nothing to unlock."),
                         json);
    return {};
  }
  if (e2e_keys_open(*before)) {
    print_account_result(unlock_line_result("This computer already has the key."), json);
    return {};
  }
  // Asking is on, so giving neither option leads to the terminal question or to a refusal.
  auto secret = read_recovery_secret(words_file, password_stdin, true);
  if (!secret) return fail(std::move(secret.error()));
  core::UnlockInput input;
  if (*secret) {
    input.words = std::move((*secret)->words);
    input.password = std::move((*secret)->password);
  }
  auto store = sync_client::make_secret_store(*engine);
  auto after = unlock_as_person(*engine, *store, input, platform::system_clock());
  // Wiped before the error check below, so a failed unlock clears the secret as well.
  if (input.words) wipe_secret_buffer(*input.words);
  if (input.password) wipe_secret_buffer(*input.password);
  if (!after) return fail(std::move(after.error()));
  sync_after_write(*engine);
  // The wording follows the status after the attempt, not the mere success of the call, so a call
  // without an error can still print "The keys did not open."
  print_account_result(unlock_result(e2e_keys_open(*after), static_cast<int64_t>(after->waiting_lines)), json);
  return {};
}

}  // namespace tw::cli
