/*
 * Tells whether two optional texts offer anything to try, trimming the words but testing the
 * password as it stands.
 */
#include "core/tarnwick-core/e2e/unlock_input.h"

#include "core/schema/unicode_text.h"

namespace tw::core {

bool unlock_input_is_empty(const UnlockInput& input) {
  const bool no_words = !input.words || schema::trim_unicode_space(*input.words).empty();
  const bool no_password = !input.password || input.password->empty();
  return no_words && no_password;
}

}  // namespace tw::core
