// How a message shows a text that came from the caller (an id, a name, a key, a value), so that
// hostile input can neither flood a message nor garble the terminal or log that shows it. Every
// message that repeats caller-given text passes it through shown_in_message (a JSON value through
// shown_json_in_message, a text the reader quotes through quoted_in_message); the debug quoting
// of texts (debug_quoted) escapes the same characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace tw::json {

// How many characters of a caller-given text a message quotes at most.
inline constexpr size_t kMessageQuoteLimit = 100;

// The text as a message quotes it: at most kMessageQuoteLimit characters, then "…"; the
// characters append_char_escape names escaped; a byte that is not part of UTF-8 as \x{ff}. No
// quotes are added, and plain text under the limit comes back unchanged, quotes and backslashes
// included.
std::string shown_in_message(std::string_view text);

// The first kMessageQuoteLimit characters of `text` (a byte that is not part of UTF-8 counts as
// one), or the whole text when it is not longer: where every quote of caller text is cut.
std::string_view message_quote_prefix(std::string_view text);

// A value as a message shows it: its compact JSON, cut and escaped as shown_in_message does.
std::string shown_json_in_message(const Value& value);

// A text as the reader's messages describe a string: between double quotes as debug_quoted
// gives it, cut as shown_in_message cuts, with "…" before the closing quote when it was cut.
std::string quoted_in_message(std::string_view text);

// Whether a character is shown escaped: it extends a grapheme (Unicode's Grapheme_Extend, such
// as a combining accent), or it is not printable (general categories Cc, Cf, Cs, Co, Cn, Zl,
// Zp and Zs, the ASCII space excepted). The tables are utf8proc's.
bool is_escaped_in_message(char32_t c);

// Appends the escape of `c` and gives true when is_escaped_in_message(c): \n, \r, \t and \0 for
// those four, otherwise \u{hex} in lower case without leading zeros (\u{1b}, \u{301}, \u{a0});
// gives false, appending nothing, for any other character.
bool append_char_escape(std::string& out, char32_t c);

// Appends `text` with every character escaped as append_char_escape does and every byte that is
// not part of UTF-8 as \x{ff}; with `quote_marks`, a double quote and a backslash also get a
// backslash before them.
void append_shown_text(std::string& out, std::string_view text, bool quote_marks);

}  // namespace tw::json
