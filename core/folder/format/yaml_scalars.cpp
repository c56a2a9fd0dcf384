/*
 * Decides what an unquoted YAML scalar stands for and turns number texts into values. The value
 * functions expect a text that plain_scalar_kind has already classed as Int or Float, because
 * helpers such as digits_to_limbs and decimal_overflows read digits without checking them. Whether
 * other YAML readers would see something else in a text is a separate and looser question,
 * answered by typed_by_other_readers and is_yaml11_timestamp. The UTF-8 repair at the end is
 * independent of the scalars. No state is kept between calls.
 */
#include "core/folder/format/yaml_scalars.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/platform/utf8.h"

namespace tw::folder {
namespace {

bool is_core_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_core_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_core_hex_digit(char c) { return is_core_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Pred>
bool nonempty_and_all_of(std::string_view s, Pred pred) {
  // Without this an empty rest would pass, and "0x" or a lone "+" would count as a number.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Takes off one sign at most, so "+-1" keeps its "-" and fails the digit checks that follow.
std::string_view without_number_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return s;
}

// [0-9]+ ( \. [0-9]* )? or \. [0-9]+, then an optional exponent.
bool is_core_float(std::string_view s) {
  s = without_number_sign(s);
  size_t i = 0;
  const size_t n = s.size();
  size_t whole = 0;
  while (i < n && is_core_decimal_digit(s[i])) ++i, ++whole;
  size_t fraction = 0;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_core_decimal_digit(s[i])) ++i, ++fraction;
  }
  // One side of the dot must have a digit: "1." and ".5" pass, "." and ".e5" do not.
  if (whole == 0 && fraction == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && is_core_decimal_digit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Leftover characters mean it is no float: "1.2.3" stops at the second dot, with i at 3 of 5.
  return i == n;
}

bool is_special_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  // The sign comes off only after the nan test, so "-.inf" is a float while "-.nan" stays a text.
  s = without_number_sign(s);
  return s == ".inf" || s == ".Inf" || s == ".INF";
}

// Digits of `base` (8, 10 or 16) as base-10^9 limbs, most significant first.
std::vector<uint32_t> digits_to_limbs(std::string_view digits, uint32_t base) {
  std::vector<uint32_t> limbs;  // least significant first while building
  for (char c : digits) {
    // Setting bit 0x20 lowers a hexadecimal letter, so "F" and "f" both give 15.
    uint32_t d = is_core_decimal_digit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    uint64_t carry = d;
    // Multiplies the number so far by the base and adds the new digit. For "1F" in base 16 the
    // limb goes from 1 to 1 × 16 + 15 = 31. The product needs 64 bits, since a limb can be just
    // under 10^9.
    for (auto& limb : limbs) {
      const uint64_t v = static_cast<uint64_t>(limb) * base + carry;
      limb = static_cast<uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    // A zero carry adds no limb, so leading zeros vanish and a text of zeros alone gives an empty
    // vector.
    if (carry != 0) limbs.push_back(static_cast<uint32_t>(carry));
  }
  // The limbs leave in the order they were built, lowest first; plain_int_decimal relies on this
  // and reads them from the back.
  return limbs;
}

// The digits are a view into the caller's text and must not outlive it.
struct CoreIntParts {
  bool negative = false;
  uint32_t base = 10;
  std::string_view digits;
};

CoreIntParts core_int_parts(std::string_view s) {
  CoreIntParts p;
  if (s.starts_with("0o")) {
    p.base = 8;
    p.digits = s.substr(2);
  } else if (s.starts_with("0x")) {
    p.base = 16;
    p.digits = s.substr(2);
  } else {
    // Only decimal integers can carry a sign; plain_scalar_kind does not class "-0x1F" as Int.
    p.negative = !s.empty() && s[0] == '-';
    p.digits = without_number_sign(s);
  }
  return p;
}

// Whether a decimal text whose magnitude lies beyond a double's range is large (overflow)
// rather than tiny (underflow): where its first non-zero digit stands, plus its exponent.
bool decimal_overflows(std::string_view s) {
  s = without_number_sign(s);
  size_t i = 0;
  // Tells where the first non-zero digit stands: 3 for "123", -2 for "0.001". With the exponent
  // added, "1e400" gives 401 and is large, while "0.01e-400" gives -401 and is tiny.
  long long magnitude = 0;
  bool seen = false;
  for (; i < s.size() && is_core_decimal_digit(s[i]); ++i) {
    if (seen || s[i] != '0') {
      seen = true;
      ++magnitude;
    }
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_core_decimal_digit(s[i]); ++i) {
      if (seen) continue;
      if (s[i] != '0') {
        seen = true;
      } else {
        --magnitude;
      }
    }
  }
  // With no digit but zeros the value is zero, whatever the exponent says.
  if (!seen) return false;
  long long exponent = 0;
  if (i < s.size()) {
    ++i;  // e or E
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Digits are ignored once the exponent reaches 10^9, so it stays below 10^10 and cannot
      // overflow.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The second text must already be in lower case, because only the first one is folded.
bool equals_in_any_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Digits (at least one), "_", ",", "." and ":" only, beginning with a digit or ".", then an
// optional exponent: the decimal, base-60 and dotted forms the looser readers take for numbers.
bool loose_decimal_number(std::string_view s) {
  if (s.empty() || !(is_core_decimal_digit(s[0]) || s[0] == '.')) return false;
  size_t i = 0;
  bool digit = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (is_core_decimal_digit(c)) {
      digit = true;
    } else if (c != '_' && c != ',' && c != '.' && c != ':') {
      break;
    }
  }
  // Separators alone, as in "..." or "._", are no number.
  if (!digit) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return i < s.size() && nonempty_and_all_of(s.substr(i), is_core_decimal_digit);
}

// "0x", "0o" or "0b" in either case, then hexadecimal digits, "_", "." and the "p" exponent of
// hexadecimal floats.
bool loose_prefixed_number(std::string_view s) {
  if (s.size() < 3 || s[0] != '0') return false;
  const char base = ascii_lower(s[1]);
  if (base != 'x' && base != 'o' && base != 'b') return false;
  // The digits are not held to the base, so "0b9" passes as well; here a yes too many does no
  // harm.
  return nonempty_and_all_of(s.substr(2), [](char c) {
    return is_core_hex_digit(c) || c == '_' || c == '.' || c == 'p' || c == 'P' || c == '+' || c == '-';
  });
}

// Gives 0 at or past the end, so callers may ask about the next position without a bounds check.
size_t count_digits_at(std::string_view s, size_t i) {
  size_t n = 0;
  while (i + n < s.size() && is_core_decimal_digit(s[i + n])) ++n;
  return n;
}

}  // namespace

bool typed_by_other_readers(std::string_view s) {
  if (s.empty()) return false;
  if (s == "<<" || s == "=" || s == "~") return true;
  for (std::string_view word : {"y", "n", "yes", "no", "on", "off", "true", "false", "null"}) {
    if (equals_in_any_case(s, word)) return true;
  }
  const bool signed_number = s[0] == '+' || s[0] == '-';
  const std::string_view body = without_number_sign(s);
  if (body.empty()) return false;
  if (equals_in_any_case(body, ".inf") || equals_in_any_case(body, ".nan")) return true;
  // Without a sign, "inf" and "nan" are ordinary words here; the dotted forms above count with or
  // without one.
  if (signed_number && (equals_in_any_case(body, "inf") || equals_in_any_case(body, "infinity") ||
                        equals_in_any_case(body, "nan"))) {
    return true;
  }
  // The sign is already off, so "-0x1F" is reported here although plain_scalar_kind calls it a
  // String.
  return loose_prefixed_number(body) || loose_decimal_number(body);
}

bool is_yaml11_timestamp(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;  // a year before 1 as some readers write it
  // The whole run of digits is counted, so a five-digit year fails too.
  if (count_digits_at(s, i) != 4) return false;
  i += 4;
  // Reads the month, then the day. Only the number of digits is checked, not the range, so
  // "2024-99-99" passes.
  for (int part = 0; part < 2; ++part) {
    if (i >= s.size() || s[i] != '-') return false;
    const size_t n = count_digits_at(s, ++i);
    if (n < 1 || n > 2) return false;
    i += n;
  }
  if (i == s.size()) return true;
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  } else {
    return false;
  }
  // Once a separator has been read a time must follow, so "2024-01-02T" is refused.
  const size_t hour = count_digits_at(s, i);
  if (hour < 1 || hour > 2) return false;
  i += hour;
  for (int part = 0; part < 2; ++part) {
    // Minutes and seconds need exactly two digits each, and the step of 3 passes the colon and
    // both digits.
    if (i >= s.size() || s[i] != ':' || count_digits_at(s, i + 1) != 2) return false;
    i += 3;
  }
  if (i < s.size() && s[i] == '.') i += 1 + count_digits_at(s, i + 1);
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return true;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  const size_t zone_hours = count_digits_at(s, ++i);
  // Up to four digits let "+0300" through as well as "-5".
  if (zone_hours < 1 || zone_hours > 4) return false;
  i += zone_hours;
  if (i < s.size() && s[i] == ':') {
    if (count_digits_at(s, i + 1) != 2) return false;
    i += 3;
  }
  return i == s.size();
}

