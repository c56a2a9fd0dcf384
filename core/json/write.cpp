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

char* format_finite(char* p, double d, bool plus_in_exponent) {
  if (d == 0) return put(p, std::signbit(d) ? std::string_view("-0.0") : std::string_view("0.0"));
  if (d < 0) *p++ = '-';
  const Decimal dec = decompose(d);
  const double mag = std::fabs(d);
  if (mag >= 1e-5 && mag < 1e16) {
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

bool any_to_escape(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return escape_in_word(x);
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

// The eight decimal digits of `n` (below 10^8, zeros in front) as the eight bytes of a word,
// the first digit in the lowest byte: the digits are split in halves, quarters and single
// digits in all lanes of the word at once.
uint64_t eight_digits(uint32_t n) {
  const uint32_t high = n / 10000;
  // Two lanes of 32 bits: the first four digits, then the last four.
  const uint64_t fours = high | (static_cast<uint64_t>(n - high * 10000) << 32);
  // Each lane's hundreds (x * 10486 >> 20 is x / 100 below 10^4), then lanes of 16 bits.
  const uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007FULL;
  const uint64_t pairs = hundreds | ((fours - hundreds * 100) << 16);
  // Each lane's tens (x * 103 >> 10 is x / 10 below 100), then lanes of 8 bits.
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  const uint64_t digits = tens | ((pairs - tens * 10) << 8);
  return digits + 0x3030303030303030ULL;
}

// n / 10^k, n from 1 to below 10^8 and k at most 7, in the plain form at `p`: the whole part
// ("0" when there is none), then the k places after the point, or ".0" when k is 0. Gives the
// end; up to 17 bytes at `p` are used.
char* put_eight_places(char* p, uint32_t n, int k) {
  const uint64_t digits = eight_digits(n);
  // The zeros in front are the digit bytes of value '0' at the low end: the whole part keeps at
  // least one digit before the point.
  const int zeros = std::countr_zero(digits - 0x3030303030303030ULL) >> 3;
  const int leading = std::min(zeros, 7 - k);
  const int whole = 8 - k - leading;
  const uint64_t from_first = digits >> (8 * leading);
  std::memcpy(p, &from_first, 8);
  if (k == 0) {
    std::memcpy(p + whole, ".0", 2);
    return p + whole + 2;
  }
  p[whole] = '.';
  const uint64_t places = digits >> (8 * (8 - k));
  std::memcpy(p + whole + 1, &places, 8);
  return p + whole + 1 + k;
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
    *p = '-';
    p += d < 0 ? 1 : 0;
    auto n = static_cast<uint64_t>(rounded);
    if (n < 100'000'000 && k <= 7) return put_eight_places(p, static_cast<uint32_t>(n), k);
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

size_t plain_prefix(std::string_view s) {
  const char* const begin = s.data();
  const char* p = begin;
  const char* const end = p + s.size();
  // Most texts hold nothing to escape: eight bytes are passed over at a time.
  while (end - p >= 8 && !any_to_escape(p)) p += 8;
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++p;
  }
  return static_cast<size_t>(p - begin);
}

namespace {

// The escaped form of `c`, a byte that plain_prefix stops at, at `p`; gives the end.
char* put_escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '\b': *p++ = 'b'; break;
    case '\f': *p++ = 'f'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    default:
      p = put(p, "u00");
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
  }
  return p;
}

// The 1 to 7 bytes at `p` as the low bytes of a word, the rest of it spaces (which need no
// escape): read as two overlapping pieces of fixed size, no byte past the end touched.
uint64_t short_word(const char* p, size_t n) {
  uint64_t w;
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | (static_cast<uint64_t>(b) << (8 * (n - 4)));
  } else if (n >= 2) {
    uint16_t a, b;
    std::memcpy(&a, p, 2);
    std::memcpy(&b, p + n - 2, 2);
    w = a | (static_cast<uint64_t>(b) << (8 * (n - 2)));
  } else {
    w = static_cast<unsigned char>(*p);
  }
  return w | (0x2020202020202020ULL << (8 * n));
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of the bytes not yet copied
  while (p < end) {
    p += plain_prefix(std::string_view(p, static_cast<size_t>(end - p)));
    if (p == end) break;
    out.append(run, p);
    char escaped[8];
    out.append(escaped, put_escape(escaped, static_cast<unsigned char>(*p)));
    run = ++p;
  }
  out.append(run, end);
  out += '"';
}

namespace {

// The rest of a text from a word that holds a byte to escape, `out` at the place of `p`; then
// the closing quote. Kept apart so that plain texts, most of them, pay for none of it.
[[gnu::noinline]] char* write_string_rest(char* out, const char* p, const char* end) {
  while (p < end) {
    const size_t plain = plain_prefix(std::string_view(p, static_cast<size_t>(end - p)));
    if (plain > 0) std::memcpy(out, p, plain);
    out += plain;
    p += plain;
    if (p == end) break;
    out = put_escape(out, static_cast<unsigned char>(*p++));
  }
  *out++ = '"';
  return out;
}

}  // namespace

char* write_string(char* out, std::string_view s) {
  *out++ = '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  // Whole words are copied while they hold nothing to escape.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (escape_in_word(word)) return write_string_rest(out, p, end);
    std::memcpy(out, &word, 8);
    p += 8;
    out += 8;
  }
  if (const auto left = static_cast<size_t>(end - p); left > 0) {
    // The last bytes as one word: the string's own last eight where it has them, else padded
    // with spaces (which need no escape); the room has a word to spare past the end.
    const size_t back = s.size() >= 8 ? 8 - left : 0;
    uint64_t word;
    if (back > 0) {
      std::memcpy(&word, p - back, 8);
    } else {
      word = short_word(p, left);
    }
    if (escape_in_word(word)) return write_string_rest(out, p, end);
    std::memcpy(out - back, &word, 8);
    out += left;
  }
  *out++ = '"';
  return out;
}

