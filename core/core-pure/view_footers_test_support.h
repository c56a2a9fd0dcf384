// Test support for the footer, group, aggregation and trend tests: builders of value rows and
// property settings (designated initializers of these many-member records would warn), and UTC
// times. Header-only, included by test files alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/read_records.h"
#include "core/json/value.h"

namespace tw::pure::footer_testing {

// UTC milliseconds of a wall-clock time in UTC.
inline int64_t utc_ms(int year, int month, int day, int hour = 0, int minute = 0) {
  return (days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60) * 1000;
}

// A value row: RowValue().num(5), RowValue().date(t).all_day(true).
struct RowValue {
  ValueData d;
  RowValue& num(double x) {
    d.num = x;
    return *this;
  }
  RowValue& text(std::string s) {
    d.text = std::move(s);
    return *this;
  }
  RowValue& boolean(bool b) {
    d.boolean = b;
    return *this;
  }
  RowValue& date(int64_t start) {
    d.date_start = start;
    return *this;
  }
  RowValue& end(int64_t end) {
    d.date_end = end;
    return *this;
  }
  RowValue& all_day(bool b) {
    d.all_day = b;
    return *this;
  }
  RowValue& json(tw::json::Value v) {
    d.json = std::move(v);
    return *this;
  }
  operator ValueData() const { return d; }
};

// Property settings: C().decimals(2).unit("kg").
struct C {
  PropertyConfig c;
  C& expression(std::string e) { c.expression = std::move(e); return *this; }
  C& output(FormulaOutput o) { c.output = o; return *this; }
  C& decimals(uint32_t d) { c.decimals = d; return *this; }
  C& format(Format f) { c.format = f; return *this; }
  C& unit(std::string u) { c.unit = std::move(u); return *this; }
  operator PropertyConfig() const { return c; }
};

}  // namespace tw::pure::footer_testing
