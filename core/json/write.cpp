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

void format_finite(std::string& out, double d, bool plus_in_exponent) {
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  if (d < 0) out += '-';
  const Decimal dec = decompose(d);
  const double mag = std::fabs(d);
  if (mag >= 1e-5 && mag < 1e16) {
    if (dec.exponent >= 0) {
      const int int_digits = dec.exponent + 1;
      for (int k = 0; k < int_digits; ++k) out += k < dec.count ? dec.digits[k] : '0';
      out += '.';
      if (dec.count > int_digits) {
        out.append(dec.digits + int_digits, static_cast<size_t>(dec.count - int_digits));
      } else {
        out += '0';
      }
    } else {
      out += "0.";
      for (int k = 0; k < -dec.exponent - 1; ++k) out += '0';
      out.append(dec.digits, static_cast<size_t>(dec.count));
    }
    return;
  }
  out += dec.digits[0];
  if (dec.count > 1) {
    out += '.';
    out.append(dec.digits + 1, static_cast<size_t>(dec.count - 1));
  }
  out += 'e';
  if (dec.exponent < 0) {
    out += '-';
  } else if (plus_in_exponent) {
    out += '+';
  }
  char eb[8];
  auto r = std::to_chars(eb, eb + sizeof eb, dec.exponent < 0 ? -dec.exponent : dec.exponent);
  out.append(eb, r.ptr);
}

// Whether any of the eight bytes at `p` is a control byte, a quote or a backslash.
bool any_to_escape(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, 8);
  const uint64_t quote = x ^ (kOnes * '"');
  const uint64_t backslash = x ^ (kOnes * '\\');
  // A byte below 0x20, or a zero byte after the xor, sets its high bit here (and a byte of
  // 0x80 or above never does, so UTF-8 passes).
  const uint64_t below_space = (x - kOnes * 0x20) & ~x;
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash) & kHighs) != 0;
}

// The plain form of a double that is a whole number n over 10^k (k as small as it can be):
// the common case of amounts people type, written without the general shortest-digits search.
// Gives false, writing nothing, for any other double. n stays below 2^50, so the double's unit
// in the last place is under a quarter of 10^-k: no other k-place decimal reads back the same,
// and the digits are the shortest ones that do.
bool write_short_decimal(std::string& out, double d) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
  constexpr double kMaxWhole = 1125899906842624.0;  // 2^50
  const double mag = std::fabs(d);
  if (!(mag >= 1e-5 && mag < 1e15)) return false;
  for (int k = 0; k < static_cast<int>(std::size(kPowers)); ++k) {
    const double scaled = mag * kPowers[k];
    if (scaled >= kMaxWhole) return false;
    const double whole = std::nearbyint(scaled);
    if (whole / kPowers[k] != mag) continue;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(whole));
    const int count = static_cast<int>(r.ptr - digits);
    if (d < 0) out += '-';
    if (k == 0) {
      out.append(digits, r.ptr);
      out += ".0";
    } else if (count > k) {
      out.append(digits, static_cast<size_t>(count - k));
      out += '.';
      out.append(r.ptr - k, r.ptr);
    } else {
      out += "0.";
      out.append(static_cast<size_t>(k - count), '0');
      out.append(digits, r.ptr);
    }
    return true;
  }
  return false;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of the bytes not yet copied
  while (p < end) {
    // Most texts hold nothing to escape: eight bytes are passed over at a time.
    if (end - p >= 8 && !any_to_escape(p)) {
      p += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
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

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d != 0 && write_short_decimal(out, d)) return;
  format_finite(out, d, true);
}

std::string float_for_message(double d) {
  std::string out;
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  format_finite(out, d, false);
  return out;
}

void write_int(std::string& out, int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void write_uint(std::string& out, uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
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
