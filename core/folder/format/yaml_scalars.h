// What a plain YAML scalar stands for under the YAML 1.2 core schema (null, true or false,
// integers in base 10, 8 and 16, floats), the numbers and key texts it gives, and the repair of
// texts that are not valid UTF-8. The front-matter writer asks the same questions as its reader,
// so a text is written plain exactly when the reader gives it back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

enum class PlainScalarKind : uint8_t { String, Null, Bool, Int, Float };

// The kind a plain scalar of this text resolves to (the empty text is null).
PlainScalarKind plain_scalar_kind(std::string_view text);

// The value of a text of kind Int, nearest 64-bit float; nothing when it is too large to be one.
std::optional<double> plain_int_value(std::string_view text);

// How a text of kind Float reads: a finite number, not finite (read as null), or not a number
// at all (".inf" and ".nan", which stay texts).
struct PlainFloat {
  enum class Kind : uint8_t { Finite, NotFinite, NotANumber } kind = Kind::NotANumber;
  double value = 0;
};
PlainFloat plain_float_value(std::string_view text);

// A text of kind Int as an integer in decimal, exactly ("007" is "7", "0x1F" is "31").
std::string plain_int_decimal(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD, one per maximal bad part.
std::string valid_utf8_text(std::string_view text);
// Whether `text` needs that repair.
bool needs_utf8_repair(std::string_view text);

}  // namespace tw::folder
