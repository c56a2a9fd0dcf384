// The read side's request: one value naming what a caller wants to read, and its one JSON form.
//
// The text form is deterministic, byte for byte (members in a fixed order, absent optional members
// left out, maps in key order), because the query engine keys its remembered answers on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/trends.h"
#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/settings/view_filter.h"

namespace tw::core {

using AggFn = pure::AggKind;
using Granularity = pure::TrendUnit;
using DateRange = pure::DateRange;  // start is "from", end is "to"
using FooterMap = std::map<std::string, ViewCalc, std::less<>>;

enum class ReadDetail : uint8_t { Concise, Detailed };  // "concise", "detailed"

struct CollectionsQuery {
  bool include_trashed = false;
  // Off: the answer's counts are left empty. Counting reads the whole entry index, and most
  // callers of this query only want the names.
  bool counts = true;
};
struct EntriesQuery {
  std::string collection{};
  std::optional<Filter> filter{};
  std::vector<Sort> sort{};
  std::optional<uint32_t> limit{};
  std::optional<std::string> cursor{};
  std::optional<ReadDetail> detail{};
  bool include_trashed = false;
};
struct EntryQuery {
  std::string id{};
  std::optional<ReadDetail> detail{};
};
struct ContextQuery {
  std::string id{};
  std::optional<uint32_t> depth{};
  std::optional<uint32_t> max_tokens{};
};
struct TreeQuery {
  std::optional<std::string> root{};
  std::optional<std::string> collection{};
  std::optional<uint32_t> depth{};
};
struct BacklinksQuery {
  std::string id;
};
struct AggregateQuery {
  std::string collection{};
  std::optional<std::string> property{};
  AggFn fn = AggFn::Count;
  std::optional<Filter> filter{};
  std::optional<DateRange> range{};
  std::optional<std::string> group_by{};
  std::optional<std::string> tz{};
};
struct TotalsQuery {
  std::string collection{};
  std::optional<Filter> filter{};
  FooterMap footer{};
  std::optional<std::string> group_by{};
  std::vector<std::string> group_order{};
  std::optional<std::string> tz{};
};
struct CompareQuery {
  std::string collection{};
  std::optional<std::string> property{};
  AggFn fn = AggFn::Count;
  DateRange a{};
  DateRange b{};
  std::optional<Filter> filter{};
  std::optional<std::string> tz{};
};
struct TrendQuery {
  std::string collection{};
  std::optional<std::string> property{};
  AggFn fn = AggFn::Count;
  Granularity granularity = Granularity::Day;
  DateRange range{};
  std::optional<Filter> filter{};
  std::optional<std::string> tz{};
};
struct LogQuery {
  std::optional<std::string> entry{};
  std::optional<std::string> collection{};
  std::optional<schema::ActorKind> actor{};
  std::optional<std::string> group{};
  std::optional<int64_t> before_seq{};
  std::optional<uint32_t> limit{};
};
struct TrashQuery {
  std::optional<uint32_t> limit;
};
struct SettingsQuery {
  std::optional<std::string> key;
};
struct AiSetupQuery {
  std::optional<std::string> ai;
};
struct StorageQuery {
  std::optional<std::vector<std::string>> kept;
};

// Alternatives in the order of the tags.
using Query = std::variant<CollectionsQuery, EntriesQuery, EntryQuery, ContextQuery, TreeQuery, BacklinksQuery,
                           AggregateQuery, TotalsQuery, CompareQuery, TrendQuery, LogQuery, TrashQuery, SettingsQuery,
                           AiSetupQuery, StorageQuery>;

// "collections", "entries", ... "storage".
std::string_view query_tag(const Query& query);

void write_query_json(std::string& out, const Query& query);
void write_date_range_json(std::string& out, const DateRange& range);
void write_agg_fn_json(std::string& out, AggFn fn);

}  // namespace tw::core
