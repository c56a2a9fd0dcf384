/*
 * Turns formula values and plain numbers into text. Numbers are split into shortest digits and a
 * decimal exponent, and append_number_text then decides where the point goes or whether an
 * exponent is written. display_text rounds to cents before taking that path, while
 * append_text_form feeds it the exact number and refuses series and children. Nothing is kept
 * between calls; the append functions add to the caller's string.
 */
#include "core/core-pure/formula/text_form.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/write.h"

namespace tw::pure {
namespace {

constexpr std::string_view kSeriesNoText = "A series has no text form — reduce it with a seriesXxx() function";
constexpr std::string_view kChildrenNoText = "Children must be reduced with sum, avg, min, max or count";

// Shortest round-trip digits of a finite, non-zero |x|: x = D.DDD * 10^exponent.
struct Digits {
  // Ample room: the shortest form of a double needs at most 17 significant digits.
  char digits[32];
  int count = 0;
  int exponent = 0;
};

// 1500 is written as "1.5e+03" and comes back as digits "15", count 2, exponent 3. Zero and
// non-finite values must be handled by the caller, since infinity and NaN have no exponent part to
// read.
Digits shortest_digits(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  const char* e = p + 1;
  // from_chars accepts a leading minus but not a plus, so the plus has to be stepped over.
  if (e < r.ptr && *e == '+') ++e;
  std::from_chars(e, r.ptr, out.exponent);
  return out;
}

int64_t saturating_count(double x) {
  if (std::isnan(x)) return 0;
  // This is 2^63, which a double holds exactly; the largest int64_t, one less, it cannot hold.
  // Casting a value outside the range would be undefined, hence the comparisons before the cast.
  constexpr double kLimit = 9223372036854775808.0;
  if (x >= kLimit) return std::numeric_limits<int64_t>::max();
  if (x <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

void append_duration_display(std::string& out, double minutes) {
  // Rounding comes before the split into hours and minutes, so 59.5 becomes 60 and shows as "1h",
  // never as "60m".
  const int64_t m = saturating_count(std::round(std::fabs(minutes)));  // halves round up
  const char* sign = minutes < 0 ? "-" : "";
  if (m < 60) {
    fmt::format_to(std::back_inserter(out), "{}{}m", sign, m);
  } else if (m % 60 == 0) {
    fmt::format_to(std::back_inserter(out), "{}{}h", sign, m / 60);
  } else {
    fmt::format_to(std::back_inserter(out), "{}{}h {}m", sign, m / 60, m % 60);
  }
}

}  // namespace

void append_number_text(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "Infinity" : "-Infinity";
    return;
  }
  // Catches both zeros, which keeps the sign off -0.0 and meets the non-zero precondition of
  // shortest_digits.
  if (x == 0) {
    out += '0';
    return;
  }
  if (x < 0) out += '-';
  const Digits d = shortest_digits(x);
  const double mag = std::fabs(x);
  if (mag >= 1e-6 && mag < 1e21) {
    if (d.exponent >= 0) {
      // For 1500 the exponent 3 means four integer digits: "15" is used up and two zeros fill in.
      // For 123.456 the exponent 2 gives "123", and the three remaining digits follow the point.
      const int int_digits = d.exponent + 1;
      for (int k = 0; k < int_digits; ++k) out += k < d.count ? d.digits[k] : '0';
      if (d.count > int_digits) {
        out += '.';
        out.append(d.digits + int_digits, static_cast<size_t>(d.count - int_digits));
      }
    } else {
      // With digits "12" and exponent -4, three zeros go in after the point: 0.00012.
      out += "0.";
      out.append(static_cast<size_t>(-d.exponent - 1), '0');
      out.append(d.digits, static_cast<size_t>(d.count));
    }
    return;
  }
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  // The sign is already written, so only the magnitude goes here; a double's decimal exponent has
  // at most three digits.
  char eb[8];
  const auto r = std::to_chars(eb, eb + sizeof eb, d.exponent < 0 ? -d.exponent : d.exponent);
  out.append(eb, r.ptr);
}

std::string number_text(double x) {
  std::string out;
  append_number_text(out, x);
  return out;
}

double round_to_cents(double x) {
  // The upper bound also limits the buffer below: under 1e21 there are at most 21 integer digits,
  // a point and two decimals.
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) return x;
  const double a = std::fabs(x);
  // Two decimals of the exact binary value, read back.
  char buf[64];
  const auto w = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 2);
  double r = 0;
  std::from_chars(buf, w.ptr, r);
  // 0.125 * 100 is exactly 12.5, so the result becomes (12 + 1) / 100 = 0.13 where the decimal
  // writing gives 0.12. fma computes a * 100 - hundred with a single rounding, so zero proves that
  // the product was exact.
  const double hundred = a * 100;
  // Only a product without rounding error is an exact half. (Checking that hundred / 100 gives
  // `a` back is not enough: 2.675 lies below 2.675 yet its rounded product is 267.5.)
  if (std::fma(a, 100, -hundred) == 0 && hundred - std::floor(hundred) == 0.5) {
    // An exact half: away from zero, where the decimal writing would round to even.
    r = (std::floor(hundred) + 1) / 100;
  }
  // The work was done on the magnitude, so halves move away from zero on both sides.
  return x < 0 ? -r : r;
}

