/*
 * Carries out the formula language's operators on tagged values, along with exact sameness, kind
 * names and a printed form for test output. Each binary operator looks at the operands' kinds,
 * works on plain doubles or 64-bit milliseconds, and wraps the outcome in the kind that fits. Kind
 * mismatches, zero divisors and operands without a text form come back as messages, so a caller
 * has to check the result before reading its value. Datetimes moved by a duration all pass through
 * one saturating conversion, and text ordering passes through one UTF-16 comparison. No state is
 * kept between calls.
 */
#include "core/core-pure/formula/formula_value.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "core/core-pure/formula/text_form.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

// Indexed by the numeric value of ValueKind, which is also the index of the variant alternative
// holding the payload. A new kind must take the same position in the enum, the variant and this
// table.
constexpr std::string_view kValueKindNames[] = {"null",     "number", "text", "boolean", "datetime",
                                           "duration", "series", "json", "children"};

// Shared by equality and ordering so that both refuse children with the same words.
constexpr std::string_view kChildrenCompare = "Cannot compare children; reduce them first";
constexpr std::string_view kDivisionByZero = "Division by zero";

// Chosen when there are no arguments; the message is used as it stands, so braces in it would not
// be read as placeholders.
std::unexpected<std::string> value_fail(std::string_view message) { return std::unexpected(std::string(message)); }

template <typename... Args>
std::unexpected<std::string> value_fail(fmt::format_string<Args...> pattern, Args&&... args) {
  return std::unexpected(fmt::format(pattern, std::forward<Args>(args)...));
}

// The two kinds whose payload is a bare double, and the only ones that may be ordered against each
// other.
bool is_numberish(ValueKind k) { return k == ValueKind::Number || k == ValueKind::Duration; }

// Callers must have checked the kind: anything but a number is read as a duration, and the variant
// throws if it holds neither.
double numberish(const FormulaValue& v) {
  return v.kind() == ValueKind::Number ? v.as_number() : v.as_duration();
}

// A datetime moved by a number of minutes, in floating point as the language defines it.
int64_t shift_ms(int64_t ms, double minutes) {
  // 1.5 minutes move the datetime by 90000 ms. The sum is made in double, which holds whole
  // milliseconds exactly up to 2^53 and rounds beyond that. A NaN duration does not leave the
  // datetime where it was: the sum is NaN, and the result is 0, the epoch.
  return saturating_ms(static_cast<double>(ms) + minutes * 60000.0);
}

// The first UTF-16 code units of one scalar value: one unit, or a surrogate pair.
int utf16_units(char32_t c, uint16_t out[2]) {
  if (c < 0x10000) {
    out[0] = static_cast<uint16_t>(c);
    return 1;
  }
  // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give D83D and its low ten bits 0x200
  // give DE00.
  c -= 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

}  // namespace

// Unchecked lookup: the kind must be one of the declared enumerators.
std::string_view kind_name(ValueKind kind) { return kValueKindNames[static_cast<size_t>(kind)]; }

std::string_view compare_op_text(CompareOp op) {
  switch (op) {
    case CompareOp::Less: return "<";
    case CompareOp::LessEqual: return "<=";
    case CompareOp::Greater: return ">";
    case CompareOp::GreaterEqual: return ">=";
  }
  // Reached only by a value outside the four enumerators; the function still has to return
  // something.
  return "<";
}

bool FormulaValue::same_as(const FormulaValue& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Number:
    case ValueKind::Duration: {
      const double a = numberish(*this), b = numberish(other);
      // NaN never equals itself, so it is tested apart. Since 0 == -0 holds, the sign bit is what
      // tells the two zeros apart.
      return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    }
    case ValueKind::Text: return as_text() == other.as_text();
    case ValueKind::Boolean: return as_boolean() == other.as_boolean();
    case ValueKind::Datetime: return as_datetime() == other.as_datetime();
    case ValueKind::Series: {
      const Series& a = as_series();
      const Series& b = other.as_series();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        // A gap matches only a gap, so a missing sample is not the same as 0 or NaN.
        if (a[i].has_value() != b[i].has_value()) return false;
        // Wrapping the cells as numbers gives them the same NaN and signed-zero rules as single
        // values.
        if (a[i] && !FormulaValue::number(*a[i]).same_as(FormulaValue::number(*b[i]))) return false;
      }
      return true;
    }
    case ValueKind::Json: return as_json() == other.as_json();
    // Compares the pointers held, not the tables: two tables built separately from the same
    // entries differ, while two null handles are the same.
    case ValueKind::Children: return as_children() == other.as_children();
  }
  return false;
}

