/*
 * Computes the summary figures of table columns and puts them into words. Cells come from a
 * FieldCellReader and go one at a time into a CalcAccumulator, whose result is a number, an
 * instant or nothing; the text then follows from the calculation and the column's settings.
 * footer_values serves several columns in one pass, while compute_calc and extreme_date_text each
 * walk the entries for a single column. The name table and calc_allowed both depend on the numeric
 * order of ViewCalc, so a change to that order touches both.
 */
#include "core/core-pure/view_footers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/statistics.h"
#include "core/core-pure/formula/text_form.h"
#include "core/core-pure/view_filters.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

// Indexed by the numeric value of ViewCalc, so the order must follow the enum. Too few names would
// still compile and leave empty ones at the end, which view_calc_from_name would then match for an
// empty name.
constexpr std::array<std::string_view, kViewCalcCount> kCalcNames = {
    "countAll", "countValues", "countEmpty", "countUnique", "percentEmpty", "percentNotEmpty", "sum",
    "average",  "median",      "min",        "max",         "range",        "earliest",        "latest",
    "dateRange", "checked",    "unchecked",  "percentChecked", "percentUnchecked",
};

// Decides the wording in calc_text: these show as whole numbers. A calculation that is neither a
// count, a percentage nor DateRange is worded by the column's own number settings.
bool is_count(ViewCalc calc) {
  switch (calc) {
    case ViewCalc::CountAll:
    case ViewCalc::CountValues:
    case ViewCalc::CountEmpty:
    case ViewCalc::CountUnique:
    case ViewCalc::Checked:
    case ViewCalc::Unchecked:
      return true;
    default:
      return false;
  }
}

bool is_percent(ViewCalc calc) {
  return calc == ViewCalc::PercentEmpty || calc == ViewCalc::PercentNotEmpty || calc == ViewCalc::PercentChecked ||
         calc == ViewCalc::PercentUnchecked;
}

// The calendar day of a date cell's start: its own day when all-day, else the day in the zone.
CivilDate cell_civil_date(const CellDate& date, const TimeZone& zone) {
  return date.all_day ? utc_civil_date(date.start) : to_civil_date(date.start, zone);
}

// "YYYY-MM-DD".
std::string day_text(CivilDate day) { return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day); }

