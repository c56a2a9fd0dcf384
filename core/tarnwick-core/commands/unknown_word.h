// The refusal of a word that names no value of a closed list (an operation, a document edit's
// kind): "unknown variant `<word>`, expected <list>". The word may come as raw bytes; it is shown
// as UTF-8 with each malformed sequence replaced by U+FFFD, so the message is always text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/error.h"

namespace tw::core {

json::JsonError unknown_word_error(std::string_view word, const std::string_view* words, size_t count);

// `bytes` as UTF-8, each maximal malformed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tw::core
