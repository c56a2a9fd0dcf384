// What a person gave to open the locked collections during a restore: the recovery words, the
// encryption password, both or neither. Without either the restore leaves the locked
// collections out and says so instead of trying.
#pragma once

#include <optional>
#include <string>

namespace tw::core {

struct UnlockInput {
  std::optional<std::string> words;
  std::optional<std::string> password;
};

// True when the words are absent or only white space and the password is absent or empty. A
// password is taken exactly as typed: one of blanks is still a password.
bool unlock_input_is_empty(const UnlockInput& input);

}  // namespace tw::core