size_t max_value_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Bool: return 5;
    case Value::Kind::UInt:
    case Value::Kind::Int:
    case Value::Kind::Float: return kMaxNumberText;
    case Value::Kind::String: return max_string_text(v.as_string().size());
    case Value::Kind::Raw: return v.raw_text().size();
    case Value::Kind::Array: {
      size_t n = 2;
      for (const Value& e : v.as_array()) n += 1 + max_value_text(e);
      return n;
    }
    case Value::Kind::Object: {
      size_t n = 2;
      for (const auto& [k, e] : v.as_object()) n += 2 + max_string_text(k.size()) + max_value_text(e);
      return n;
    }
  }
  return 0;
}

char* write_value(char* p, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return put(p, "null");
    case Value::Kind::Bool: return put(p, v.as_bool() ? std::string_view("true") : std::string_view("false"));
    case Value::Kind::UInt: return write_uint(p, v.as_uint());
    case Value::Kind::Int: return write_int(p, v.as_int());
    case Value::Kind::Float: return write_float(p, v.as_float());
    case Value::Kind::String: return write_string(p, v.as_string());
    case Value::Kind::Raw: return put(p, v.raw_text());
    case Value::Kind::Array: {
      *p++ = '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) *p++ = ',';
        first = false;
        p = write_value(p, e);
      }
      *p++ = ']';
      return p;
    }
    case Value::Kind::Object: {
      *p++ = '{';
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) *p++ = ',';
        first = false;
        p = write_string(p, k);
        *p++ = ':';
        p = write_value(p, e);
      }
      *p++ = '}';
      return p;
    }
  }
  return p;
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

std::string float_for_message(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[kMaxNumberText];
  return std::string(buf, format_finite(buf, d, false));
}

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
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x80 || !append_control_escape(out, c)) {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace tw::json
