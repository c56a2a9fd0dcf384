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

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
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
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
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