PlainScalarKind plain_scalar_kind(std::string_view s) {
  if (s.empty()) return PlainScalarKind::Null;
  // The first character settles most of the choice: only a sign, a dot or a digit leads on to the
  // number checks below.
  switch (s[0]) {
    case '~':
      return s.size() == 1 ? PlainScalarKind::Null : PlainScalarKind::String;
    case 'n':
    case 'N':
      return s == "null" || s == "Null" || s == "NULL" ? PlainScalarKind::Null : PlainScalarKind::String;
    case 't':
    case 'T':
      return s == "true" || s == "True" || s == "TRUE" ? PlainScalarKind::Bool : PlainScalarKind::String;
    case 'f':
    case 'F':
      return s == "false" || s == "False" || s == "FALSE" ? PlainScalarKind::Bool : PlainScalarKind::String;
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      break;
    default:
      return PlainScalarKind::String;
  }
  // Integers are tested before floats because is_core_float accepts bare digits too, and "12"
  // would otherwise become a Float.
  if (nonempty_and_all_of(without_number_sign(s), is_core_decimal_digit)) return PlainScalarKind::Int;
  if (s.starts_with("0o") && nonempty_and_all_of(s.substr(2), is_core_octal_digit)) return PlainScalarKind::Int;
  if (s.starts_with("0x") && nonempty_and_all_of(s.substr(2), is_core_hex_digit)) return PlainScalarKind::Int;
  if (is_core_float(s) || is_special_float(s)) return PlainScalarKind::Float;
  return PlainScalarKind::String;
}