// Turns infinity and NaN into no value, so that they end as an empty result.
std::optional<double> footer_finite(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// The monostate alternative means there is nothing to show; calc_text gives an empty string for
// it.
CalcResult from_optional(std::optional<double> x) {
  if (!x) return std::monostate{};
  return *x;
}

// The caller must rule out a whole of zero, as the accumulator's share does.
double percent(size_t part, size_t whole) {
  return static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// The text of sum, average, median, min, max and range, by the column's settings.
std::string number_column_text(double v, std::string_view key, const RowSource& rows) {
  // Keys starting with '@' name built-in columns, which have no property settings; they and
  // unknown keys get at most two decimals, with trailing zeros dropped.
  const ReadProperty* property = key.starts_with('@') ? nullptr : rows.property(key);
  if (property == nullptr) return fixed_number_text(v, 2, false);
  const PropertyRow& row = property->row;
  const PropertyConfig& config = row.config;
  // Durations return here, so decimals, percent sign and unit have no effect on them. The value is
  // in milliseconds: 90000 gives "1m 30s".
  if (row.kind == PropertyKind::Stopwatch || config.format == Format::Duration) return duration_text(v);
  if (row.kind == PropertyKind::Formula && config.output == FormulaOutput::Duration) {
    return duration_text(v * 60000.0);  // formula durations are minutes
  }
  // A set number of decimals is kept in full, while the default of two is only an upper limit: 2.5
  // is "2.50" with decimals set to 2, but "2.5" with none set.
  std::string text = config.decimals ? fixed_number_text(v, *config.decimals, true) : fixed_number_text(v, 2, false);
  // Only the sign is added, the value is not scaled: 12.5 becomes "12.5%". A unit may still follow
  // it.
  if (config.format == Format::Percent) text += '%';
  // Trimming serves only to detect a blank unit; the unit itself is inserted as stored.
  if (config.unit && !tw::schema::trim_unicode_space(*config.unit).empty()) {
    text = fmt::format("{} {}", text, *config.unit);
  }
  return text;
}

}  // namespace

// A value past the end of the table gives an empty view rather than reading out of bounds.
std::string_view view_calc_name(ViewCalc calc) {
  const auto i = static_cast<size_t>(calc);
  return i < kCalcNames.size() ? kCalcNames[i] : std::string_view();
}

// Names must match exactly, including case. The position found is the enum value, the reverse of
// view_calc_name.
std::optional<ViewCalc> view_calc_from_name(std::string_view name) {
  for (size_t i = 0; i < kCalcNames.size(); ++i) {
    if (kCalcNames[i] == name) return static_cast<ViewCalc>(i);
  }
  return std::nullopt;
}

ColumnKind property_column_kind(const ReadProperty& property) {
  switch (property.row.kind) {
    case PropertyKind::Text:
    case PropertyKind::Document:
    case PropertyKind::Grid:
      return ColumnKind::Text;
    case PropertyKind::Number:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler:
      return ColumnKind::Number;
    case PropertyKind::Checkbox: return ColumnKind::Checkbox;
    case PropertyKind::Date: return ColumnKind::Date;
    case PropertyKind::Tags:
    case PropertyKind::Media:
      return ColumnKind::Members;
    case PropertyKind::Relation: return ColumnKind::Relation;
    case PropertyKind::Json: return ColumnKind::Json;
    case PropertyKind::Children: return ColumnKind::Children;
    case PropertyKind::Formula:
      // A formula with no declared output counts as a number column, so it is offered the numeric
      // calculations.
      if (!property.row.config.output) return ColumnKind::Number;
      switch (*property.row.config.output) {
        case FormulaOutput::Number:
        case FormulaOutput::Duration:
          return ColumnKind::Number;
        case FormulaOutput::Text: return ColumnKind::Text;
        case FormulaOutput::Date: return ColumnKind::Date;
        case FormulaOutput::Checkbox: return ColumnKind::Checkbox;
      }
      return ColumnKind::Number;
  }
  return ColumnKind::None;
}

// Built-in keys are settled first, so a property cannot take over one of them. An unknown key
// gives None, for which calc_allowed refuses every calculation.
ColumnKind column_kind(std::string_view key, const RowSource& rows) {
  if (auto builtin = builtin_column_kind(key)) return *builtin;
  const ReadProperty* property = rows.property(key);
  return property ? property_column_kind(*property) : ColumnKind::None;
}

std::string column_label(std::string_view key, const RowSource& rows) {
  static constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
      {"@date", "Entry date"},       {"@icon", "Icon"},          {"@title", "Title"},
      {"@parent", "Parent"},         {"@createdAt", "Created at"}, {"@updatedAt", "Updated at"},
      {"@collection", "Collection"}, {"@childrenSummary", "Sub-entries"},
  };
  for (const auto& [builtin, label] : kBuiltin) {
    if (key == builtin) return std::string(label);
  }
  // A key with neither a built-in label nor a property is shown as it is, so the label still
  // identifies the column.
  if (const ReadProperty* property = rows.property(key)) return property->row.name;
  return std::string(key);
}

// Works on ranges of ViewCalc codes. By the order of kCalcNames, 0 to 5 are counts and empty
// shares, 6 to 11 the numeric ones up to Range, 12 to 14 the date ones, and 15 to 18 the checkbox
// ones. A value inserted in the middle changes what these ranges admit.
bool calc_allowed(ColumnKind kind, ViewCalc calc) {
  const auto code = static_cast<int>(calc);
  switch (kind) {
    case ColumnKind::Number:
    case ColumnKind::Children:
      return code <= static_cast<int>(ViewCalc::Range);
    case ColumnKind::Checkbox:
      // There is no upper limit here, so a calculation appended after the checkbox ones would be
      // allowed for checkboxes as well.
      return calc == ViewCalc::CountAll || code >= static_cast<int>(ViewCalc::Checked);
    case ColumnKind::Date:
      return code <= static_cast<int>(ViewCalc::PercentNotEmpty) ||
             (code >= static_cast<int>(ViewCalc::Earliest) && code <= static_cast<int>(ViewCalc::DateRange));
    case ColumnKind::Text:
    case ColumnKind::Members:
    case ColumnKind::Relation:
    case ColumnKind::Collection:
    case ColumnKind::Json:
      return code <= static_cast<int>(ViewCalc::PercentNotEmpty);
    case ColumnKind::None:
      return false;
  }
  return false;
}

namespace {

// The running state of one calculation over a column's cells, fed one cell per entry in the
// entries' order. Footers feed all their columns in one pass over the entries, so an entry's
// values are read while they are at hand rather than once per column.
class CalcAccumulator {
 public:
  // The context is kept by reference and read again by extreme_text, so it must outlive the
  // accumulator.
  CalcAccumulator(ViewCalc calc, const TimeContext& context) : calc_(calc), context_(context) {}

