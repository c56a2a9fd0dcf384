// The normal form of a remembered fact and the screening every fact text passes before it is
// stored: a fact must be a plain statement about the person, never hidden characters, an
// instruction to the AI that reads it later, or an order to wipe data.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::tools {

// Words joined by one blank, lower-cased, full stops at the end removed: two texts are the same
// fact when their normal forms are equal.
std::string normalize_fact_text(std::string_view text);

// "invisible-unicode", "prompt-injection" or "destructive-op" for a text that must not be
// stored; nothing for a text that may be.
std::optional<std::string_view> screen_fact_text(std::string_view text);

// Whether some word but the last equals one of `firsts` and the word after it begins with one
// of `seconds`.
bool has_word_pair(std::span<const std::string_view> words, std::span<const std::string_view> firsts,
                   std::span<const std::string_view> seconds);

}  // namespace tw::tools
