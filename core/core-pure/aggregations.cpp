/*
 * Reduces entries to one number, to one number per group, or to two numbers and the change between
 * them. An entry first becomes an instant and an optional number, taken from the read side's
 * columns when they are there and from the entry itself otherwise. aggregate_items then puts those
 * pairs in time order and either feeds an AggAccumulator or works on the whole list.
 * aggregate_range filters by instant before that step, and aggregate_groups and compare_periods
 * build on it. Entries, instants and items are matched by position, so a change that drops or
 * reorders one list must do the same to the others.
 */
#include "core/core-pure/aggregations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "core/core-pure/entry_columns.h"
#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/statistics.h"
#include "core/core-pure/formula/text_form.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/json/write.h"

namespace tw::pure {
namespace {

// Indexed by the numeric value of AggKind in both directions, so the order must match the enum:
// "streak" sits at index 9, which is AggKind::Streak. A name put in the middle would shift the
// meaning of those after it.
constexpr std::array<std::string_view, 11> kKindNames = {
    "count", "countValues", "sum", "average", "median", "min", "max", "first", "last", "streak", "days",
};

// These two bound a civil year, not a day: day_before compares them with prev.year.
constexpr int64_t kMinDay = -9999;
constexpr int64_t kMaxDay = 9999;

// The range's end, or the moment just after now.
int64_t range_end(const std::optional<DateRange>& range, const TimeContext& context) {
  // A streak takes the moment end - 1 as its last one, so now + 1 makes the day of now itself the
  // last day. At the largest int64 the addition would overflow, so now is used as it is.
  if (range && range->end) return *range->end;
  return context.now_ms == std::numeric_limits<int64_t>::max() ? context.now_ms : context.now_ms + 1;
}

// The day before, or nothing when it leaves the supported years.
std::optional<CivilDate> day_before(CivilDate day) {
  // Going through the day number carries the step over month and year borders: 1 March 2024
  // becomes 29 February 2024.
  const CivilDate prev = civil_from_days(days_from_civil(day.year, day.month, day.day) - 1);
  if (prev.year < kMinDay || prev.year > kMaxDay) return std::nullopt;
  return prev;
}

// Zero padding makes the text sort as the dates do for years 0 to 9999, which the label order in
// aggregate_groups relies on: "2024-03-07" comes before "2024-10-01".
std::string day_key(CivilDate day) { return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day); }

// The items read from columns, or nothing when the key's cells are not there (a formula, a
// text, a built-in key), so that the caller reads each entry instead.
std::optional<std::vector<AggItem>> column_agg_items(std::span<const ReadEntry* const> entries,
                                                     std::span<const int64_t> instants,
                                                     std::optional<std::string_view> key, const RowSource& rows) {
  const ColumnRows at = column_rows(entries, rows);
  if (at.columns == nullptr) return std::nullopt;
  // Stays null when no key was asked for, and the items then have instants but no values. A key
  // that has no column is a different case and returns nothing, which sends the caller to the
  // entries.
  const std::vector<double>* numbers = nullptr;
  if (key) {
    // Only the first entry's collection is given to the lookup, and the one column it finds is
    // then read for each entry.
    const auto found = key_numbers(*at.columns, *key, entries.front()->row.collection_id, rows);
    if (!found) return std::nullopt;
    numbers = *found;
  }
  std::vector<AggItem> items(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    items[i].instant = instants[i];
    if (numbers != nullptr) {
      // NaN marks a gap in the column, so the value stays empty. An infinity is passed on here and
      // left out later, where the calculations test for finite numbers.
      const double x = (*numbers)[at[i]];
      if (!std::isnan(x)) items[i].value = x;
    }
  }
  return items;
}

}  // namespace