std::optional<double> plain_int_value(std::string_view s) {
  const CoreIntParts p = core_int_parts(s);
  double value = 0;
  if (p.base == 8) {
    // Regrouped into hexadecimal digits, so that the one correctly rounded conversion serves.
    std::string hex;
    hex.reserve(p.digits.size());
    uint32_t bits = 0;
    int count = 0;
    // Walks from the last octal digit, collecting 3 bits each time and giving out 4. For "0o17"
    // the bits are 7, then 7 + 8 = 15, which writes "f"; the two bits left over write "0", and
    // reversed this is "0f", or 15.
    for (auto it = p.digits.rbegin(); it != p.digits.rend(); ++it) {
      bits |= static_cast<uint32_t>(*it - '0') << count;
      count += 3;
      while (count >= 4) {
        hex.push_back("0123456789abcdef"[bits & 0xF]);
        bits >>= 4;
        count -= 4;
      }
    }
    if (count > 0) hex.push_back("0123456789abcdef"[bits & 0xF]);
    std::string forward(hex.rbegin(), hex.rend());
    const auto r = std::from_chars(forward.data(), forward.data() + forward.size(), value, std::chars_format::hex);
    if (r.ec != std::errc()) return std::nullopt;
  } else {
    const auto format = p.base == 16 ? std::chars_format::hex : std::chars_format::general;
    // std::from_chars takes neither a "0x" prefix nor a plus sign, and core_int_parts has removed
    // both.
    const auto r = std::from_chars(p.digits.data(), p.digits.data() + p.digits.size(), value, format);
    if (r.ec != std::errc()) return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  // Negating afterwards turns "-0" into negative zero.
  return p.negative ? -value : value;
}

PlainFloat plain_float_value(std::string_view s) {
  // The empty braces give the default kind, NotANumber.
  if (is_special_float(s)) return {};
  const bool negative = !s.empty() && s[0] == '-';
  const std::string_view digits = without_number_sign(s);
  double value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // This error is reported for values too large and too small alike, so the text itself must
  // decide: "1e400" is NotFinite, while "-1e-400" becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_overflows(digits)) return {PlainFloat::Kind::NotFinite, 0};
    return {PlainFloat::Kind::Finite, negative ? -0.0 : 0.0};
  }
  // A number that ends before the text does is refused, not cut short.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return {};
  if (!std::isfinite(value)) return {PlainFloat::Kind::NotFinite, 0};
  return {PlainFloat::Kind::Finite, negative ? -value : value};
}

std::string plain_int_decimal(std::string_view s) {
  const CoreIntParts p = core_int_parts(s);
  const std::vector<uint32_t> limbs = digits_to_limbs(p.digits, p.base);
  // No limbs means zero, so "000" and "-0" both give "0", without a sign.
  if (limbs.empty()) return "0";
  std::string out = p.negative ? "-" : "";
  out += std::to_string(limbs.back());
  // Each limb below the top one stands for nine digits and needs its zeros back: 1000000007 is
  // held as 7 and 1 and is written as "1" followed by "000000007".
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    char buf[10];
    const std::string digits = std::to_string(limbs[i]);
    const size_t pad = 9 - digits.size();
    for (size_t k = 0; k < pad; ++k) buf[k] = '0';
    out.append(buf, pad);
    out += digits;
  }
  return out;
}

bool needs_utf8_repair(std::string_view text) {
  // Plain ASCII never reaches the validity check; the first byte above 0x7F has the whole text
  // checked once and settles the answer.
  for (unsigned char c : text) {
    if (c >= 0x80) return !platform::is_valid_utf8(text);
  }
  return false;
}

std::string valid_utf8_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      continue;
    }
    // A non-zero width marks a well-formed sequence, which is copied whole. Otherwise one U+FFFD
    // stands for bad_length bytes, which must be at least 1 for the loop to advance.
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(p + i, n - i);
    if (seq.width != 0) {
      out.append(text.data() + i, seq.width);
      i += seq.width;
    } else {
      out += "\xEF\xBF\xBD";
      i += seq.bad_length;
    }
  }
  return out;
}

}  // namespace tw::folder
