#include "core/core-pure/trends.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/core-pure/entry_columns.h"
#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula/statistics.h"

namespace tw::pure {
namespace {

constexpr std::array<std::string_view, 4> kUnitNames = {"day", "week", "month", "year"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool year_supported(int64_t year) { return year >= -9999 && year <= 9999; }

int64_t trend_day_number(CivilDate d) { return days_from_civil(d.year, d.month, d.day); }

// Monday = 1 ... Sunday = 7; day 0 (1970-01-01) was a Thursday.
int iso_weekday_of_day(int64_t days) { return static_cast<int>(((days + 3) % 7 + 7) % 7) + 1; }

// The day number of the Monday of ISO week 1 of a year: the Monday on or before January 4.
int64_t week_one_monday(int64_t year) {
  const int64_t jan4 = days_from_civil(year, 1, 4);
  return jan4 - (iso_weekday_of_day(jan4) - 1);
}

std::optional<CivilDate> supported(CivilDate d) {
  if (!year_supported(d.year)) return std::nullopt;
  return d;
}

// The first day of the bucket after the one that begins on `start`, or nothing past the range.
std::optional<CivilDate> following_bucket(CivilDate start, TrendUnit unit) {
  switch (unit) {
    case TrendUnit::Day: return supported(civil_from_days(trend_day_number(start) + 1));
    case TrendUnit::Week: return supported(civil_from_days(trend_day_number(start) + 7));
    case TrendUnit::Month:
      if (start.month == 12) {
        if (!year_supported(start.year + 1)) return std::nullopt;
        return CivilDate{static_cast<int16_t>(start.year + 1), 1, 1};
      }
      return CivilDate{start.year, static_cast<uint8_t>(start.month + 1), 1};
    case TrendUnit::Year:
      if (!year_supported(start.year + 1)) return std::nullopt;
      return CivilDate{static_cast<int16_t>(start.year + 1), 1, 1};
  }
  return std::nullopt;
}

// Writes `value` (0 or more) as `width` digits at least, zero-padded, at the end of `out`.
void append_digits(std::string& out, int64_t value, size_t width) {
  char buf[20];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  out.append(n < width ? width - n : 0, '0');
  while (n > 0) out.push_back(buf[--n]);
}

// The label of the bucket that begins on `d`. Digits are laid down by hand: a daily trend over
// years labels thousands of buckets.
std::string label_of_bucket(CivilDate d, TrendUnit unit) {
  // A year before 0 is rare enough for the general formatter (its sign counts in the width).
  if (d.year < 0) {
    switch (unit) {
      case TrendUnit::Day: return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
      case TrendUnit::Week: break;
      case TrendUnit::Month: return fmt::format("{} {:04}", kShortMonths[d.month - 1], d.year);
      case TrendUnit::Year: return fmt::format("{:04}", d.year);
    }
  }
  std::string out;
  switch (unit) {
    case TrendUnit::Day:
      if (d.year <= 9999) {
        // "YYYY-MM-DD" in one go.
        const auto digit = [](int v) { return static_cast<char>('0' + v); };
        const int y = d.year;
        const char text[10] = {digit(y / 1000),       digit(y / 100 % 10), digit(y / 10 % 10), digit(y % 10), '-',
                               digit(d.month / 10),  digit(d.month % 10), '-',                digit(d.day / 10),
                               digit(d.day % 10)};
        return std::string(text, sizeof text);
      }
      append_digits(out, d.year, 4);
      out.push_back('-');
      append_digits(out, d.month, 2);
      out.push_back('-');
      append_digits(out, d.day, 2);
      return out;
    case TrendUnit::Week: {
      const int64_t days = trend_day_number(d);
      int64_t year = d.year;
      if (d.month == 12 && d.day >= 29 && days >= week_one_monday(year + 1)) {
        ++year;
      } else if (days < week_one_monday(year)) {
        --year;
      }
      const int64_t week = (days - week_one_monday(year)) / 7 + 1;
      if (year < 0) return fmt::format("{:04}-W{:02}", year, week);
      append_digits(out, year, 4);
      out.append("-W");
      append_digits(out, week, 2);
      return out;
    }
    case TrendUnit::Month:
      out.append(kShortMonths[d.month - 1]);
      out.push_back(' ');
      append_digits(out, d.year, 4);
      return out;
    case TrendUnit::Year: append_digits(out, d.year, 4); return out;
  }
  return out;
}

// floor_div by a constant positive divisor, seen whole here so that the division becomes a
// multiplication: the stepper divides twice for every bucket.
template <int64_t Divisor>
int64_t floor_by(int64_t a) {
  const int64_t q = a / Divisor;
  return a % Divisor < 0 ? q - 1 : q;
}

// Steps through the buckets of one trend, giving what next_bucket_start and to_civil_date give,
// but without a zone look-up wherever the zone keeps one offset around the day asked about: an
// instant's day and a day's midnight are then plain arithmetic on that offset. (start_of_day_ms
// reads the offsets a day either side of the midnight; when both lie in the stretch it gives the
// midnight less the offset.)
class BucketStepper {
 public:
  BucketStepper(TrendUnit unit, const TimeZone& zone) : unit_(unit), zone_(zone) {}

  // The day of the bucket beginning at `l` into `day`, and the start of the next bucket.
  int64_t next(int64_t l, CivilDate& day) {
    if (l < kMinInstantMs || l > kMaxInstantMs) {
      day = to_civil_date(l, zone_);
      return next_bucket_start(l, unit_, zone_);
    }
    const int64_t seconds = floor_by<1000>(l);
    if (seconds < stretch_.begin || seconds >= stretch_.end) stretch_ = offset_stretch(zone_, seconds);
    const int64_t days = floor_by<86400>(seconds + stretch_.offset);
    day = days == last_days_ + 1 ? day_after(last_day_) : civil_from_days(days);
    last_days_ = days;
    last_day_ = day;
    int64_t midnight = 0;
    if (day.year > -9999 && day.year < 9999 && (unit_ == TrendUnit::Day || unit_ == TrendUnit::Week)) {
      // Away from the ends of the supported years the next day or Monday is plain arithmetic
      // on day numbers (what following_bucket gives there).
      midnight = (unit_ == TrendUnit::Day ? days + 1 : days - (iso_weekday_of_day(days) - 1) + 7) * 86400;
    } else {
      const CivilDate first = bucket_start_date(day, unit_);
      midnight = trend_day_number(following_bucket(first, unit_).value_or(first)) * 86400;
    }
    const int64_t n = midnight - stretch_.offset;
    if (midnight - 86400 >= stretch_.begin && midnight + 86400 < stretch_.end && n >= kMinInstantMs / 1000 &&
        n <= kMaxInstantMs / 1000) {
      return n * 1000;
    }
    return start_of_day_ms(civil_from_days(floor_by<86400>(midnight)), zone_);
  }

 private:
  // The civil day after `d` (what civil_from_days of its day number plus one gives), by hand:
  // a daily trend steps through thousands of days one at a time.
  static CivilDate day_after(CivilDate d) {
    static constexpr uint8_t kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = d.year % 4 == 0 && (d.year % 100 != 0 || d.year % 400 == 0);
    const int length = d.month == 2 && leap ? 29 : kMonthDays[d.month - 1];
    if (d.day < length) return CivilDate{d.year, d.month, static_cast<uint8_t>(d.day + 1)};
    if (d.month < 12) return CivilDate{d.year, static_cast<uint8_t>(d.month + 1), 1};
    return CivilDate{static_cast<int16_t>(d.year + 1), 1, 1};
  }

  TrendUnit unit_;
  const TimeZone& zone_;
  OffsetStretch stretch_{0, 0, 0};
  // The day last given, by number and as a date.
  int64_t last_days_ = std::numeric_limits<int64_t>::min();
  CivilDate last_day_{};
};

// The bucket holding `t`, which must lie within the bounds (bounds[k] starts bucket k, the last
// bound ends the last bucket).
size_t bucket_holding(std::span<const int64_t> bounds, int64_t t) {
  const size_t buckets = bounds.size() - 1;
  const double width = static_cast<double>(bounds[buckets]) - static_cast<double>(bounds[0]);
  // Buckets are nearly even, so the guess is a step or two off at most.
  const double guess = (static_cast<double>(t) - static_cast<double>(bounds[0])) / width * buckets;
  size_t k = std::min(buckets - 1, static_cast<size_t>(std::max(0.0, guess)));
  while (bounds[k] > t) --k;
  while (bounds[k + 1] <= t) ++k;
  return k;
}

// One pass over the points: the least-squares sums over the point indices for the points with a
// finite value (the pairs stat_slope keeps), and the magnitudes of all values, summed from -0 as
// stat_mean sums them.
struct PointSums {
  LeastSquares fit;
  double magnitude = -0.0;
  size_t values = 0;
};

PointSums point_sums(std::span<const TrendPoint> points) {
  PointSums sums;
  for (size_t i = 0; i < points.size(); ++i) {
    const std::optional<double>& value = points[i].value;
    if (!value) continue;
    sums.magnitude += std::fabs(*value);
    ++sums.values;
    if (std::isfinite(*value)) sums.fit.add(static_cast<double>(i), *value);
  }
  return sums;
}

std::optional<double> slope_of(const LeastSquares& fit) {
  if (fit.n < 2) return std::nullopt;
  const double slope = fit.slope();
  if (!std::isfinite(slope)) return std::nullopt;
  return slope;
}

// The trend's slope and direction over its points.
TrendResult with_slope(TrendResult result) {
  const PointSums sums = point_sums(result.points);
  result.slope = slope_of(sums.fit);
  result.direction = "flat";
  if (result.slope && *result.slope != 0) {
    // The mean magnitude, or nothing (no threshold) when there is no value or it is not finite.
    const double mean = sums.values == 0 ? std::numeric_limits<double>::quiet_NaN()
                                         : sums.magnitude / static_cast<double>(sums.values);
    const double threshold = std::isfinite(mean) ? 0.01 * mean : 0.0;
    if (!(threshold > std::fabs(*result.slope))) result.direction = *result.slope > 0 ? "up" : "down";
  }
  return result;
}

// The buckets of a trend from `start` to `end`: bounds[k] starts bucket k and the last bound ends
// the last bucket (no bounds without a bucket); each bucket's first day is kept for its label.
struct TrendBuckets {
  std::vector<int64_t> bounds;
  std::vector<CivilDate> first_days;
};
TrendBuckets trend_buckets(int64_t start, int64_t end, TrendUnit unit, const TimeZone& zone) {
  TrendBuckets out;
  BucketStepper stepper(unit, zone);
  int64_t l = start_of_day_ms(bucket_start_date(to_civil_date(start, zone), unit), zone);
  {
    // Room for about as many buckets as the range holds, so the lists do not grow step by step.
    static constexpr uint64_t kShortestMs[] = {86'400'000ULL, 7 * 86'400'000ULL, 28 * 86'400'000ULL,
                                               365 * 86'400'000ULL};
    const uint64_t span = l < end ? static_cast<uint64_t>(end) - static_cast<uint64_t>(l) : 0;
    const size_t guess = static_cast<size_t>(
        std::min<uint64_t>(kMaxTrendPoints, span / kShortestMs[static_cast<size_t>(unit)] + 2));
    out.bounds.reserve(guess + 1);
    out.first_days.reserve(guess);
  }
  while (l < end && out.bounds.size() < kMaxTrendPoints) {
    CivilDate day;
    const int64_t n = stepper.next(l, day);
    if (n <= l) break;
    out.bounds.push_back(l);
    out.first_days.push_back(day);
    l = n;
  }
  if (!out.first_days.empty()) out.bounds.push_back(l);
  return out;
}

// Where a trend without an end stops: just after now.
int64_t trend_end(const DateRange& range, const TimeContext& context) {
  return range.end ? *range.end
                   : (context.now_ms == std::numeric_limits<int64_t>::max() ? context.now_ms : context.now_ms + 1);
}

// Fills one accumulator per bucket (bounds[k] to bounds[k + 1]) with the entries inside
// [start, end), read from the columns: what aggregate_items gives over each bucket's items. Only
// when the calculation needs no item lists, the entries and the key's numbers are in columns,
// and each bucket's entries come in instant order, so that adding them in entry order adds them
// as the items path does after its stable sort; false otherwise.
bool accumulate_from_columns(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                             AggKind kind, const RowSource& rows, const TimeZone& zone, int64_t start, int64_t end,
                             std::span<const int64_t> bounds, std::vector<AggAccumulator>& accumulators) {
  if (!agg_kind_accumulates(kind)) return false;
  const ColumnRows at = column_rows(entries, rows);
  if (at.columns == nullptr) return false;
  const std::vector<double>* numbers = nullptr;
  if (key) {
    const auto found = key_numbers(*at.columns, *key, entries.front()->row.collection_id, rows);
    if (!found) return false;
    numbers = *found;
  }
  const size_t buckets = bounds.size() - 1;
  accumulators.assign(buckets, AggAccumulator());
  std::vector<int64_t> latest(buckets, std::numeric_limits<int64_t>::min());
  const int64_t lo = std::max(start, bounds[0]);
  const int64_t hi = std::min(end, bounds[buckets]);
  // First the runs of entries that fall one after another into one bucket (checking the order
  // within each bucket), then each run added into its bucket in one go: two tight loops rather
  // than one that holds too much at once.
  struct Run {
    size_t bucket;
    size_t begin;
    size_t end;
  };
  std::vector<Run> runs;
  runs.reserve(buckets);
  // The run being gathered is kept in locals and the last instant of each bucket is written
  // when its run ends: the loop touches memory only to read each entry's instant.
  const auto place = [&](auto row_of) {
    const EntryColumns& columns = *at.columns;
    size_t k = 0;
    int64_t from = bounds[0], to = bounds[1];
    Run run{0, 0, 0};
    int64_t previous = std::numeric_limits<int64_t>::min();
    for (size_t i = 0; i < entries.size(); ++i) {
      const int64_t t = columns.instant(row_of(i), zone);
      if (t < lo || t >= hi) continue;
      if (t < from || t >= to) {
        // Entries mostly come in time order: the next bucket, else a guess from the time.
        if (t >= to && k + 2 <= buckets && t < bounds[k + 2]) {
          ++k;
        } else {
          k = bucket_holding(bounds, t);
        }
        from = bounds[k];
        to = bounds[k + 1];
      }
      if (run.bucket == k && run.end == i && run.end != run.begin) {
        if (t < previous) return false;
      } else {
        if (run.end != run.begin) {
          latest[run.bucket] = previous;
          runs.push_back(run);
        }
        if (t < latest[k]) return false;
        run = Run{k, i, i};
      }
      previous = t;
      ++run.end;
    }
    if (run.end != run.begin) runs.push_back(run);
    return true;
  };
  const bool in_order = at.exact ? place([](size_t i) { return static_cast<uint32_t>(i); })
                                 : place([&](size_t i) { return at.rows[i]; });
  if (!in_order) return false;
  for (const Run& run : runs) {
    size_t i = run.begin;
    if (numbers == nullptr) {
      accumulators[run.bucket].add_run([&](double& x) {
        x = kNoNumber;
        return i++ < run.end;
      });
    } else {
      const double* column = numbers->data();
      accumulators[run.bucket].add_run([&](double& x) {
        if (i == run.end) return false;
        x = column[at[i++]];
        return true;
      });
    }
  }
  return true;
}

}  // namespace

std::string_view trend_unit_name(TrendUnit unit) {
  const auto i = static_cast<size_t>(unit);
  return i < kUnitNames.size() ? kUnitNames[i] : std::string_view();
}

std::optional<TrendUnit> trend_unit_from_name(std::string_view name) {
  for (size_t i = 0; i < kUnitNames.size(); ++i) {
    if (kUnitNames[i] == name) return static_cast<TrendUnit>(i);
  }
  return std::nullopt;
}

CivilDate bucket_start_date(CivilDate date, TrendUnit unit) {
  switch (unit) {
    case TrendUnit::Day: return date;
    case TrendUnit::Week: {
      const int64_t days = trend_day_number(date);
      return supported(civil_from_days(days - (iso_weekday_of_day(days) - 1))).value_or(date);
    }
    case TrendUnit::Month: return CivilDate{date.year, date.month, 1};
    case TrendUnit::Year: return CivilDate{date.year, 1, 1};
  }
  return date;
}

int64_t next_bucket_start(int64_t t, TrendUnit unit, const TimeZone& zone) {
  const CivilDate start = bucket_start_date(to_civil_date(t, zone), unit);
  return start_of_day_ms(following_bucket(start, unit).value_or(start), zone);
}

std::string bucket_label(int64_t t, TrendUnit unit, const TimeZone& zone) {
  return label_of_bucket(to_civil_date(t, zone), unit);
}

std::optional<double> trend_slope(std::span<const TrendPoint> points) { return slope_of(point_sums(points).fit); }

TrendResult compute_trend(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                          AggKind kind, TrendUnit unit, const DateRange& range, const RowSource& rows,
                          const TimeContext& context) {
  TrendResult result;
  const TimeZone& zone = context.zone;
  const int64_t end = trend_end(range, context);
  // Each entry is placed in time once for the whole run; a trend with a start that its buckets'
  // accumulators take from the columns needs no list of instants at all.
  std::vector<int64_t> instants;
  bool placed = false;
  std::optional<int64_t> start = range.start;
  if (!start) {
    instants = entry_date_instants(entries, rows, zone);
    placed = true;
    for (const int64_t t : instants) {
      if (t < end && (!start || t < *start)) start = t;
    }
  }
  if (start) {
    TrendBuckets made = trend_buckets(*start, end, unit, zone);
    const std::vector<int64_t>& bounds = made.bounds;
    const std::vector<CivilDate>& first_days = made.first_days;
    const size_t buckets = first_days.size();

    std::vector<AggAccumulator> accumulators;
    if (buckets > 0 && accumulate_from_columns(entries, key, kind, rows, zone, *start, end, bounds, accumulators)) {
      result.points.reserve(buckets);
      for (size_t k = 0; k < buckets; ++k) {
        result.points.push_back(TrendPoint{.start = bounds[k],
                                           .label = label_of_bucket(first_days[k], unit),
                                           .value = accumulators[k].result(kind),
                                           .count = static_cast<uint32_t>(accumulators[k].count())});
      }
      return with_slope(std::move(result));
    }
    if (!placed) instants = entry_date_instants(entries, rows, zone);

    // Copies of the entries inside the range are made only when some entry lies outside it.
    const bool all_inside = std::all_of(instants.begin(), instants.end(),
                                        [&](int64_t t) { return t >= *start && t < end; });
    std::vector<const ReadEntry*> inside;
    std::vector<int64_t> inside_instants;
    if (!all_inside) {
      for (size_t i = 0; i < entries.size(); ++i) {
        const int64_t t = instants[i];
        if (t >= *start && t < end) {
          inside.push_back(entries[i]);
          inside_instants.push_back(t);
        }
      }
    }
    const std::vector<AggItem> items =
        buckets == 0 ? std::vector<AggItem>()
        : all_inside ? collect_agg_items(entries, instants, key, rows, context)
                     : collect_agg_items(inside, inside_instants, key, rows, context);

    // Each item goes to its bucket in entry order, and each bucket is then sorted stably by
    // instant: the same slices, in the same order, as sorting all items by instant and cutting
    // them at the bounds, without sorting the whole list.
    std::vector<uint32_t> bucket_of(items.size());
    std::vector<uint32_t> first(buckets + 1, 0);
    constexpr uint32_t kOutside = std::numeric_limits<uint32_t>::max();
    if (buckets > 0) {
      for (size_t i = 0; i < items.size(); ++i) {
        const int64_t t = items[i].instant;
        if (t < bounds[0] || t >= bounds[buckets]) {
          bucket_of[i] = kOutside;
          continue;
        }
        const size_t k = bucket_holding(bounds, t);
        bucket_of[i] = static_cast<uint32_t>(k);
        ++first[k + 1];
      }
    }
    for (size_t k = 0; k < buckets; ++k) first[k + 1] += first[k];
    std::vector<AggItem> sorted(first[buckets]);
    {
      std::vector<uint32_t> next(first.begin(), first.end() - 1);
      for (size_t i = 0; i < items.size(); ++i) {
        if (bucket_of[i] != kOutside) sorted[next[bucket_of[i]]++] = items[i];
      }
    }
    const auto earlier = [](const AggItem& a, const AggItem& b) { return a.instant < b.instant; };
    result.points.reserve(buckets);
    for (size_t k = 0; k < buckets; ++k) {
      const auto b = sorted.begin() + first[k];
      const auto e = sorted.begin() + first[k + 1];
      if (!std::is_sorted(b, e, earlier)) std::stable_sort(b, e, earlier);
      const std::span<const AggItem> bucket(b, e);
      result.points.push_back(TrendPoint{.start = bounds[k],
                                         .label = label_of_bucket(first_days[k], unit),
                                         .value = aggregate_items(kind, bucket, std::min(end, bounds[k + 1]), zone),
                                         .count = static_cast<uint32_t>(bucket.size())});
    }
  }

  return with_slope(std::move(result));
}

TrendResult compute_trend_in_order(std::span<const int64_t> instants, std::span<const double> numbers, AggKind kind,
                                   TrendUnit unit, const DateRange& range, const TimeContext& context) {
  TrendResult result;
  const int64_t end = trend_end(range, context);
  std::optional<int64_t> start = range.start;
  if (!start && !instants.empty() && instants.front() < end) start = instants.front();
  if (!start) return with_slope(std::move(result));
  const TrendBuckets made = trend_buckets(*start, end, unit, context.zone);
  const size_t buckets = made.first_days.size();
  result.points.reserve(buckets);
  const auto at = [&](int64_t t) {
    return static_cast<size_t>(std::lower_bound(instants.begin(), instants.end(), t) - instants.begin());
  };
  // Each bucket is one slice of the ordered items: those inside both the bucket and the range.
  size_t i = at(std::max(*start, buckets > 0 ? made.bounds[0] : *start));
  for (size_t k = 0; k < buckets; ++k) {
    const size_t last = std::max(i, at(std::min(end, made.bounds[k + 1])));
    const std::span<const double> inside = numbers.subspan(i, last - i);
    i = last;
    result.points.push_back(TrendPoint{.start = made.bounds[k],
                                       .label = label_of_bucket(made.first_days[k], unit),
                                       .value = accumulate_numbers(kind, inside),
                                       .count = static_cast<uint32_t>(inside.size())});
  }
  return with_slope(std::move(result));
}

}  // namespace tw::pure