std::vector<int64_t> entry_date_instants(std::span<const ReadEntry* const> entries, const RowSource& rows,
                                         const TimeZone& zone) {
  std::vector<int64_t> instants;
  const ColumnRows at = column_rows(entries, rows);
  if (at.columns != nullptr) {
    instants.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) instants[i] = at.columns->instant(at[i], zone);
    return instants;
  }
  // The result is read by position, so push_back depends on the callback being run in ascending
  // order of i.
  instants.reserve(entries.size());
  for_each_reading_ahead(entries, {}, [&](size_t i) { instants.push_back(entry_date_instant(*entries[i], zone)); });
  return instants;
}

std::string_view agg_kind_name(AggKind kind) {
  // A value outside the enum gives an empty name rather than a read past the table.
  const auto i = static_cast<size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view();
}

std::optional<AggKind> agg_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<AggKind>(i);
  }
  return std::nullopt;
}

int64_t entry_date_instant(const ReadEntry& entry, const TimeZone& zone) {
  // Stays empty for an entry without a recorded zone, so entry_instant then has only the reader's
  // `zone` to go by.
  std::optional<std::string_view> zone_name;
  if (entry.row.date_tz) zone_name = *entry.row.date_tz;
  return entry_instant(entry.row.date_start, zone_name, entry.row.all_day, zone);
}

std::optional<double> aggregate_items(AggKind kind, std::span<const AggItem> items, int64_t end,
                                      const TimeZone& zone) {
  // Compares instants alone. Together with the stable sort this leaves entries of the same instant
  // in the order given, which decides First and Last among them.
  const auto by_instant = [](const AggItem& a, const AggItem& b) { return a.instant < b.instant; };
  // Trends hand in slices already in order; a stable sort would leave them as they are, so they
  // are used without a copy.
  std::vector<AggItem> copy;
  // Views either the caller's items or `copy`, so `copy` has to live as long as this span and must
  // not change once the span points at it.
  std::span<const AggItem> sorted = items;
  if (!std::is_sorted(items.begin(), items.end(), by_instant)) {
    copy.assign(items.begin(), items.end());
    std::stable_sort(copy.begin(), copy.end(), by_instant);
    sorted = copy;
  }
  // An item without a number is fed as NaN rather than skipped, because Count still has to see it:
  // the items 3 and nothing give a count of 2 and a countValues of 1.
  if (agg_kind_accumulates(kind)) {
    AggAccumulator accumulator;
    for (const AggItem& item : sorted) accumulator.add(item.value.value_or(kNoNumber));
    return accumulator.result(kind);
  }
  switch (kind) {
    // The median needs the numbers together, so they are gathered here with the same finite test
    // the accumulator applies.
    case AggKind::Median: {
      NumberList numbers;
      numbers.reserve(sorted.size());
      for (const AggItem& item : sorted) {
        if (item.value && std::isfinite(*item.value)) numbers.push_back(*item.value);
      }
      return stat_median(numbers);
    }
    case AggKind::Days:
    case AggKind::Streak: {
      // Entries of the same day in `zone` collapse into one element. Values are not looked at, so
      // an entry without a number still marks its day.
      std::set<CivilDate> days;
      for (const AggItem& item : sorted) days.insert(to_civil_date(item.instant, zone));
      if (kind == AggKind::Days) return static_cast<double>(days.size());
      // The last day inside the range; a day without an entry yet does not break the streak.
      const int64_t last = end == std::numeric_limits<int64_t>::min() ? end : end - 1;
      std::optional<CivilDate> day = to_civil_date(last, zone);
      // The grace is a single step. With entries on 1 to 3 June and an end at midnight starting 5
      // June, the last day is the empty 4 June, so counting starts on the 3rd and gives 3. With an
      // end one day later, 5 and 4 June are both empty and the loop gives 0.
      if (!days.contains(*day)) day = day_before(*day);
      double streak = 0;
      // Ends at the first day without an entry, or when day_before has no earlier supported day to
      // give.
      while (day && days.contains(*day)) {
        streak += 1;
        day = day_before(*day);
      }
      return streak;
    }
    // The accumulating kinds have returned above, so only a value outside the enum comes here.
    default: break;
  }
  return std::nullopt;
}

