// View filters: whether one entry passes a view's or query's filter tree.
//
// A Filter node whose op is "and" or "or" is a group of rules; any other op makes it a condition
// on one column key. A condition applies only where it makes sense: no field, a key naming
// nothing, or an operator its column kind does not accept lets the entry pass. Texts compare
// without regard to case (eq, neq) or to case and accents (contains, startsWith, endsWith); date
// conditions take fixed days, instants and the relative ranges of date_ranges.h, worked out in
// the context's zone. Nothing here fails or keeps anything between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/column_kind.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/json/value.h"
#include "core/schema/setting_enums.h"

namespace tw::pure {

class FieldCell;
class EntryColumns;

using schema::FilterOp;

std::string_view filter_op_name(FilterOp op);

// One node of a filter tree.
struct Filter {
  std::optional<std::string> field;   // the column key a condition tests
  FilterOp op = FilterOp::Eq;
  std::optional<tw::json::Value> value;  // the operand
  std::vector<Filter> rules;          // the members of a group, in order
};

// The operators a column kind accepts, in the order they are kept; empty for None.
std::span<const FilterOp> accepted_filter_ops(ColumnKind kind);
bool filter_op_accepted(ColumnKind kind, FilterOp op);

// A cell that holds nothing: empty, a number that is not finite, an empty text, an empty list of
// ids or JSON null. Booleans, dates and collections are never blank.
bool is_blank_cell(const FieldCell& cell);

// A filter tree made ready for many entries: each condition's column kind, property and operand
// (its number, its lower-cased and folded text, its known ids) are worked out once, so that
// matches(entry) only reads the entry's cells. matches gives exactly what entry_matches_filter
// gives. Borrows the filter, the RowSource and the context, which must outlive it unchanged.
class PreparedFilter {
 public:
  PreparedFilter(const Filter& filter, const RowSource& rows, const TimeContext& context);
  ~PreparedFilter();
  PreparedFilter(PreparedFilter&&) noexcept;
  bool matches(const ReadEntry& entry);
  // matches for each entry, in order (1 passes, 0 not), with the entries read ahead in memory.
  // When the read side keeps the entries in columns, number, checkbox and text conditions on
  // stored properties read the columns instead of each entry's cells.
  std::vector<char> matches_each(std::span<const ReadEntry* const> entries);

 private:
  struct Node;
  static constexpr uint32_t kNoRow = UINT32_MAX;
  size_t add(const Filter& filter);
  // Points each condition at its column among `columns` (the columns of `collection_id`'s
  // entries), where one serves; null columns point them back at the cells.
  void use_columns(const EntryColumns* columns, std::string_view collection_id);
  // `row` is the entry's row in the columns in use, or kNoRow to read its cells.
  bool matches(Node& node, const ReadEntry& entry, uint32_t row);
  // When every condition reads a column or passes: the rows among `rows` (column rows, in
  // increasing order) that pass `node`, in order, into `out`. A group tries its rules a rule at a
  // time over the rows still undecided, so that each condition is one loop over flat columns and
  // decides exactly the rows that matches would have asked it about.
  void select_rows(const Node& node, std::span<const uint32_t> rows, std::vector<uint32_t>& out) const;
  bool column_matches(const Node& node, double x) const;

  const RowSource& rows_;
  const TimeContext& context_;
  std::vector<Node> nodes_;  // the root first; a group's rules by position
};

// Whether the entry passes the tree. "and" needs every rule and "or" some rule, tried in order
// and stopping at the first that decides; a group without rules passes.
bool entry_matches_filter(const Filter& filter, const ReadEntry& entry, const RowSource& rows,
                          const TimeContext& context);

}  // namespace tw::pure
