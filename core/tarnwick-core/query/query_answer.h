// The read side's answer to a Query, one variant per query kind, and its one JSON form. The query
// engine measures a context answer on this text (its length in bytes divided by 4 is the token
// estimate), so the writer follows the conventions exactly: members in table order, null for
// absent values, compact layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/group_totals.h"
#include "core/core-pure/trends.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/ai_setup.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/query/query.h"
#include "core/tarnwick-core/read/trash_listing.h"

namespace tw::core {

struct FileTally {
  int64_t count = 0;
  int64_t bytes = 0;
  bool operator==(const FileTally&) const = default;
};
struct PlaceCounts {
  int64_t cloud = 0;
  int64_t end_to_end = 0;
  int64_t device = 0;
  bool operator==(const PlaceCounts&) const = default;
};
struct StorageFacts {
  std::optional<std::string> database_path;
  int64_t text_bytes = 0;
  FileTally files;
  std::optional<FileTally> files_here;
  std::optional<FileTally> files_not_here;
  FileTally files_synced;
  FileTally files_device_only;
  PlaceCounts places;
  bool sync_on = false;
  bool operator==(const StorageFacts&) const = default;
};
struct CollectionsAnswer {
  std::vector<CollectionRow> collections;
  std::vector<PropertyRow> properties;
  std::vector<GlobalCollectionRow> global_collections;
  std::vector<TagRow> tags;
  std::vector<std::pair<std::string, uint32_t>> counts;
  uint32_t held_back = 0;
};
struct EntriesAnswer {
  std::vector<EntryView> entries;
  std::optional<std::string> next_cursor;
  uint32_t total = 0;
  uint32_t held_back = 0;
};
struct EntryAnswer {
  EntryView entry;
};
struct ContextAnswer {
  EntryView entry;
  std::optional<EntryRef> parent;
  std::vector<EntryRef> children;
  std::vector<Link> links;
  std::vector<Link> backlinks;
  std::vector<EntryRef> nearby;
  bool truncated = false;
  uint32_t tokens = 0;
  uint32_t held_back = 0;
};
struct TreeAnswer {
  std::vector<TreeNode> nodes;
};
struct BacklinksAnswer {
  std::vector<Link> links;
  uint32_t held_back = 0;
};
struct AggregateAnswer {
  pure::AggValue result;
  std::vector<pure::AggGroup> groups;
  std::optional<std::string> unit;
};
struct TotalsAnswer {
  pure::ViewTotals totals;
};
struct CompareAnswer {
  pure::AggValue a;
  pure::AggValue b;
  std::optional<double> change;
  std::optional<double> change_percent;
  std::optional<std::string> unit;
};
struct TrendAnswer {
  std::vector<pure::TrendPoint> points;
  std::optional<double> slope;
  std::string direction;
  std::optional<std::string> unit;
};
struct LogAnswer {
  std::vector<LogRow> lines;
  std::optional<int64_t> next_before_seq;
};
struct TrashAnswer {
  std::vector<TrashItem> items;
};
struct SettingsAnswer {
  std::vector<SettingRow> settings;
};
struct StorageAnswer {
  StorageFacts facts;
};

// Alternatives in the order of Query's.
using QueryAnswer =
    std::variant<CollectionsAnswer, EntriesAnswer, EntryAnswer, ContextAnswer, TreeAnswer, BacklinksAnswer,
                 AggregateAnswer, TotalsAnswer, CompareAnswer, TrendAnswer, LogAnswer, TrashAnswer, SettingsAnswer,
                 AiSetupAnswer, StorageAnswer>;

void write_query_answer_json(std::string& out, const QueryAnswer& answer);

// The size in tokens that a context answer is measured at: the length of its text in bytes,
// divided by 4 (whole part), at most the largest 32-bit count.
uint32_t answer_token_estimate(std::string_view answer_text);

// The nested records, for answers that measure or write parts of themselves.
void write_entry_ref_json(std::string& out, const EntryRef& ref);
void write_entry_view_json(std::string& out, const EntryView& view);
void write_link_json(std::string& out, const Link& link);
void write_tree_node_json(std::string& out, const TreeNode& node);

}  // namespace tw::core
