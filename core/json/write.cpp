#include "core/json/write.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/message_text.h"

namespace tw::json {
namespace {

// Shortest digits and decimal exponent of a finite, non-zero |d|: d = 0.D * 10^point.
struct Decimal {
  char digits[32];
  int count = 0;
  int exponent = 0;  // scientific exponent: d = D.DDD * 10^exponent
};

Decimal decompose(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  Decimal out;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  // Trailing zeros carry no digit of their own.
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp);
  out.exponent = exp;
  return out;
}

// Appends `n` bytes at `p`, giving the new end.
char* put(char* p, const char* from, size_t n) {
  std::memcpy(p, from, n);
  return p + n;
}

char* put(char* p, std::string_view s) { return put(p, s.data(), s.size()); }

// The shortest digits that read back to `d`: plain decimal with at least one digit after the
// point when `min_plain` <= |d| < 1e16, otherwise the exponent form, its sign written when
// negative and, with `plus_in_exponent`, also when positive.
char* format_finite(char* p, double d, bool plus_in_exponent, double min_plain = 1e-5) {
  if (d == 0) return put(p, std::signbit(d) ? std::string_view("-0.0") : std::string_view("0.0"));
  if (d < 0) *p++ = '-';
  const Decimal dec = decompose(d);
  const double mag = std::fabs(d);
  if (mag >= min_plain && mag < 1e16) {
    if (dec.exponent >= 0) {
      const int int_digits = dec.exponent + 1;
      for (int k = 0; k < int_digits; ++k) *p++ = k < dec.count ? dec.digits[k] : '0';
      *p++ = '.';
      if (dec.count > int_digits) return put(p, dec.digits + int_digits, static_cast<size_t>(dec.count - int_digits));
      *p++ = '0';
      return p;
    }
    p = put(p, "0.");
    for (int k = 0; k < -dec.exponent - 1; ++k) *p++ = '0';
    return put(p, dec.digits, static_cast<size_t>(dec.count));
  }
  *p++ = dec.digits[0];
  if (dec.count > 1) {
    *p++ = '.';
    p = put(p, dec.digits + 1, static_cast<size_t>(dec.count - 1));
  }
  *p++ = 'e';
  if (dec.exponent < 0) {
    *p++ = '-';
  } else if (plus_in_exponent) {
    *p++ = '+';
  }
  return std::to_chars(p, p + 8, dec.exponent < 0 ? -dec.exponent : dec.exponent).ptr;
}

// The two digits of each number below 100, side by side.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// How many decimal digits `n` has, for n of at least 1.
int decimal_digits(uint64_t n) {
  static constexpr uint64_t kTens[] = {1ULL,
                                       10ULL,
                                       100ULL,
                                       1000ULL,
                                       10000ULL,
                                       100000ULL,
                                       1000000ULL,
                                       10000000ULL,
                                       100000000ULL,
                                       1000000000ULL,
                                       10000000000ULL,
                                       100000000000ULL,
                                       1000000000000ULL,
                                       10000000000000ULL,
                                       100000000000000ULL,
                                       1000000000000000ULL,
                                       10000000000000000ULL,
                                       100000000000000000ULL,
                                       1000000000000000000ULL,
                                       10000000000000000000ULL};
  // bit_width * log10(2) is the count or one more; a power of ten tells which.
  const int guess = (std::bit_width(n) * 1233) >> 12;
  return guess + 1 - (n < kTens[guess] ? 1 : 0);
}

// The last `count` digits of `n` ending at `end`, written backwards (zeros in front where n has
// fewer); `n` is left with the digits before them. Gives where they start.
char* put_digits_back(char* end, uint64_t& n, int count) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (count == 1) {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return end;
}

// The plain form of a double that is a whole number n over 10^k (k as small as it can be):
// the common case of amounts people type, written without the general shortest-digits search.
// Gives null, writing nothing, for any other double. n stays below 2^50, so the double's unit
// in the last place is under a quarter of 10^-k: no other k-place decimal reads back the same,
// and the digits are the shortest ones that do.
char* write_short_decimal(char* p, double d) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
  constexpr double kMaxWhole = 1125899906842624.0;  // 2^50
  const double mag = std::fabs(d);
  if (!(mag >= 1e-5 && mag < 1e15)) return nullptr;
  for (int k = 0; k < static_cast<int>(std::size(kPowers)); ++k) {
    const double scaled = mag * kPowers[k];
    if (scaled >= kMaxWhole) return nullptr;
    // The nearest whole number (ties either way: a tie is never a match below).
    // (Signed: below 2^50 it is exact, and cheaper to convert both ways than unsigned.)
    const auto rounded = static_cast<int64_t>(scaled + 0.5);
    if (static_cast<double>(rounded) / kPowers[k] != mag) continue;
    if (d < 0) *p++ = '-';
    auto n = static_cast<uint64_t>(rounded);
    // The length is known first, so the digits go straight to their places from the right:
    // the k after the point, the point, then the whole part ("0" when there is none).
    const int count = decimal_digits(n);
    if (k == 0) {
      put_digits_back(p + count, n, count);
      std::memcpy(p + count, ".0", 2);
      return p + count + 2;
    }
    const int whole = count > k ? count - k : 1;
    char* const end = p + whole + 1 + k;
    char* const point = put_digits_back(end, n, k) - 1;
    *point = '.';
    put_digits_back(point, n, whole);
    return end;
  }
  return nullptr;
}

}  // namespace