std::string clock_text(int hour, int minute) {
  // Hours 0 and 12 both leave remainder 0 and must read as 12.
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", h12, minute, hour < 12 ? "AM" : "PM");
}

std::string display_text(const FormulaValue& v, const TimeZone& zone) {
  std::string out;
  switch (v.kind()) {
    case ValueKind::Null: break;
    case ValueKind::Number: append_number_text(out, round_to_cents(v.as_number())); break;
    case ValueKind::Text: out = v.as_text(); break;
    case ValueKind::Boolean: out = v.as_boolean() ? "Yes" : "No"; break;
    case ValueKind::Datetime: {
      const ZonedDateTime z = to_civil_datetime(v.as_datetime(), zone);
      const int h = z.time.hour;
      fmt::format_to(std::back_inserter(out), "{}/{}/{}, {}:{:02}:{:02} {}", z.date.month, z.date.day, z.date.year,
                     h % 12 == 0 ? 12 : h % 12, z.time.minute, z.time.second, h < 12 ? "AM" : "PM");
      break;
    }
    case ValueKind::Duration: append_duration_display(out, v.as_duration()); break;
    case ValueKind::Series: {
      size_t samples = 0;
      // Counts the cells that hold a value, not the length of the series; a NaN cell counts too.
      for (const SeriesCell& c : v.as_series()) samples += c.has_value();
      fmt::format_to(std::back_inserter(out), "series ({} samples)", samples);
      break;
    }
    case ValueKind::Json:
      // Only arrays are summarised; other JSON is written out, so a JSON string shows with its
      // quotes, unlike a text value.
      if (v.as_json().is_array()) {
        fmt::format_to(std::back_inserter(out), "list ({} items)", v.as_json().as_array().size());
      } else {
        json::write_value(out, v.as_json());
      }
      break;
    case ValueKind::Children: out = "children"; break;
  }
  return out;
}

std::expected<void, std::string> append_text_form(std::string& out, const FormulaValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: break;
    case ValueKind::Number: append_number_text(out, v.as_number()); break;
    // A duration joins as its bare number of minutes, 1.5 as "1.5", not in the hours-and-minutes
    // form used for display.
    case ValueKind::Duration: append_number_text(out, v.as_duration()); break;
    case ValueKind::Text: out += v.as_text(); break;
    case ValueKind::Boolean: out += v.as_boolean() ? "true" : "false"; break;
    case ValueKind::Datetime: out += utc_iso_text(v.as_datetime()); break;
    case ValueKind::Json: json::write_value(out, v.as_json()); break;
    case ValueKind::Series: return std::unexpected(std::string(kSeriesNoText));
    case ValueKind::Children: return std::unexpected(std::string(kChildrenNoText));
  }
  return {};
}

std::expected<std::string, std::string> text_form(const FormulaValue& v) {
  std::string out;
  if (auto r = append_text_form(out, v); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace tw::pure
