// Group totals: a view's footer totals over all its entries and, when the view is grouped by a
// column, over each group (at most 200 groups; the rest fold into "@more").
//
// Pure computation over entries the read side has already selected, in the order it hands them
// over: that order is the entry order of every group. Nothing here fails; a grouping key whose
// column kind is none forms no groups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core-pure/column_kind.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/core-pure/view_footers.h"

namespace tw::pure {

// The most groups an answer holds; beyond it the last shown one is "@more".
inline constexpr size_t kMaxViewGroups = 200;

struct GroupTotals {
  std::string key;
  std::string label;
  uint32_t count = 0;  // entries in the group
  FooterValues values;
  bool operator==(const GroupTotals&) const = default;
};

struct ViewTotals {
  uint32_t count = 0;  // entries given
  FooterValues values;
  std::vector<GroupTotals> groups;  // empty when not grouped
  bool capped = false;              // groups were folded into "@more"
  bool operator==(const ViewTotals&) const = default;
};

// (key, label) of one group.
using GroupKey = std::pair<std::string, std::string>;

// The groups one entry joins by its cell of `group_by`: a checkbox column gives "true"/"Checked"
// or "false"/"Unchecked"; a number its text; a text trimmed; a date its month ("2024-03", "March
// 2024"); a list each distinct id with its tag name or entry title; a collection its name. An
// entry that joins nothing joins "@none", labelled "No " and the column's label.
std::vector<GroupKey> group_keys(const ReadEntry& entry, std::string_view group_by, ColumnKind kind,
                                 const RowSource& rows, const TimeContext& context);

ViewTotals view_totals(const FooterSpec& footer, std::optional<std::string_view> group_by,
                       std::span<const std::string> group_order, std::span<const ReadEntry* const> entries,
                       const RowSource& rows, const TimeContext& context);

}  // namespace tw::pure