  // Every entry must be fed, blank cells too, because total_ is the base for the percentages and
  // for the empty and unchecked counts.
  void add(const FieldCell& cell) {
    ++total_;
    if (!is_blank_cell(cell)) ++filled_;
    switch (cell.kind()) {
      case FieldCell::Kind::Empty: break;
      case FieldCell::Kind::Number:
        // Infinity and NaN are kept out of the sums and extremes, though the cell still counts
        // towards total_.
        if (std::isfinite(cell.as_number())) numbers_.push_back(cell.as_number());
        // Numbers share the set of texts, so a number and a text that are spelled the same count
        // once.
        if (calc_ == ViewCalc::CountUnique) texts_.insert(number_text(cell.as_number()));
        break;
      case FieldCell::Kind::Text:
        if (calc_ == ViewCalc::CountUnique) texts_.insert(cell.as_text());
        break;
      case FieldCell::Kind::Collection:
        if (calc_ == ViewCalc::CountUnique) texts_.insert(cell.as_collection());
        break;
      case FieldCell::Kind::Boolean:
        // Only true is counted. Unchecked is later total_ minus this, so an entry with an empty
        // cell counts as unchecked.
        if (cell.as_boolean()) ++checked_;
        if (calc_ == ViewCalc::CountUnique) texts_.insert(cell.as_boolean() ? "true" : "false");
        break;
      case FieldCell::Kind::Ids:
        // Ids are counted one by one, not as a list: cells holding {a, b} and {b, c} give three
        // unique values.
        if (calc_ == ViewCalc::CountUnique) {
          for (const std::string& id : cell.as_ids()) texts_.insert(id);
        }
        break;
      case FieldCell::Kind::Json:
        if (calc_ == ViewCalc::CountUnique) texts_.insert(tw::json::to_text(cell.as_json()));
        break;
      case FieldCell::Kind::Date: {
        const CellDate& date = cell.as_date();
        // Only the start takes part; the end of a date span does not move the earliest or latest
        // instant.
        min_instant_ = min_instant_ ? std::min(*min_instant_, date.start) : date.start;
        max_instant_ = max_instant_ ? std::max(*max_instant_, date.start) : date.start;
        // Days are compared on their own because the smallest instant need not fall on the
        // smallest day. With a zone five hours behind UTC, an all-day date starting January 2 at
        // 00:00 UTC is January 2, but a timed one an hour later is still January 1 there.
        if (calc_ == ViewCalc::DateRange) {
          const CivilDate day = cell_civil_date(date, context_.zone);
          min_day_ = min_day_ ? std::min(*min_day_, day) : day;
          max_day_ = max_day_ ? std::max(*max_day_, day) : day;
        }
        // Two dates with the same start but different ends are two unique values.
        if (calc_ == ViewCalc::CountUnique) dates_.emplace(date.start, date.end);
        // The cell whose day an earliest or latest footer shows (see extreme_date_text).
        if (calc_ == ViewCalc::Earliest || calc_ == ViewCalc::Latest) {
          const bool latest = calc_ == ViewCalc::Latest;
          // The handling of equal starts must match extreme_date_text. It matters because two
          // cells with one start can show different days when only one of them is all-day.
          if (!extreme_ || (latest ? date.start >= extreme_->start : date.start < extreme_->start)) extreme_ = date;
        }
        break;
      }
    }
  }