int64_t saturating_ms(double ms) {
  // Must come first: NaN fails both range tests below and would reach the cast, which is undefined
  // for it.
  if (std::isnan(ms)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  // The test is >= because 2^63 itself is one more than the largest int64_t, and casting it would
  // be undefined.
  if (ms >= kLimit) return std::numeric_limits<int64_t>::max();
  if (ms <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);  // truncates toward zero
}

// Finds the first difference in the UTF-8 bytes and converts only the one scalar value around it,
// so no text is transcoded or allocated. Plain byte order would follow code points, which
// disagrees with UTF-16 order when a surrogate pair meets a unit from E000 to FFFF.
std::strong_ordering compare_utf16(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < common && a[i] == b[i]) ++i;
  // One text is a prefix of the other or they are equal, so the lengths decide. Past this line,
  // both a[i] and b[i] exist and differ.
  if (i == a.size() || i == b.size()) return a.size() <=> b.size();
  // Back up to the start of the scalar value holding the first differing byte; both texts
  // share everything before it.
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  // Decoding gets its own views; the fallback below cuts the texts again at i and so does not
  // depend on what decoding leaves in these.
  std::string_view ra = a.substr(i), rb = b.substr(i);
  const std::optional<char32_t> ca = schema::decode_utf8(ra);
  const std::optional<char32_t> cb = schema::decode_utf8(rb);
  if (!ca || !cb) {
    // Malformed UTF-8 has no UTF-16 form; raw bytes keep the order total.
    return a.substr(i) <=> b.substr(i);
  }
  uint16_t ua[2], ub[2];
  const int na = utf16_units(*ca, ua);
  const int nb = utf16_units(*cb, ub);
  // Two pairs may share their high surrogate: U+1F600 and U+1F601 both begin with D83D, and DE00
  // against DE01 decides.
  for (int k = 0; k < na && k < nb; ++k) {
    if (ua[k] != ub[k]) return ua[k] <=> ub[k];
  }
  // Different scalar values never share all their units (UTF-16 is prefix-free); equal ones
  // cannot reach here, but keep the order total.
  return na <=> nb;
}

// The kind test comes before the refusals, so a series against a number is false and only series
// against series fails. Numbers follow floating-point equality: 0 equals -0, and NaN equals
// nothing. A duration of 30 is not equal to the number 30, although compare_values finds both <=
// and >= true for that pair.
BoolResult values_equal(const FormulaValue& a, const FormulaValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Number: return a.as_number() == b.as_number();
    case ValueKind::Text: return a.as_text() == b.as_text();
    case ValueKind::Boolean: return a.as_boolean() == b.as_boolean();
    case ValueKind::Datetime: return a.as_datetime() == b.as_datetime();
    case ValueKind::Duration: return a.as_duration() == b.as_duration();
    case ValueKind::Json: return a.as_json() == b.as_json();
    case ValueKind::Series: return value_fail("Cannot compare series values — reduce with a seriesXxx() function");
    case ValueKind::Children: return value_fail(kChildrenCompare);
  }
  return false;
}

