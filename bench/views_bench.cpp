// Views over 50,000 entries with 20 stored properties and 3 formula properties: a filter tree, a
// two-key sort and a footer, each beside plain C++ doing the same kind of comparisons over the
// same numbers and texts held in flat arrays; and a daily trend over ten years beside a plain
// bucketing loop. Each plain loop says what it leaves out, so that a ratio is read for what it
// is. The entries are held as the read side loads them (ReadRows, values kept by position in
// their collection's layout, dates and numbers also laid out as columns, a text property's
// folded texts once a filter first asks for them), and the views read them through it as their
// RowSource. Laying out the columns is measured too: loading pays it.
//
// The data is what a person's notes look like: every text a seeded draw of two to nine words
// from a vocabulary of common words (a few capitalised or accented, more common words drawn more
// often), some with a number, so that hardly two of the 50,000 texts of a property are the same;
// numbers with two decimals spread over 0 to 100. The text filter is timed twice: on first use
// (the view folds the texts of the condition's property, and the plain side folds every text
// with utf8proc, the general Unicode library, before it filters) and in the steady state (the
// view reads its folded texts, the plain side the folded copy it kept).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/trends.h"
#include "core/core-pure/view_filters.h"
#include "core/core-pure/view_footers.h"
#include "core/core-pure/view_sort.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/read/read_rows.h"

namespace {

using namespace tw::pure;

constexpr int kEntries = 50000;
constexpr int64_t kDay = 86400000;
constexpr int64_t kStart = 19723 * kDay;  // 2024-01-01

// The words of the notes, the commoner first. The accented ones are letters that decompose into a
// base letter and a mark, which the view's folding and the library's agree on.
const char* const kVocabulary[] = {
    "the", "a", "and", "to", "of", "in", "with", "for", "at", "on", "after", "before", "morning", "evening",
    "walk", "run", "coffee", "tea", "work", "home", "friends", "family", "slept", "well", "badly", "tired",
    "happy", "calm", "rain", "sun", "wind", "park", "river", "lake", "forest", "city", "train", "bus", "book",
    "read", "wrote", "cooked", "soup", "bread", "apple", "banana", "Cherry", "Zebra", "delta", "meeting",
    "call", "Anna", "Jonas", "Marta", "Émile", "Zoë", "Ölfeld", "Árbol", "éclair", "café", "crème", "naïve",
    "Málaga", "São", "Paulo", "Kraków", "Ångström", "piñata", "jalapeño", "über", "Straße", "garden",
    "market", "long", "short", "easy", "hard", "stretch", "yoga", "swim", "bike", "hill", "cold", "warm",
    "late", "early", "quiet", "busy", "week", "weekend", "plan", "list", "idea", "letter", "music", "film"};
constexpr size_t kVocabularySize = sizeof kVocabulary / sizeof kVocabulary[0];

// Draws texts and numbers the same way on every run.
struct NoteDraw {
  std::mt19937 rng{20261219};
  // Word k drawn with weight 1 / (k + 4): the common words often, the rare ones now and then.
  std::discrete_distribution<size_t> word = [] {
    std::vector<double> weights;
    for (size_t k = 0; k < kVocabularySize; ++k) weights.push_back(1.0 / static_cast<double>(k + 4));
    return std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }();

  std::string text() {
    std::string out;
    const int words = 2 + static_cast<int>(rng() % 8);
    for (int w = 0; w < words; ++w) {
      if (w > 0) out += ' ';
      out += kVocabulary[word(rng)];
    }
    if (rng() % 3 == 0) out += fmt::format(" {}", rng() % 1000);
    return out;
  }
  double number() { return static_cast<double>(rng() % 10001) / 100.0; }
};

// The text lower-cased and stripped of its accents by utf8proc (case folding, then the marks of
// the decomposed letters dropped), in the buffer the library allocates.
struct LibraryFolded {
  std::unique_ptr<char, decltype(&std::free)> bytes{nullptr, &std::free};
  size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

LibraryFolded library_fold(const std::string& text) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), &out,
                                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                         UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK));
  if (n < 0) throw std::runtime_error(utf8proc_errmsg(n));
  LibraryFolded f;
  f.bytes.reset(reinterpret_cast<char*>(out));
  f.size = static_cast<size_t>(n);
  return f;
}

struct World {
  tw::core::ReadRows rows;
  std::vector<const ReadEntry*> entries;
  // The same data flat, for the plain side.
  std::vector<double> n0, n1;
  std::vector<std::string> t0;
  std::vector<LibraryFolded> t0_folded;  // the plain side's folded copy, made once
  std::vector<int64_t> dates;