  CalcResult result() const {
    const size_t total = total_;
    const auto count = [](size_t n) -> CalcResult { return static_cast<double>(n); };
    const auto share = [total](size_t part) -> CalcResult {
      // With no entries there is no share to show, and this also keeps percent from dividing by
      // zero.
      if (total == 0) return std::monostate{};
      return percent(part, total);
    };
    switch (calc_) {
      case ViewCalc::CountAll: return count(total);
      case ViewCalc::CountValues: return count(filled_);
      case ViewCalc::CountEmpty: return count(total - filled_);
      // A column's texts and dates are in separate sets, so their sizes add up without counting a
      // value twice.
      case ViewCalc::CountUnique: return count(texts_.size() + dates_.size());
      case ViewCalc::PercentEmpty: return share(total - filled_);
      case ViewCalc::PercentNotEmpty: return share(filled_);
      case ViewCalc::Sum: return from_optional(stat_sum(numbers_));
      case ViewCalc::Average: return from_optional(stat_mean(numbers_));
      case ViewCalc::Median: return from_optional(stat_median(numbers_));
      case ViewCalc::Min:
      case ViewCalc::Max:
      case ViewCalc::Range: {
        // minmax_element returns end iterators for an empty list, which must not be dereferenced.
        if (numbers_.empty()) return std::monostate{};
        const auto [lo, hi] = std::minmax_element(numbers_.begin(), numbers_.end());
        if (calc_ == ViewCalc::Min) return *lo;
        if (calc_ == ViewCalc::Max) return *hi;
        // Two huge numbers of opposite sign overflow; a footer shows nothing rather than "Infinity".
        return from_optional(footer_finite(*hi - *lo));
      }
      case ViewCalc::Earliest:
        if (!min_instant_) return std::monostate{};
        return CalcInstant{*min_instant_};
      case ViewCalc::Latest:
        if (!max_instant_) return std::monostate{};
        return CalcInstant{*max_instant_};
      case ViewCalc::DateRange:
        // Testing min_day_ is enough, since add sets both days together.
        if (!min_day_) return std::monostate{};
        // The difference between the two days, not the number of days covered: January 30 to
        // February 2 is 3, and a single day is 0.
        return static_cast<double>(days_from_civil(max_day_->year, max_day_->month, max_day_->day) -
                                   days_from_civil(min_day_->year, min_day_->month, min_day_->day));
      case ViewCalc::Checked: return count(checked_);
      case ViewCalc::Unchecked: return count(total - checked_);
      case ViewCalc::PercentChecked: return share(checked_);
      case ViewCalc::PercentUnchecked: return share(total - checked_);
    }
    return std::monostate{};
  }

  // What extreme_date_text gives for an earliest or latest calculation over the same cells.
  std::optional<std::string> extreme_text() const {
    // Set only when the calculation is Earliest or Latest and at least one date cell was fed.
    if (!extreme_) return std::nullopt;
    return day_text(cell_civil_date(*extreme_, context_.zone));
  }

 private:
  ViewCalc calc_;
  const TimeContext& context_;
  size_t total_ = 0;
  size_t filled_ = 0;
  size_t checked_ = 0;
  NumberList numbers_;
  std::optional<int64_t> min_instant_, max_instant_;
  std::optional<CivilDate> min_day_, max_day_;
  // countUnique: texts compared byte for byte; dates by (start, end), kept apart from texts so a
  // date can never pass for a text that happens to spell the same.
  std::set<std::string, std::less<>> texts_;
  std::set<std::pair<int64_t, std::optional<int64_t>>> dates_;
  std::optional<CellDate> extreme_;
};

}  // namespace

// Entries are dereferenced without a check, so the span must hold no null pointers.
CalcResult compute_calc(ViewCalc calc, std::string_view key, std::span<const ReadEntry* const> entries,
                        const RowSource& rows, const TimeContext& context) {
  CalcAccumulator accumulator(calc, context);
  FieldCellReader reader(key, rows, context);
  for (const ReadEntry* entry : entries) accumulator.add(reader.cell(*entry));
  return accumulator.result();
}

std::string calc_text(ViewCalc calc, const CalcResult& result, std::string_view key, const RowSource& rows,
                      const TimeContext& /*context*/) {
  const double* number = std::get_if<double>(&result);
  // An instant also ends here with empty text: the day of an earliest or latest result depends on
  // whether its cell is all-day, which the result does not carry. extreme_date_text supplies that
  // text.
  if (number == nullptr) return {};
  const double v = *number;
  if (is_count(calc)) return fixed_number_text(v, 0, true);
  // At most one decimal, dropped when zero: one of three is "33.3%", one of two is "50%".
  if (is_percent(calc)) return fmt::format("{}%", fixed_number_text(v, 1, false));
  if (calc == ViewCalc::DateRange) {
    std::string days = fixed_number_text(v, 0, true);
    return days == "1" ? std::string("1 day") : fmt::format("{} days", days);
  }
  return number_column_text(v, key, rows);
}

std::optional<std::string> extreme_date_text(ViewCalc calc, std::string_view key,
                                             std::span<const ReadEntry* const> entries, const RowSource& rows,
                                             const TimeContext& context) {
  const bool latest = calc == ViewCalc::Latest;
  std::optional<CellDate> kept;
  FieldCellReader reader(key, rows, context);
  for (const ReadEntry* entry : entries) {
    const FieldCell cell = reader.cell(*entry);
    // Cells that hold no date are passed over, so a column without dates gives no text.
    if (!cell.is(FieldCell::Kind::Date)) continue;
    const CellDate& date = cell.as_date();
    // Earliest keeps the first of equal starts, latest the last.
    if (!kept || (latest ? date.start >= kept->start : date.start < kept->start)) kept = date;
  }
  if (!kept) return std::nullopt;
  return day_text(cell_civil_date(*kept, context.zone));
}