bool agg_kind_accumulates(AggKind kind) {
  // Written as a list of exceptions, so a kind added to the enum counts as accumulating until it
  // is named here, and AggAccumulator::result gives nothing for a kind it has no case for.
  return kind != AggKind::Median && kind != AggKind::Streak && kind != AggKind::Days;
}

std::optional<double> accumulate_numbers(AggKind kind, std::span<const double> numbers) {
  // Gaps and infinities are included, as the accumulator's item count includes them.
  if (kind == AggKind::Count) return static_cast<double>(numbers.size());
  // Min, max, first and last need the accumulator's full state. A kind that does not accumulate
  // also takes this way and comes back as nothing.
  if (kind != AggKind::CountValues && kind != AggKind::Sum && kind != AggKind::Average) {
    AggAccumulator accumulator;
    size_t i = 0;
    accumulator.add_run([&](double& x) {
      if (i == numbers.size()) return false;
      x = numbers[i++];
      return true;
    });
    return accumulator.result(kind);
  }
  // The accumulator's sum and count of numbers, step by step in the same order.
  double sum = -0.0;
  uint64_t values = 0;
  for (const double x : numbers) {
    if (!std::isfinite(x)) continue;
    sum += x;
    ++values;
  }
  // Has to come before the test for no values, so that a list without numbers counts 0 instead of
  // giving nothing.
  if (kind == AggKind::CountValues) return static_cast<double>(values);
  if (values == 0) return std::nullopt;
  const double value = kind == AggKind::Sum ? sum : sum / static_cast<double>(values);
  // An overflowing sum gives nothing, and so does the average taken from it: for 1e308 and 1e308
  // the sum is already infinite before it is divided by 2.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> AggAccumulator::result(AggKind kind) const {
  const auto finite = [](double x) -> std::optional<double> {
    if (!std::isfinite(x)) return std::nullopt;
    return x;
  };
  if (kind == AggKind::Count) return static_cast<double>(count_);
  if (kind == AggKind::CountValues) return static_cast<double>(values_);
  // Without this test the zeros that min_, max_, first_ and last_ start from would pass for real
  // results. Count and countValues are answered before it because 0 is their proper answer. The
  // four fields need no finite check below, since add_run stores finite numbers only.
  if (values_ == 0) return std::nullopt;
  switch (kind) {
    case AggKind::Sum: return finite(sum_);
    case AggKind::Average: return finite(sum_ / static_cast<double>(values_));
    case AggKind::Min: return min_;
    case AggKind::Max: return max_;
    case AggKind::First: return first_;
    case AggKind::Last: return last_;
    default: return std::nullopt;
  }
}

std::vector<AggItem> collect_agg_items(std::span<const ReadEntry* const> entries, std::span<const int64_t> instants,
                                       std::optional<std::string_view> key, const RowSource& rows,
                                       const TimeContext& context) {
  if (auto from_columns = column_agg_items(entries, instants, key, rows)) return std::move(*from_columns);
  std::vector<AggItem> items;
  items.reserve(entries.size());
  std::optional<FieldCellReader> reader;
  if (key) reader.emplace(*key, rows, context);
  // Without a key the array holds a null pointer, but the span made from it has length 0, so the
  // pointer is not handed on.
  FieldCellReader* const readers[] = {reader ? &*reader : nullptr};
  for_each_reading_ahead(entries, std::span(readers, reader ? 1 : 0), [&](size_t i) {
    AggItem item;
    item.instant = instants[i];
    if (reader) {
      const FieldCell cell = reader->cell(*entries[i]);
      // Other kinds of cell leave the value empty, yet the item is still added below, which keeps
      // one item per entry.
      if (cell.is(FieldCell::Kind::Number) && std::isfinite(cell.as_number())) {
        item.value = cell.as_number();
      } else if (cell.is(FieldCell::Kind::Boolean)) {
        // As numbers, ticks can be summed and averaged: the sum is how many are ticked, the
        // average their share.
        item.value = cell.as_boolean() ? 1.0 : 0.0;
      }
    }
    items.push_back(item);
  });
  return items;
}

