// The person's 12 recovery words turned into the 16 bytes they stand for: the English word list
// of the standard mnemonic scheme, compiled into the program from the one data file beside this
// header, with its checksum rule. People type the words from paper, so the reading is forgiving
// about case, numbering and punctuation, and a mistyped word names its place and, when the
// first letters leave one candidate, suggests it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/secret_bytes.h"

namespace tw::core {

using WordsBits = SecretBytes<16>;

// The 2,048 English words, sorted, distinct, lower-case ASCII.
std::span<const std::string_view> recovery_word_list();

// Letters lower-cased, every run of other characters one blank, then exactly 12 list words
// whose checksum fits. Errors: WordCount (wanted 12), UnknownWord (word, position, suggestion),
// WordsDoNotFit; NotSealed "not recovery words" / "not 128 bits" for decodings that cannot
// come from a valid phrase of this length.
std::expected<WordsBits, E2eError> recovery_words_to_bits(std::string_view text);

// The 12 words of 16 bytes, joined by single blanks (used by tests and by tools that show a new
// phrase).
std::string recovery_words_from_bits(const WordsBits& bits);

}  // namespace tw::core
