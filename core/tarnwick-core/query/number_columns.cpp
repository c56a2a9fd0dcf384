/*
 * Answers aggregates and trends over one collection from arrays sorted by start time. Each entry
 * is first classed as left out, open or guarded, independently of the caller; the sorted arrays
 * are then built from that classing, and both results go into the memo. A query cuts or walks the
 * arrays and asks the privacy gate only about guarded entries, and only for a caller who reads
 * through it. A memo hit counts only while it points at the same columns as the rows do now. Null
 * means that no such layout can be had, and the caller must gather entries another way.
 */
#include "core/tarnwick-core/query/number_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/query_engine.h"

namespace tw::core {
namespace {

// Memo keys: the kind, then the collection id with its length (ids are any text), then the key.
std::string layout_key(std::string_view kind, std::string_view collection_id, std::optional<std::string_view> key) {
  // Id "ab" with key "p" gives "numbers|2:ab|p". Without the length, id "a|b" with no key and id
  // "a" with key "b" would share one memo slot. An empty key still adds its bar, so it differs
  // from no key.
  std::string k(kind);
  k += std::to_string(collection_id.size());
  k += ':';
  k += collection_id;
  if (key) {
    k += '|';
    k += *key;
  }
  return k;
}

// Whether the entry's place in time is its start whatever the query's zone.
bool zone_free(const pure::ReadEntry& e) { return !e.row.all_day && (!e.row.date_tz || e.row.date_tz->empty()); }

// The cast is not checked at run time: it requires that every entry in the columns was loaded as a
// LoadedEntry.
const LoadedEntry& loaded(const pure::ReadEntry* e) { return *static_cast<const LoadedEntry*>(e); }

}  // namespace

std::shared_ptr<const ColumnStanding> column_standing(const ReadRows& rows, Memo& memo,
                                                      std::string_view collection_id) {
  const pure::EntryColumns* columns = rows.entry_columns(collection_id);
  if (columns == nullptr) return nullptr;
  const std::string key = layout_key("standing|", collection_id, std::nullopt);
  // The cast is unchecked, so the kind at the front of the key is what ensures that the slot holds
  // this type. The pointer comparison turns away a standing built from other columns.
  if (auto found = std::static_pointer_cast<const ColumnStanding>(memo.find_layout(key));
      found != nullptr && found->columns == columns)
    return found;
  auto made = std::make_shared<ColumnStanding>();
  made->columns = columns;
  made->standing.reserve(columns->size());
  const CollectionRow* c = collection_of(rows, collection_id);
  for (const pure::ReadEntry* entry : columns->entries()) {
    const EntryRow& e = loaded(entry).stored;
    // Guarded is the starting value, so an entry that meets neither test below goes to the gate.
    EntryStanding s = EntryStanding::Guarded;
    // A missing collection row counts as left out. A guarded entry therefore has a collection,
    // which later code relies on when it dereferences the pointer.
    if (c == nullptr || e.deleted_at || c->deleted_at) {
      s = EntryStanding::LeftOut;
      ++made->left_out;
    } else if (e.ai.value_or(c->ai) == AiAccess::Any && !e.hidden && !c->hidden) {
      // The entry's own AI choice comes before the collection's: in a collection set to Any, an
      // entry without a choice is open, and one with a different choice is guarded.
      s = EntryStanding::Open;
    } else {
      ++made->guarded;
    }
    // Exactly one value per entry, left-out ones included, so that standing[row] matches the
    // column row.
    made->standing.push_back(s);
  }
  memo.put_layout(key, made);
  return made;
}

std::optional<std::span<const pure::ReadEntry* const>> readable_entries(const ReadRows& rows, Memo& memo,
                                                                        std::string_view collection_id,
                                                                        const Actor& caller,
                                                                        std::vector<const pure::ReadEntry*>& scratch) {
  const std::shared_ptr<const ColumnStanding> standing = column_standing(rows, memo, collection_id);
  if (standing == nullptr) return std::nullopt;
  // The list belongs to the columns, not to the standing, so a span over it outlives the local
  // shared pointer.
  const std::vector<const pure::ReadEntry*>& all = standing->columns->entries();
  const bool restricted = reads_through_gate(caller);
  // With nothing left out and three guarded entries, an unrestricted caller gets the whole list
  // without a copy, while a restricted one goes through the loop.
  if (standing->left_out == 0 && (standing->guarded == 0 || !restricted)) return std::span(all);
  const CollectionRow* c = collection_of(rows, collection_id);
  scratch.clear();
  scratch.reserve(all.size() - standing->left_out);
  for (size_t row = 0; row < all.size(); ++row) {
    switch (standing->standing[row]) {
      case EntryStanding::LeftOut: break;
      case EntryStanding::Open: scratch.push_back(all[row]); break;
      case EntryStanding::Guarded:
        if (!restricted || may_read_entry(caller, loaded(all[row]).stored, *c)) scratch.push_back(all[row]);
        break;
    }
  }
  // The span looks into scratch, so it is good only until the caller changes or destroys that
  // vector.
  return std::span<const pure::ReadEntry* const>(scratch);
}

std::shared_ptr<const NumberColumn> number_column(const ReadRows& rows, Memo& memo, std::string_view collection_id,
                                                  std::optional<std::string_view> key) {
  const pure::EntryColumns* columns = rows.entry_columns(collection_id);
  if (columns == nullptr) return nullptr;
  // The property is found as the aggregation itself finds it, through the rows.
  const std::vector<double>* source = nullptr;
  if (key) {
    const auto found = pure::key_numbers(*columns, *key, collection_id, rows);
    if (!found) return nullptr;
    source = *found;
  }
  const std::string memo_key = layout_key("numbers|", collection_id, key);
  // The source is compared too, so numbers taken from a different property column are not reused
  // under the same key.
  if (auto found = std::static_pointer_cast<const NumberColumn>(memo.find_layout(memo_key));
      found != nullptr && found->columns == columns && found->source == source)
    return found;
  const std::shared_ptr<const ColumnStanding> standing = column_standing(rows, memo, collection_id);
  if (standing == nullptr) return nullptr;
  const std::vector<const pure::ReadEntry*>& all = columns->entries();
  // Row numbers are sorted instead of values, so one order fills all four arrays: starts 30, 10,
  // 20 give rows 1, 2, 0.
  std::vector<uint32_t> order;
  order.reserve(all.size() - standing->left_out);
  for (uint32_t row = 0; row < all.size(); ++row) {
    // This test must come before the zone test, so that an all-day entry in the Trash does not
    // cost the collection its column.
    if (standing->standing[row] == EntryStanding::LeftOut) continue;
    if (!zone_free(*all[row])) return nullptr;
    order.push_back(row);
  }
  // Equal instants keep column order, as the aggregation's stable sort keeps entry order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return all[a]->row.date_start < all[b]->row.date_start; });
  auto made = std::make_shared<NumberColumn>();
  made->columns = columns;
  made->collection = collection_of(rows, collection_id);
  made->source = source;
  made->instants.reserve(order.size());
  made->numbers.reserve(order.size());
  made->standing.reserve(order.size());
  made->entries.reserve(order.size());
  for (const uint32_t row : order) {
    made->instants.push_back(all[row]->row.date_start);
    // The source is indexed by column row, not by sorted position. Without a property, each entry
    // gets the no-value mark and can still be counted.
    made->numbers.push_back(source != nullptr ? (*source)[row] : pure::kNoColumnValue);
    made->standing.push_back(standing->standing[row]);
    made->entries.push_back(&loaded(all[row]));
  }
  made->guarded = standing->guarded;
  memo.put_layout(memo_key, made);
  return made;
}

namespace {

// Whether some entry of the column is one the caller may not read.
bool gated_for(const NumberColumn& column, const Actor& caller) {
  // True means that the gate has to be asked row by row, not that it will refuse anything.
  return column.guarded != 0 && reads_through_gate(caller);
}

bool column_row_readable(const NumberColumn& column, const Actor& caller, size_t i) {
  // Open entries are settled first, so the gate is asked only about guarded ones, whose collection
  // is known to exist.
  return column.standing[i] == EntryStanding::Open ||
         may_read_entry(caller, column.entries[i]->stored, *column.collection);
}

}  // namespace

pure::AggValue aggregate_column(const NumberColumn& column, const Actor& caller, pure::AggKind kind,
                                const std::optional<pure::DateRange>& range) {
  const auto& instants = column.instants;
  size_t lo = 0, hi = instants.size();
  // Both bounds use lower_bound, which includes the start and excludes the end: for instants 10,
  // 20, 20, 30 and a range from 20 to 30, lo is 1 and hi is 3.
  if (range && range->start) lo = std::lower_bound(instants.begin(), instants.end(), *range->start) - instants.begin();
  if (range && range->end) hi = std::lower_bound(instants.begin(), instants.end(), *range->end) - instants.begin();
  // A reversed range becomes an empty slice; otherwise hi - lo would wrap round to a huge unsigned
  // size.
  if (hi < lo) hi = lo;
  const bool gated = gated_for(column, caller);
  if (!gated) {
    const std::span<const double> inside(column.numbers.data() + lo, hi - lo);
    return pure::AggValue{.value = pure::accumulate_numbers(kind, inside), .range = range, .count = inside.size()};
  }
  pure::AggAccumulator accumulator;
  size_t i = lo;
  // The accumulator pulls numbers until the callback returns false. Refused rows are skipped
  // before x is set, so they affect neither the value nor the count.
  accumulator.add_run([&](double& x) {
    while (i < hi && !column_row_readable(column, caller, i)) ++i;
    if (i >= hi) return false;
    x = column.numbers[i++];
    return true;
  });
  return pure::AggValue{.value = accumulator.result(kind), .range = range, .count = accumulator.count()};
}

pure::TrendResult trend_column(const NumberColumn& column, const Actor& caller, pure::AggKind kind,
                               pure::TrendUnit unit, const pure::DateRange& range, const pure::TimeContext& clock) {
  if (!gated_for(column, caller))
    return pure::compute_trend_in_order(column.instants, column.numbers, kind, unit, range, clock);
  // Skipping rows leaves the rest in ascending order, as the in-order computation needs. Both
  // vectors must grow together, since an instant and its number are matched by position.
  std::vector<int64_t> instants;
  std::vector<double> numbers;
  instants.reserve(column.instants.size());
  numbers.reserve(column.numbers.size());
  for (size_t i = 0; i < column.instants.size(); ++i) {
    if (!column_row_readable(column, caller, i)) continue;
    instants.push_back(column.instants[i]);
    numbers.push_back(column.numbers[i]);
  }
  return pure::compute_trend_in_order(instants, numbers, kind, unit, range, clock);
}

}  // namespace tw::core