FooterValues footer_values(const FooterSpec& footer, std::span<const ReadEntry* const> entries,
                           const RowSource& rows, const TimeContext& context) {
  struct Column {
    // Refers to the key inside the footer spec, which stays alive for the whole call.
    const std::string& key;
    ViewCalc calc;
    FieldCellReader reader;
    CalcAccumulator accumulator;
  };
  std::vector<Column> columns;
  for (const auto& [key, calc] : footer) {
    // A calculation that does not suit its column is left out without an error, so the caller
    // finds no value under that key.
    if (!calc_allowed(column_kind(key, rows), calc)) continue;
    columns.push_back(Column{key, calc, FieldCellReader(key, rows, context), CalcAccumulator(calc, context)});
  }
  // One pass over the entries for all columns (as compute_calc per column would give).
  std::vector<FieldCellReader*> readers;
  // Pointers are taken only once columns is complete, as a further push_back could move the
  // readers and leave the pointers dangling.
  for (Column& column : columns) readers.push_back(&column.reader);
  for_each_reading_ahead(entries, readers, [&](size_t i) {
    for (Column& column : columns) column.accumulator.add(column.reader.cell(*entries[i]));
  });
  FooterValues values;
  for (const Column& column : columns) {
    const CalcResult result = column.accumulator.result();
    CalcValue value;
    value.calc = column.calc;
    // When the result is empty neither branch runs, yet the column still gets its entry, carrying
    // just the calculation.
    if (const double* number = std::get_if<double>(&result)) {
      value.value = *number;
      value.text = calc_text(column.calc, result, column.key, rows, context);
    } else if (const CalcInstant* instant = std::get_if<CalcInstant>(&result)) {
      value.value = static_cast<double>(instant->ms);
      value.date = true;
      // The text comes from the cell the accumulator kept during the pass, which saves a second
      // walk through extreme_date_text.
      value.text = column.accumulator.extreme_text().value_or(std::string());
    }
    values.emplace(column.key, std::move(value));
  }
  return values;
}

// With keep_zeros the text has exactly the asked decimals, up to kMaxDecimals; without it they are
// a maximum. For -0.004 and two decimals, to_chars gives "-0.00", which ends as "0.00" or, with
// the zeros dropped, "0".
std::string fixed_number_text(double value, uint32_t decimals, bool keep_zeros) {
  if (!std::isfinite(value)) return number_text(value);
  decimals = std::min(decimals, kMaxDecimals);
  // A double has at most 309 digits before the point.
  std::string text(size_t{320} + decimals, '\0');
  const auto [end, ec] =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, static_cast<int>(decimals));
  if (ec != std::errc{}) return number_text(value);  // cannot happen with the room given
  text.resize(static_cast<size_t>(end - text.data()));
  // The test for a point protects whole numbers: with no decimals, 100 has no point, and stripping
  // zeros would make it "1".
  if (!keep_zeros && text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    // After 3.00 loses its zeros the text is "3.", so the point has to go too.
    if (text.back() == '.') text.pop_back();
  }
  // A negative value that rounds to zero shows without its sign ("0", and "0.00" rather than
  // "-0.00").
  if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}

// Shows at most two units and drops seconds from one hour up: 3725000 ms is 3725 s, that is 1 h, 2
// min and 5 s, shown as "1h 2m". NaN shows as "0s".
std::string duration_text(double ms) {
  int64_t s = 0;
  // Converting NaN or a value past the int64_t range to an integer is undefined, so both are dealt
  // with before the cast.
  if (!std::isnan(ms)) {
    const double rounded = std::round(std::fabs(ms) / 1000.0);  // halves away from zero
    // 2^63 is the first double past the largest count.
    s = rounded >= 9223372036854775808.0 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(rounded);
  }
  const int64_t h = s / 3600;
  const int64_t m = (s % 3600) / 60;
  const int64_t r = s % 60;
  std::string text;
  // The unit is chosen after rounding, so 59600 ms becomes 60 s and shows as "1m", not "60s".
  if (s >= 3600) {
    text = m == 0 ? fmt::format("{}h", h) : fmt::format("{}h {}m", h, m);
  } else if (s < 60) {
    text = fmt::format("{}s", r);
  } else if (r == 0) {
    text = fmt::format("{}m", m);
  } else {
    text = fmt::format("{}m {}s", m, r);
  }
  // The parts were computed from the absolute value, so the sign is taken from the input: -90000
  // gives "-1m 30s".
  return ms < 0 ? fmt::format("-{}", text) : text;
}

}  // namespace tw::pure