char* write_escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char letter = kEscapeLetters[c];
  *p++ = '\\';
  *p++ = letter;
  if (letter == 'u') {
    p = put(p, "00");
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 0xF];
  }
  return p;
}

void write_string(std::string& out, std::string_view s) {
  size_t plain = plain_prefix(s);
  if (plain == s.size()) {
    // Most texts: the quotes and the text in one append.
    // The length handed to the callback is not used: this standard library hands it the
    // capacity it grew to, which can be more than was asked for.
    const size_t at = out.size();
    const size_t length = at + s.size() + 2;
    out.resize_and_overwrite(length, [&](char* base, size_t) {
      base[at] = '"';
      if (!s.empty()) std::memcpy(base + at + 1, s.data(), s.size());
      base[length - 1] = '"';
      return length;
    });
    return;
  }
  out += '"';
  while (true) {
    out.append(s.data(), plain);
    if (plain == s.size()) break;
    char escaped[kMaxEscapeText];
    out.append(escaped, write_escape(escaped, static_cast<unsigned char>(s[plain])));
    s.remove_prefix(plain + 1);
    plain = plain_prefix(s);
  }
  out += '"';
}

char* write_float(char* p, double d) {
  // The short decimals' range holds neither zero nor a double that is not finite.
  if (char* end = write_short_decimal(p, d)) return end;
  if (!std::isfinite(d)) return put(p, "null");
  return format_finite(p, d, true);
}

char* write_int(char* p, int64_t i) { return std::to_chars(p, p + kMaxNumberText, i).ptr; }

char* write_uint(char* p, uint64_t u) { return std::to_chars(p, p + kMaxNumberText, u).ptr; }

void write_float(std::string& out, double d) {
  char buf[kMaxNumberText];
  out.append(buf, write_float(buf, d));
}

namespace {

std::string number_text(double d, bool plus_in_exponent, double min_plain) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[kMaxNumberText];
  return std::string(buf, format_finite(buf, d, plus_in_exponent, min_plain));
}

}  // namespace

std::string float_for_message(double d) { return number_text(d, false, 1e-5); }

std::string float_text(double d) { return number_text(d, true, 1e-5); }

std::string debug_fraction(double d) { return number_text(d, false, 1e-4); }

void write_int(std::string& out, int64_t i) {
  char buf[kMaxNumberText];
  out.append(buf, write_int(buf, i));
}

void write_uint(std::string& out, uint64_t u) {
  char buf[kMaxNumberText];
  out.append(buf, write_uint(buf, u));
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::UInt: write_uint(out, v.as_uint()); break;
    case Value::Kind::Int: write_int(out, v.as_int()); break;
    case Value::Kind::Float: write_float(out, v.as_float()); break;
    case Value::Kind::String: write_string(out, v.as_string()); break;
    case Value::Kind::Raw: out += v.raw_text(); break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, k);
        out += ':';
        write_value(out, e);
      }
      out += '}';
      break;
    }
  }
}

std::string to_text(const Value& v) {
  std::string out;
  // Finished texts below the top are most of a large answer: room for them is made at once.
  size_t raw = 0;
  auto count = [&raw](const Value& e) {
    if (e.is_raw()) raw += e.raw_text().size();
  };
  if (v.is_raw()) {
    count(v);
  } else if (v.is_object()) {
    for (const auto& m : v.as_object()) count(m.second);
  } else if (v.is_array()) {
    for (const Value& e : v.as_array()) count(e);
  }
  if (raw > 0) out.reserve(raw + 256);
  write_value(out, v);
  return out;
}

std::string indent_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  auto new_line = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  append_shown_text(out, s, true);
  out += '"';
  return out;
}

}  // namespace tw::json