std::vector<AggItem> collect_agg_items(std::span<const ReadEntry* const> entries,
                                       std::optional<std::string_view> key, const RowSource& rows,
                                       const TimeContext& context) {
  return collect_agg_items(entries, entry_date_instants(entries, rows, context.zone), key, rows, context);
}

AggValue aggregate_range(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                         AggKind kind, const std::optional<DateRange>& range, const RowSource& rows,
                         const TimeContext& context) {
  // Instants are worked out once for the whole list and reused, first for the range test and then
  // for the items.
  const std::vector<int64_t> instants = entry_date_instants(entries, rows, context.zone);
  std::vector<const ReadEntry*> inside;
  std::vector<int64_t> inside_instants;
  inside.reserve(entries.size());
  inside_instants.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (range && !range->contains(instants[i])) continue;
    // These two lists grow in step, because collect_agg_items pairs them by index.
    inside.push_back(entries[i]);
    inside_instants.push_back(instants[i]);
  }
  const std::vector<AggItem> items = collect_agg_items(inside, inside_instants, key, rows, context);
  return AggValue{.value = aggregate_items(kind, items, range_end(range, context), context.zone),
                  .range = range,
                  .count = inside.size()};
}

CompareResult compare_periods(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                              AggKind kind, const std::optional<DateRange>& range_a,
                              const std::optional<DateRange>& range_b, const RowSource& rows,
                              const TimeContext& context) {
  CompareResult result;
  // Each call filters the full list by its own range, so an entry inside two overlapping ranges
  // counts in both.
  result.a = aggregate_range(entries, key, kind, range_a, rows, context);
  result.b = aggregate_range(entries, key, kind, range_b, rows, context);
  if (result.a.value && result.b.value) {
    result.change = *result.b.value - *result.a.value;
    // Dividing by the absolute value keeps the sign of the change: from -10 to -5 the change is 5
    // and the percentage 50, where dividing by -10 would give -50.
    if (*result.a.value != 0) result.change_percent = *result.change / std::fabs(*result.a.value) * 100.0;
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> agg_group_keys(const ReadEntry& entry, std::string_view group_key,
                                                                const RowSource& rows, const TimeContext& context) {
  std::vector<std::pair<std::string, std::string>> keys;
  const FieldCell cell = entry_field_cell(entry, group_key, rows, context);
  switch (cell.kind()) {
    case FieldCell::Kind::Number:
      // Not-a-number and infinities are gaps here as everywhere else.
      if (std::isfinite(cell.as_number())) {
        std::string text = number_text(cell.as_number());
        keys.emplace_back(text, text);
      }
      break;
    case FieldCell::Kind::Text:
      // An empty text adds no key and so ends up under "@none". Other texts are used untrimmed.
      if (!cell.as_text().empty()) keys.emplace_back(cell.as_text(), cell.as_text());
      break;
    case FieldCell::Kind::Boolean:
      if (cell.as_boolean()) {
        keys.emplace_back("true", "On");
      } else {
        keys.emplace_back("false", "Off");
      }
      break;
    case FieldCell::Kind::Date: {
      const CellDate& date = cell.as_date();
      CivilDate day;
      if (group_key == "@date") {
        // Uses the instant that also decides the range test and the streak days, so an entry's
        // group day agrees with them.
        day = to_civil_date(entry_date_instant(entry, context.zone), context.zone);
      } else {
        // An all-day date is read in UTC, since moving it into a zone could change its day: 7
        // March 00:00 UTC is still 6 March in Los Angeles.
        day = date.all_day ? utc_civil_date(date.start) : to_civil_date(date.start, context.zone);
      }
      std::string text = day_key(day);
      keys.emplace_back(text, text);
      break;
    }
    case FieldCell::Kind::Ids: {
      // A repeated id joins its group once, so an entry is never counted twice in one group.
      std::unordered_set<std::string_view> seen;
      for (const std::string& id : cell.as_ids()) {
        if (!seen.insert(id).second) continue;
        std::string label = id;
        // The label is looked up as a tag name first, then as the title of an entry. An id that is
        // neither, or an entry without a title, is shown as the id itself.
        if (auto name = rows.tag_name(id)) {
          label = *name;
        } else if (const ReadEntry* target = rows.entry(id); target != nullptr && !target->row.title.empty()) {
          label = target->row.title;
        }
        keys.emplace_back(id, std::move(label));
      }
      break;
    }
    case FieldCell::Kind::Collection: {
      const std::string& id = cell.as_collection();
      keys.emplace_back(id, rows.collection_name(id).value_or(id));
      break;
    }
    case FieldCell::Kind::Json: {
      std::string text = tw::json::to_text(cell.as_json());
      keys.emplace_back(text, text);
      break;
    }
    case FieldCell::Kind::Empty: break;
  }
  // Reached by an empty cell, an empty text, a number that is not finite and an empty id list
  // alike, so an entry joins at least one group.
  if (keys.empty()) keys.emplace_back("@none", "No value");
  return keys;
}

AggGroupsResult aggregate_groups(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                                 AggKind kind, const std::optional<DateRange>& range,
                                 std::optional<std::string_view> group_key, const RowSource& rows,
                                 const TimeContext& context) {
  AggGroupsResult out;
  // Taken over the entries themselves, not by adding up the groups: an entry with two tags is in
  // two groups but counts once here.
  out.result = aggregate_range(entries, key, kind, range, rows, context);
  if (!group_key) return out;

  struct Members {
    std::string label;
    std::vector<const ReadEntry*> entries;
  };
  std::map<std::string, Members> groups;  // by key, bytewise
  for (const ReadEntry* entry : entries) {
    // The same test as in aggregate_range, so the groups are made of the entries counted in the
    // whole result.
    if (range && !range->contains(entry_date_instant(*entry, context.zone))) continue;
    for (auto& [group, label] : agg_group_keys(*entry, *group_key, rows, context)) {
      // Keyed by id rather than label, so two tags of the same name stay apart. The label comes
      // from the first entry that opens the group.
      auto [it, created] = groups.try_emplace(std::move(group));
      if (created) it->second.label = std::move(label);
      it->second.entries.push_back(entry);
    }
  }

  // Shared by the groups, so their streaks count back from the same day and not from each group's
  // own latest entry.
  const int64_t end = range_end(range, context);
  struct Sorted {
    AggGroup group;
    std::string lowered;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(groups.size());
  for (auto& [group, members] : groups) {
    const std::vector<AggItem> items = collect_agg_items(members.entries, key, rows, context);
    Sorted s{AggGroup{.key = group,
                      .label = std::move(members.label),
                      .value = aggregate_items(kind, items, end, context.zone),
                      .count = members.entries.size()},
             {}};
    // Lowered once per group, so the sort does not repeat it at each comparison.
    s.lowered = lower_text(s.group.label);
    sorted.push_back(std::move(s));
  }
  // Keys are unique because they come from the map, so the last comparison settles any equal
  // labels: "Alpha" with key a goes before "alpha" with key z.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
    const bool a_none = a.group.key == "@none";
    const bool b_none = b.group.key == "@none";
    // Exactly one of the two is "@none" here, and a goes first when that one is b.
    if (a_none != b_none) return b_none;
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    return a.group.key < b.group.key;
  });
  out.groups.reserve(sorted.size());
  for (Sorted& s : sorted) out.groups.push_back(std::move(s.group));
  return out;
}

}  // namespace tw::pure