  void add_property(std::string id, std::string name, PropertyKind kind, std::optional<std::string> expression = {}) {
    tw::core::LoadedProperty loaded;
    loaded.stored.id = id;
    loaded.stored.collection_id = "c";
    loaded.stored.name = std::move(name);
    loaded.stored.kind = kind;
    loaded.stored.config.expression = std::move(expression);
    static_cast<ReadProperty&>(loaded) = tw::core::pure_property_of(loaded.stored);
    rows.property_lists["c"].push_back(id);
    rows.property_map.emplace(std::move(id), std::move(loaded));
  }

  World() {
    tw::core::CollectionRow journal;
    journal.id = "c";
    journal.name = "Journal";
    rows.collections.emplace("c", journal);
    for (int p = 0; p < 20; ++p) {
      const PropertyKind kind = p % 2 == 0 ? PropertyKind::Number : PropertyKind::Text;
      add_property(fmt::format("p{}", p), fmt::format("Field {}", p), kind);
    }
    const char* formulas[] = {"values.p0 * 2 + values.p2", "round(values.p4 / 3, 1)",
                              "if(values.p6 > 50, \"high\", \"low\")"};
    for (int f = 0; f < 3; ++f) add_property(fmt::format("f{}", f), fmt::format("Formula {}", f), PropertyKind::Formula, formulas[f]);
    rows.formula_collections.insert("c");
    rows.rebuild_layouts();
    // The flat arrays stay in id order, so that the plain bucketing loop adds into a different
    // day each step rather than waiting on the same one.
    n0.resize(kEntries);
    n1.resize(kEntries);
    t0.resize(kEntries);
    dates.resize(kEntries);
    // Put in entry order (by date, then id), as loading puts them.
    std::vector<int> order;
    for (int d = 0; d < 3650; ++d) {
      for (int i = d; i < kEntries; i += 3650) order.push_back(i);
    }
    NoteDraw draw;
    for (const int i : order) {
      tw::core::EntryRow row;
      row.id = fmt::format("e{:05}", i);
      row.collection_id = "c";
      row.title = draw.text();
      row.date_start = kStart + static_cast<int64_t>(i % 3650) * kDay;
      tw::core::LoadedEntry& e = rows.put_entry(std::move(row));
      for (int p = 0; p < 20; ++p) {
        ValueData v;
        if (p % 2 == 0) {
          v.num = draw.number();
        } else {
          v.text = draw.text();
        }
        e.set_value(fmt::format("p{}", p), std::move(v));
      }
      n0[i] = *e.value("p0")->num;
      n1[i] = *e.value("p2")->num;
      t0[i] = *e.value("p1")->text;
      dates[i] = e.row.date_start;
    }
    // The views get the entries as the query engine gathers them: in the columns' order, with
    // the columns laid out as loading lays them out.
    rows.build_columns();
    entries = rows.entry_columns("c")->entries();
    for (const std::string& t : t0) t0_folded.push_back(library_fold(t));
  }
};

World& world() {
  static World w;
  return w;
}

const TimeContext kContext{kStart + 4000 * kDay, TimeZone::utc()};

Filter condition(std::string field, FilterOp op, tw::json::Value value) {
  Filter f;
  f.field = std::move(field);
  f.op = op;
  f.value = std::move(value);
  return f;
}

// p0 > 20 and (p1 contains "apple" or the first formula >= 100)
Filter filter_tree() {
  Filter any;
  any.op = FilterOp::Or;
  any.rules = {condition("p1", FilterOp::Contains, tw::json::Value(std::string("APPLE"))),
               condition("f0", FilterOp::Gte, tw::json::Value(100.0))};
  Filter all;
  all.op = FilterOp::And;
  all.rules = {condition("p0", FilterOp::Gt, tw::json::Value(20.0)), any};
  return all;
}

// How many entries the view's filter keeps.
size_t view_kept(World& w, const Filter& f) {
  size_t kept = 0;
  PreparedFilter prepared(f, w.rows, kContext);
  for (const char pass : prepared.matches_each(w.entries)) kept += pass != 0 ? 1 : 0;
  return kept;
}

// The plain side's filter over folded texts: the same conditions, the formula written inline.
template <class Folded>
size_t raw_kept(const World& w, const std::vector<Folded>& folded) {
  size_t kept = 0;
  for (size_t i = 0; i < w.n0.size(); ++i) {
    const std::string_view t = folded[i].view();
    kept += (w.n0[i] > 20 && (t.find("apple") != std::string_view::npos || w.n0[i] * 2 + w.n1[i] >= 100)) ? 1 : 0;
  }
  return kept;
}

// Both sides must keep the same entries, or the pair compares nothing.
void check_same_kept(World& w, const Filter& f) {
  static const bool checked = [&] {
    const size_t ours = view_kept(w, f), plain = raw_kept(w, w.t0_folded);
    if (ours != plain) throw std::runtime_error(fmt::format("the view keeps {} entries, the plain filter {}", ours, plain));
    return true;
  }();
  (void)checked;
}