BoolResult compare_values(CompareOp op, const FormulaValue& a, const FormulaValue& b) {
  const std::string_view op_text = compare_op_text(op);
  std::partial_ordering order = std::partial_ordering::unordered;
  // Has to precede the test for differing kinds, which would otherwise refuse a number against a
  // duration.
  if (is_numberish(a.kind()) && is_numberish(b.kind())) {
    // Ordered directly rather than by the sign of a - b, so that equal infinities compare
    // equal; NaN stays unordered and makes every operator false.
    order = numberish(a) <=> numberish(b);
  } else if (a.kind() != b.kind()) {
    return value_fail("Cannot compare {} and {} with \"{}\"", kind_name(a), kind_name(b), op_text);
  } else {
    switch (a.kind()) {
      case ValueKind::Datetime: order = a.as_datetime() <=> b.as_datetime(); break;
      case ValueKind::Boolean: order = a.as_boolean() <=> b.as_boolean(); break;
      case ValueKind::Text: order = compare_utf16(a.as_text(), b.as_text()); break;
      case ValueKind::Null: return value_fail("Cannot compare null values with \"{}\"", op_text);
      case ValueKind::Series: return value_fail("Cannot compare series values with \"{}\"", op_text);
      case ValueKind::Json: return value_fail("Cannot compare json values with \"{}\"", op_text);
      case ValueKind::Children: return value_fail(kChildrenCompare);
      case ValueKind::Number:
      case ValueKind::Duration: break;  // handled above
    }
  }
  // Comparing an unordered result with 0 is false for all four operators, so with NaN "a >= b" is
  // not the negation of "a < b".
  switch (op) {
    case CompareOp::Less: return order < 0;
    case CompareOp::LessEqual: return order <= 0;
    case CompareOp::Greater: return order > 0;
    case CompareOp::GreaterEqual: return order >= 0;
  }
  return false;
}

ValueResult add_values(FormulaValue a, FormulaValue b) {
  const ValueKind ka = a.kind(), kb = b.kind();
  // Text on either side turns the addition into a join before any arithmetic rule is tried: null +
  // "x" joins, while null + 1 fails below.
  if (ka == ValueKind::Text || kb == ValueKind::Text) {
    std::string out;
    if (ka == ValueKind::Text) {
      // Takes over the left buffer; a is not read again, its kind having been saved in ka.
      out = std::move(a.as_text());
    } else if (auto r = append_text_form(out, a); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = append_text_form(out, b); !r) return std::unexpected(std::move(r.error()));
    return FormulaValue::text(std::move(out));
  }
  if (ka == ValueKind::Number && kb == ValueKind::Number) return FormulaValue::number(a.as_number() + b.as_number());
  // Only a duration moves a datetime. A bare number is not taken as minutes, so datetime + number
  // ends in the failure below.
  if (ka == ValueKind::Datetime && kb == ValueKind::Duration) {
    return FormulaValue::datetime(shift_ms(a.as_datetime(), b.as_duration()));
  }
  if (ka == ValueKind::Duration && kb == ValueKind::Datetime) {
    return FormulaValue::datetime(shift_ms(b.as_datetime(), a.as_duration()));
  }
  if (ka == ValueKind::Duration && kb == ValueKind::Duration) {
    return FormulaValue::duration(a.as_duration() + b.as_duration());
  }
  return value_fail("Cannot add {} and {}", kind_name(ka), kind_name(kb));
}

ValueResult subtract_values(FormulaValue a, FormulaValue b) {
  const ValueKind ka = a.kind(), kb = b.kind();
  if (ka == ValueKind::Number && kb == ValueKind::Number) return FormulaValue::number(a.as_number() - b.as_number());
  if (ka == ValueKind::Datetime && kb == ValueKind::Datetime) {
    // Widened so that datetimes at the ends of the range cannot overflow the difference.
    const __int128 diff = static_cast<__int128>(a.as_datetime()) - b.as_datetime();
    // 90000 ms apart gives 1.5 minutes; the result is negative when a is the earlier one.
    return FormulaValue::duration(static_cast<double>(diff) / 60000.0);
  }
  if (ka == ValueKind::Datetime && kb == ValueKind::Duration) {
    return FormulaValue::datetime(shift_ms(a.as_datetime(), -b.as_duration()));
  }
  if (ka == ValueKind::Duration && kb == ValueKind::Duration) {
    return FormulaValue::duration(a.as_duration() - b.as_duration());
  }
  // The right operand is named first: "Cannot subtract number from text".
  return value_fail("Cannot subtract {} from {}", kind_name(kb), kind_name(ka));
}

