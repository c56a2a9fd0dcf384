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

// Whether a plain scalar of this text is read as something other than a text by a common YAML
// reader that does not keep to the YAML 1.2 core schema: the YAML 1.1 types (the booleans y, n,
// yes, no, on, off, true and false, and null and ~, in any case; integers and floats with "_",
// in base 2, 8, 16 or 60, and "1.2.3"-like floats; the merge key "<<" and the value key "=") and
// the looser number forms some readers take ("+inf", "0X1F", "0x1p3", "1,000"). Timestamps are
// asked apart. It says yes rather too often than too rarely: quoting a text costs nothing.
bool typed_by_other_readers(std::string_view text);

// Whether a YAML 1.1 reader takes this plain scalar for a timestamp: a day "2024-01-02" (month
// and day of one or two digits), or a day, "T", "t" or blanks, and a time "10:00:00" with an
// optional fraction and zone ("Z", "+03:00", "+0300", "-5").
bool is_yaml11_timestamp(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD, one per maximal bad part.
std::string valid_utf8_text(std::string_view text);
// Whether `text` needs that repair.
bool needs_utf8_repair(std::string_view text);

}  // namespace tw::folder