// The steady state: the view reads the folded texts its columns keep.
void ViewFilter50k(benchmark::State& state) {
  World& w = world();
  const Filter f = filter_tree();
  check_same_kept(w, f);
  view_kept(w, f);  // the texts are folded
  for (auto _ : state) benchmark::DoNotOptimize(view_kept(w, f));
}
BENCHMARK(ViewFilter50k)->Unit(benchmark::kMillisecond);

// The steady state beside it: the plain filter over the folded copy it kept. Leaves out the
// formula's parse and evaluation (the arithmetic is written inline) and finding each value
// through its entry's record.
void RawFilter50k(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(raw_kept(w, w.t0_folded));
}
BENCHMARK(RawFilter50k)->Unit(benchmark::kMillisecond);

// The filter on rows whose columns were just laid out (as after loading), so that the run also
// folds the texts of the condition's property: what the first filter of it after a load costs.
void ViewFilter50kFirstUse(benchmark::State& state) {
  World& w = world();
  const Filter f = filter_tree();
  check_same_kept(w, f);
  for (auto _ : state) {
    state.PauseTiming();
    w.rows.build_columns();
    w.entries = w.rows.entry_columns("c")->entries();
    state.ResumeTiming();
    benchmark::DoNotOptimize(view_kept(w, f));
  }
}
BENCHMARK(ViewFilter50kFirstUse)->Unit(benchmark::kMillisecond);