// A duration can be scaled from either side, but two durations have no product.
ValueResult multiply_values(FormulaValue a, FormulaValue b) {
  const ValueKind ka = a.kind(), kb = b.kind();
  if (ka == ValueKind::Number && kb == ValueKind::Number) return FormulaValue::number(a.as_number() * b.as_number());
  if (ka == ValueKind::Number && kb == ValueKind::Duration) {
    return FormulaValue::duration(a.as_number() * b.as_duration());
  }
  if (ka == ValueKind::Duration && kb == ValueKind::Number) {
    return FormulaValue::duration(a.as_duration() * b.as_number());
  }
  return value_fail("Cannot multiply {} and {}", kind_name(ka), kind_name(kb));
}

ValueResult divide_values(FormulaValue a, FormulaValue b) {
  const ValueKind ka = a.kind(), kb = b.kind();
  // Kinds are settled before the divisor is looked at, so null / 0 reports the kinds rather than a
  // division by zero.
  const bool ok = (ka == ValueKind::Number && kb == ValueKind::Number) ||
                  (ka == ValueKind::Duration && (kb == ValueKind::Number || kb == ValueKind::Duration));
  if (!ok) return value_fail("Cannot divide {} by {}", kind_name(ka), kind_name(kb));
  const double divisor = numberish(b);
  // Catches -0 as well, since it equals 0. A NaN divisor passes and yields a NaN quotient.
  if (divisor == 0) return value_fail(kDivisionByZero);
  const double q = numberish(a) / divisor;
  if (ka == ValueKind::Duration && kb == ValueKind::Number) return FormulaValue::duration(q);
  // Two durations give a plain ratio: 3 minutes over 2 minutes is the number 1.5.
  return FormulaValue::number(q);
}

ValueResult remainder_values(FormulaValue a, FormulaValue b) {
  const ValueKind ka = a.kind(), kb = b.kind();
  if ((ka != ValueKind::Number && ka != ValueKind::Duration) || kb != ValueKind::Number) {
    return value_fail("Cannot apply \"%\" to {} and {}", kind_name(ka), kind_name(kb));
  }
  const double divisor = b.as_number();
  if (divisor == 0) return value_fail(kDivisionByZero);
  // -7 % 3 is -1 and 7 % -3 is 1. An infinite dividend gives NaN, not a failure.
  const double r = std::fmod(numberish(a), divisor);  // the sign of the dividend
  return ka == ValueKind::Duration ? FormulaValue::duration(r) : FormulaValue::number(r);
}

ValueResult negate_value(FormulaValue v) {
  switch (v.kind()) {
    // Negation rather than 0 - x, which would turn 0 into +0 instead of -0.
    case ValueKind::Number: return FormulaValue::number(-v.as_number());
    case ValueKind::Duration: return FormulaValue::duration(-v.as_duration());
    default: return value_fail("Cannot negate {}", kind_name(v));
  }
}

// There is no truthiness: the number 1, the text "true" and null are all refused.
BoolResult expect_boolean(const FormulaValue& v, std::string_view label) {
  if (v.kind() == ValueKind::Boolean) return v.as_boolean();
  return value_fail("{} requires a boolean, got {}", label, kind_name(v));
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FormulaValue.
// The kind comes first, which keeps the number 1 and the duration 1 apart in a failure message.
void PrintTo(const FormulaValue& v, std::ostream* os) {
  *os << kind_name(v);
  switch (v.kind()) {
    case ValueKind::Null: return;
    case ValueKind::Number: *os << ' ' << number_text(v.as_number()); return;
    case ValueKind::Text: *os << ' ' << json::debug_quoted(v.as_text()); return;
    case ValueKind::Boolean: *os << (v.as_boolean() ? " true" : " false"); return;
    case ValueKind::Datetime: *os << ' ' << v.as_datetime() << "ms"; return;
    case ValueKind::Duration: *os << ' ' << number_text(v.as_duration()) << "min"; return;
    case ValueKind::Series: {
      *os << " [";
      for (size_t i = 0; i < v.as_series().size(); ++i) {
        // An empty cell prints as "gap", so it cannot be mistaken for a sample of 0.
        const SeriesCell& c = v.as_series()[i];
        *os << (i ? ", " : "") << (c ? number_text(*c) : std::string("gap"));
      }
      *os << ']';
      return;
    }
    case ValueKind::Json: *os << ' ' << json::to_text(v.as_json()); return;
    case ValueKind::Children: *os << ' ' << v.as_children().get(); return;
  }
}

}  // namespace tw::pure
