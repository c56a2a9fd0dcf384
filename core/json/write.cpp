#include "core/json/write.h"

#include <fmt/format.h>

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
    const double whole = std::nearbyint(scaled);
    if (whole / kPowers[k] != mag) continue;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(whole));
    const int count = static_cast<int>(r.ptr - digits);
    if (d < 0) *p++ = '-';
    if (k == 0) {
      p = put(p, digits, static_cast<size_t>(count));
      return put(p, ".0");
    }
    if (count > k) {
      p = put(p, digits, static_cast<size_t>(count - k));
      *p++ = '.';
      return put(p, r.ptr - k, static_cast<size_t>(k));
    }
    p = put(p, "0.");
    std::memset(p, '0', static_cast<size_t>(k - count));
    p += k - count;
    return put(p, digits, static_cast<size_t>(count));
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

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of the bytes not yet copied
  while (p < end) {
    p += plain_prefix(std::string_view(p, static_cast<size_t>(end - p)));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    out.append(run, p);
    run = ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(run, end);
  out += '"';
}

char* write_float(char* p, double d) {
  if (!std::isfinite(d)) return put(p, "null");
  if (d != 0) {
    if (char* end = write_short_decimal(p, d)) return end;
  }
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