// The first use beside it: every text folded by utf8proc into a fresh copy, then the plain
// filter over the copies; the copies are dropped outside the timing. Leaves out what the steady
// pair leaves out.
void RawFilter50kFirstUse(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::vector<LibraryFolded> folded;
    folded.reserve(w.t0.size());
    for (const std::string& t : w.t0) folded.push_back(library_fold(t));
    benchmark::DoNotOptimize(raw_kept(w, folded));
    state.PauseTiming();
    folded.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(RawFilter50kFirstUse)->Unit(benchmark::kMillisecond);

void ViewSort50k(benchmark::State& state) {
  World& w = world();
  const Sort sorts[] = {{"p1", SortDir::Asc}, {"f1", SortDir::Desc}};
  for (auto _ : state) {
    std::vector<const ReadEntry*> order = w.entries;
    sort_view_entries(std::span<const ReadEntry*>(order), sorts, w.rows, kContext);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(ViewSort50k)->Unit(benchmark::kMillisecond);

// Leaves out: keys lower-cased and folded (it compares the texts as stored, so its order
// differs from the view's), the formula (inline), and finding each value through its entry's
// record.
void RawSort50k(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::vector<size_t> order(w.n0.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (w.t0[a] != w.t0[b]) return w.t0[a] < w.t0[b];
      return std::round(w.n1[a] / 3 * 10) > std::round(w.n1[b] / 3 * 10);
    });
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(RawSort50k)->Unit(benchmark::kMillisecond);

void ViewFooter50k(benchmark::State& state) {
  World& w = world();
  const FooterSpec footer{{"p0", ViewCalc::Sum}, {"p2", ViewCalc::Median}, {"f0", ViewCalc::Average},
                          {"p1", ViewCalc::CountUnique}};
  for (auto _ : state) {
    auto values = footer_values(footer, w.entries, w.rows, kContext);
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(ViewFooter50k)->Unit(benchmark::kMillisecond);

// Leaves out: the footer's texts (number formatting), the formula (inline), and finding each
// value through its entry's record; its median picks the middle element rather than sorting.
void RawFooter50k(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    double sum = 0, formula = 0;
    std::vector<double> sorted = w.n1;
    for (size_t i = 0; i < w.n0.size(); ++i) sum += w.n0[i], formula += w.n0[i] * 2 + w.n1[i];
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    std::vector<std::string> unique = w.t0;
    std::sort(unique.begin(), unique.end());
    const auto n = std::unique(unique.begin(), unique.end()) - unique.begin();
    benchmark::DoNotOptimize(sum + formula / w.n0.size() + sorted[sorted.size() / 2] + static_cast<double>(n));
  }
}
BENCHMARK(RawFooter50k)->Unit(benchmark::kMillisecond);

void DailyTrend10Years(benchmark::State& state) {
  World& w = world();
  const DateRange range{kStart, kStart + 3650 * kDay};
  for (auto _ : state) {
    auto trend = compute_trend(w.entries, std::string_view("p0"), AggKind::Sum, TrendUnit::Day, range, w.rows,
                               kContext);
    benchmark::DoNotOptimize(trend);
  }
}
BENCHMARK(DailyTrend10Years)->Unit(benchmark::kMillisecond);

// The same in a zone with daylight-saving time: buckets start at its local midnights.
void DailyTrend10YearsInZone(benchmark::State& state, std::string_view zone_name) {
  World& w = world();
  const DateRange range{kStart, kStart + 3650 * kDay};
  const TimeContext context{kContext.now_ms, *TimeZone::from_name(zone_name)};
  for (auto _ : state) {
    auto trend = compute_trend(w.entries, std::string_view("p0"), AggKind::Sum, TrendUnit::Day, range, w.rows,
                               context);
    benchmark::DoNotOptimize(trend);
  }
}
BENCHMARK_CAPTURE(DailyTrend10YearsInZone, berlin, std::string_view("Europe/Berlin"))->Unit(benchmark::kMillisecond);

// Leaves out: bucket starts at local midnight in the context's zone (it divides UTC ms by a
// day), the 3,650 labels, the slope and direction, and finding each entry's date and value
// through its record.
void RawDailyTrend10Years(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::vector<double> buckets(3650, 0);
    for (size_t i = 0; i < w.dates.size(); ++i) buckets[static_cast<size_t>((w.dates[i] - kStart) / kDay)] += w.n0[i];
    benchmark::DoNotOptimize(buckets.data());
  }
}
BENCHMARK(RawDailyTrend10Years)->Unit(benchmark::kMillisecond);

// The same bucketing, then the result the trend hands back: 3,650 points, each with its UTC
// start, "YYYY-MM-DD" label, value and count, the least-squares slope over the points that have
// a value, and the direction against 1% of their mean magnitude. Leaves out only local midnights
// (the UTC trend above has none to find) and reaching each entry's date and value through its
// record. This is the pair to read the daily trend's ratio from.
void RawDailyTrend10YearsWithPoints(benchmark::State& state) {
  World& w = world();
  struct Point {
    int64_t start = 0;
    std::string label;
    std::optional<double> value;
    uint32_t count = 0;
  };
  for (auto _ : state) {
    std::vector<double> sums(3650, 0);
    std::vector<uint32_t> counts(3650, 0);
    for (size_t i = 0; i < w.dates.size(); ++i) {
      const auto b = static_cast<size_t>((w.dates[i] - kStart) / kDay);
      sums[b] += w.n0[i];
      ++counts[b];
    }
    std::vector<Point> points;
    points.reserve(3650);
    for (size_t b = 0; b < 3650; ++b) {
      // Civil date of a day count since 1970-01-01, by the usual era arithmetic.
      const int64_t z = kStart / kDay + static_cast<int64_t>(b) + 719468;
      const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
      const int64_t doe = z - era * 146097;
      const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      const int64_t mp = (5 * doy + 2) / 153;
      const int64_t d = doy - (153 * mp + 2) / 5 + 1;
      const int64_t m = mp < 10 ? mp + 3 : mp - 9;
      const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
      char label[10] = {static_cast<char>('0' + y / 1000 % 10), static_cast<char>('0' + y / 100 % 10),
                        static_cast<char>('0' + y / 10 % 10),   static_cast<char>('0' + y % 10), '-',
                        static_cast<char>('0' + m / 10),        static_cast<char>('0' + m % 10), '-',
                        static_cast<char>('0' + d / 10),        static_cast<char>('0' + d % 10)};
      Point p;
      p.start = kStart + static_cast<int64_t>(b) * kDay;
      p.label.assign(label, sizeof label);
      if (counts[b] > 0) p.value = sums[b];
      p.count = counts[b];
      points.push_back(std::move(p));
    }
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, magnitude = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      if (!points[i].value) continue;
      const double x = static_cast<double>(i), y = *points[i].value;
      n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y, magnitude += std::fabs(y);
    }
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    const char* direction = std::fabs(slope) < 0.01 * (magnitude / n) ? "flat" : slope > 0 ? "up" : "down";
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(direction);
  }
}
BENCHMARK(RawDailyTrend10YearsWithPoints)->Unit(benchmark::kMillisecond);

void BuildColumns50k(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) w.rows.build_columns();
}
BENCHMARK(BuildColumns50k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"filter, steady state / plain filter over its folded copy", "ViewFilter50k", "RawFilter50k"},
       {"filter, first use / utf8proc folding then the plain filter", "ViewFilter50kFirstUse", "RawFilter50kFirstUse"},
       {"sort / plain stable sort", "ViewSort50k", "RawSort50k"},
       {"footer / plain sums, middle element and unique count", "ViewFooter50k", "RawFooter50k"},
       {"daily trend / plain bucketing with the points", "DailyTrend10Years", "RawDailyTrend10YearsWithPoints"}});
}
