// The entries listing, paged in SQL.
#include "core/tarnwick-core/query/entries_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/core-pure/column_kind.h"
#include "core/core-pure/view_filters_values.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/entry_readout.h"
#include "core/tarnwick-core/read/entry_tally.h"
#include "core/tarnwick-core/read/id_lists.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_steps.h"

namespace tw::core {
namespace {

// What places an entry in the listing, for a listing that reads no whole row.
constexpr std::string_view kPlaceColumns = "id, date_start, created_at";

// An entry in the listing: start date newest first, then creation newest first, then id. Its row
// is `read_here` when this read's listing statement gave it, and so need not be read again.
struct Placed {
  EntryRow row;
  bool read_here = false;
};

// The tallies of the pages asked under one stamp, by what they count.
constexpr std::string_view kPageTallyKind = "entries page tally";
constexpr size_t kMaxPageTallies = 8;
struct PageTallies {
  std::vector<std::pair<std::string, EntryTally>> tallies;
};

bool placed_before(const Placed& a, const Placed& b) {
  return std::tie(b.row.date_start, b.row.created_at, a.row.id) < std::tie(a.row.date_start, a.row.created_at, b.row.id);
}

// The first `count` entries (after `skip`) of the listing of the collections' entries that follow
// their collection's AI choice (every entry when `whole` is set), from both files, in one
// statement: each file's part comes in date order from its collection index, and the two merge.
// With `rows`, each entry's whole row comes with it (the statement visits the row anyway to test
// it); without, only what places it, for a listing that keeps few of the entries it reads.
Result<std::vector<Placed>> listed_entries(Connection& conn, const std::vector<std::string>& collection_ids,
                                           bool whole, bool include_trashed, uint64_t skip, uint64_t count,
                                           bool rows) {
  std::vector<Placed> out;
  if (collection_ids.empty() || count == 0) return out;
  const size_t n = collection_ids.size();
  // One placeholder per collection, unpadded: a single collection is then an equality, which
  // keeps the index's order.
  const std::string in = placeholders(n);
  std::string sql;
  for (const std::string_view schema : entry_schemas(conn)) {
    if (!sql.empty()) sql += " UNION ALL ";
    fmt::format_to(std::back_inserter(sql), "SELECT {} FROM {}.entry WHERE collection_id IN ({}){}{}",
                   rows ? kEntryColumns : kPlaceColumns, schema, in, whole ? "" : " AND ai IS NULL AND hidden = 0",
                   include_trashed ? "" : " AND deleted_at IS NULL");
  }
  // A bare parameter as LIMIT or OFFSET makes SQLite prepare the statement once more at its first
  // step, to plan with the bound number (as much again as the first preparing); given as an
  // expression, the numbers are read when the statement runs, with the same plan and rows.
  fmt::format_to(std::back_inserter(sql),
                 " ORDER BY date_start DESC, created_at DESC, id LIMIT CAST(?{} AS INTEGER) OFFSET CAST(?{} AS INTEGER)",
                 n + 1, n + 2);
  std::vector<Param> params(collection_ids.begin(), collection_ids.end());
  params.emplace_back(static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX)));
  params.emplace_back(static_cast<int64_t>(std::min<uint64_t>(skip, INT64_MAX)));
  auto r = each_row(conn, sql, params, [&](const Row& row) -> SqlResult<void> {
    if (rows) {
      auto e = map_entry_row(row);
      if (!e) return std::unexpected(std::move(e.error()));
      out.push_back(Placed{std::move(*e), true});
      return {};
    }
    Placed p;
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto date = row.get<int64_t>(1);
    if (!date) return std::unexpected(std::move(date.error()));
    auto created = row.get<int64_t>(2);
    if (!created) return std::unexpected(std::move(created.error()));
    p.row.id = std::move(*id);
    p.row.date_start = *date;
    p.row.created_at = *created;
    out.push_back(std::move(p));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}


// The stored number property `key` names, when SQL reads its numbers as the loaded rows do: a
// number of the one collection listed, open to AI (an AI's rows hold no value of a closed one),
// not in the Trash, found by its own id.
const LoadedProperty* sql_number(const ReadRows& frame, const std::vector<std::string>& collection_ids,
                                 const std::optional<std::string>& key) {
  if (!key || pure::builtin_column_kind(*key)) return nullptr;
  auto p = frame.property_map.find(*key);
  if (p == frame.property_map.end()) return nullptr;
  const PropertyRow& row = p->second.stored;
  if ((row.kind != PropertyKind::Number && row.kind != PropertyKind::Scaler) || row.deleted_at || row.config.no_ai)
    return nullptr;
  if (collection_ids.empty() ||
      std::any_of(collection_ids.begin(), collection_ids.end(), [&](const std::string& id) { return id != row.collection_id; }))
    return nullptr;
  return &p->second;
}

// The entry's own column a sort by one of the entry's dates reads, or empty.
std::string_view entry_date_column(std::string_view key) {
  if (key == "@date") return "date_start";
  if (key == "@createdAt") return "created_at";
  if (key == "@updatedAt") return "updated_at";
  return {};
}

bool sql_filter_op(FilterOp op) {
  switch (op) {
    case FilterOp::Eq:
    case FilterOp::Neq:
    case FilterOp::Gt:
    case FilterOp::Gte:
    case FilterOp::Lt:
    case FilterOp::Lte:
    case FilterOp::Empty:
    case FilterOp::NotEmpty: return true;
    default: return false;
  }
}

// The ids of one page of a filtered or sorted listing, and how many entries the listing holds.
struct OrderedCut {
  uint64_t total = 0;
  std::vector<std::string> ids;
};

// The listing of `listed` (whole when `whole`; else the entries of `readable` that follow their
// collection and the entries `own_ids` names) that passes the page's filter, in the order of its
// sorts and then the listing's own order, cut at the page. A number is read as the loaded rows
// read it: only a finite one counts, and an entry without one sorts last either way and fails
// every comparison but "neq". Dates compare as the doubles the loaded rows compare.
Result<OrderedCut> ordered_entries(Connection& conn, const EntriesPage& page,
                                   const std::vector<std::string>& listed, const std::vector<std::string>& readable,
                                   const std::vector<std::string>& own_ids, bool whole) {
  OrderedCut out;
  if (listed.empty()) return out;
  std::vector<Param> params;
  const auto param = [&](Param p) {
    params.push_back(std::move(p));
    return params.size();
  };
  std::string own_list;
  const size_t first_listed = params.size() + 1;
  for (const std::string& id : listed) param(id);
  const std::string in_listed = placeholders(listed.size(), static_cast<int>(first_listed));
  std::string readers_rule;
  if (!whole) {
    const std::string in_readable =
        readable.empty() ? std::string("NULL")
                         : placeholders(readable.size(), static_cast<int>(params.size() + 1));
    for (const std::string& id : readable) param(id);
    readers_rule = fmt::format(" AND ((e.ai IS NULL AND e.hidden = 0 AND e.collection_id IN ({}))", in_readable);
    if (!own_ids.empty()) {
      own_list.push_back('[');
      for (const std::string& id : own_ids) {
        if (own_list.size() > 1) own_list += ',';
        json::write_string(own_list, id);
      }
      own_list += ']';
      readers_rule += fmt::format(" OR e.id IN (SELECT value FROM json_each(?{}))", param(std::string_view(own_list)));
    }
    readers_rule += ')';
  }
  // The bounds are bound only once a number is read: every parameter bound must be used.
  size_t lowest = 0;
  const auto finite = [&](std::string_view alias) {
    if (lowest == 0) {
      lowest = param(-DBL_MAX);
      param(DBL_MAX);
    }
    return fmt::format("(CASE WHEN {0}.num BETWEEN ?{1} AND ?{2} THEN {0}.num END)", alias, lowest, lowest + 1);
  };

  std::string joins;
  std::string where;
  if (page.filter != nullptr) {
    const Filter& f = *page.filter;
    const FilterOp op = f.op;
    const std::optional<double> operand = pure::filter_number(f.value ? &*f.value : nullptr);
    // Each op but these needs a number, which only a value row holds.
    const bool blank_passes = op == FilterOp::Neq || op == FilterOp::Empty;
    fmt::format_to(std::back_inserter(joins), " {}JOIN {{0}}.value f ON f.entry_id = e.id AND f.property_id = ?{}",
                   blank_passes ? "LEFT " : "", param(std::string_view(*f.field)));
    std::string rule;
    switch (op) {
      case FilterOp::Empty: rule = finite("f") + " IS NULL"; break;
      case FilterOp::NotEmpty: rule = finite("f") + " IS NOT NULL"; break;
      case FilterOp::Neq: {
        const std::string x = finite("f");
        rule = operand ? fmt::format("({0} IS NULL OR {0} <> ?{1})", x, param(*operand)) : x + " IS NULL";
        break;
      }
      default: {
        const std::string_view sign = op == FilterOp::Eq    ? "="
                                      : op == FilterOp::Gt  ? ">"
                                      : op == FilterOp::Gte ? ">="
                                      : op == FilterOp::Lt  ? "<"
                                                            : "<=";
        // Without a number to compare with, no entry passes.
        if (operand) {
          const std::string x = finite("f");
          rule = fmt::format("{} {} ?{}", x, sign, param(*operand));
        } else {
          rule = "0";
        }
      }
    }
    where += " AND " + rule;
  }
  std::string keys;
  std::string order;
  const std::vector<Sort> no_sorts;
  const std::vector<Sort>& sorts = page.sort != nullptr ? *page.sort : no_sorts;
  for (size_t i = 0; i < sorts.size(); ++i) {
    const Sort& s = sorts[i];
    const std::string_view dir = s.dir == SortDir::Desc ? "DESC" : "ASC";
    if (const std::string_view column = entry_date_column(s.field); !column.empty()) {
      fmt::format_to(std::back_inserter(keys), ", CAST(e.{} AS REAL) AS k{}", column, i);
      fmt::format_to(std::back_inserter(order), "k{} {}, ", i, dir);
      continue;
    }
    const std::string alias = fmt::format("s{}", i);
    fmt::format_to(std::back_inserter(joins), " LEFT JOIN {{0}}.value {} ON {}.entry_id = e.id AND {}.property_id = ?{}",
                   alias, alias, alias, param(std::string_view(s.field)));
    fmt::format_to(std::back_inserter(keys), ", {} AS k{}", finite(alias), i);
    // Entries without a number come last in either direction.
    fmt::format_to(std::back_inserter(order), "k{0} IS NULL, k{0} {1}, ", i, dir);
  }

  std::string from;
  for (const std::string_view schema : entry_schemas(conn)) {
    if (!from.empty()) from += " UNION ALL ";
    fmt::format_to(std::back_inserter(from),
                   "SELECT e.id AS id, e.date_start AS d, e.created_at AS c{} FROM {}.entry e{} WHERE e.collection_id IN "
                   "({}){}{}{}",
                   keys, schema, fmt::format(fmt::runtime(joins), schema), in_listed,
                   page.include_trashed ? "" : " AND e.deleted_at IS NULL", readers_rule, where);
  }
  const size_t listing_params = params.size();
  const size_t limit_at = param(static_cast<int64_t>(page.limit));
  const size_t offset_at = param(static_cast<int64_t>(std::min<uint64_t>(page.offset, INT64_MAX)));
  // The page and the count in one pass over the matching entries; the listing's own order breaks
  // the ties, as the loaded rows' sort keeps it among equals.
  const std::string sql = fmt::format(
      "SELECT id, count(*) OVER () FROM ({}) ORDER BY {}d DESC, c DESC, id LIMIT CAST(?{} AS INTEGER) OFFSET "
      "CAST(?{} AS INTEGER)",
      from, order, limit_at, offset_at);
  auto listed_page = each_row(conn, sql, params, [&](const Row& row) -> SqlResult<void> {
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto n = row.get<int64_t>(1);
    if (!n) return std::unexpected(std::move(n.error()));
    out.ids.push_back(std::move(*id));
    out.total = static_cast<uint64_t>(*n);
    return {};
  });
  if (!listed_page) return std::unexpected(std::move(listed_page.error()));
  if (out.ids.empty()) {
    // A page past the end gives no row to carry the count.
    auto counted = each_row(conn, fmt::format("SELECT count(*) FROM ({})", from),
                            std::span<const Param>(params).first(listing_params), [&](const Row& row) -> SqlResult<void> {
                              auto n = row.get<int64_t>(0);
                              if (!n) return std::unexpected(std::move(n.error()));
                              out.total = static_cast<uint64_t>(*n);
                              return {};
                            });
    if (!counted) return std::unexpected(std::move(counted.error()));
  }
  return out;
}

}  // namespace

bool pages_in_sql(const ReadRows& frame, const std::vector<std::string>& collection_ids) {
  return std::none_of(collection_ids.begin(), collection_ids.end(),
                      [&](const std::string& id) { return frame.formula_collections.contains(id); });
}

bool orders_in_sql(const ReadRows& frame, const std::vector<std::string>& collection_ids, const Filter* filter,
                   const std::vector<Sort>& sort) {
  if (filter == nullptr && sort.empty()) return false;
  if (filter != nullptr && (!sql_filter_op(filter->op) || !filter->rules.empty() ||
                            sql_number(frame, collection_ids, filter->field) == nullptr))
    return false;
  return std::all_of(sort.begin(), sort.end(), [&](const Sort& s) {
    return !entry_date_column(s.field).empty() || sql_number(frame, collection_ids, s.field) != nullptr;
  });
}

Result<EntriesAnswer> page_entries_in_sql(Connection& conn, ReadRows& frame, const Actor& caller,
                                          const EntriesPage& page, const pure::TimeContext& clock) {
  // The collections whose entries are listed: loaded, once each, and out of the Trash unless
  // the Trash is asked for.
  std::vector<std::string> listed;
  for (const std::string& id : page.collection_ids) {
    const CollectionRow* c = frame.collection(id);
    if (c == nullptr || (c->deleted_at && !page.include_trashed)) continue;
    if (std::find(listed.begin(), listed.end(), id) == listed.end()) listed.push_back(id);
  }
  const std::optional<Actor> reader = reader_for(caller);
  const bool ordered = page.filter != nullptr || (page.sort != nullptr && !page.sort->empty());
  std::optional<EntryTally> tally;
  if (ordered && !reader) {
    // Every entry is readable and the filtered listing counts itself: nothing to tally.
    tally.emplace();
  } else if (page.account_tally != nullptr && !page.include_trashed) {
    tally = scope_tally(*page.account_tally, listed);
  } else {
    std::string what = fmt::format("{}|{}|", page.include_trashed, reader.has_value());
    for (const std::string& id : listed) {
      what += id;
      what += '\n';
    }
    std::shared_ptr<const PageTallies> kept;
    if (page.kept != nullptr && page.stamp != nullptr) {
      kept = std::static_pointer_cast<const PageTallies>(page.kept->find(kPageTallyKind, *page.stamp));
      if (kept) {
        for (const auto& [counted_what, counted] : kept->tallies) {
          if (counted_what == what) tally = counted;
        }
      }
    }
    if (!tally) {
      auto counted = tally_entries(conn, TallyRequest{.collection_ids = listed,
                                                      .include_trashed = page.include_trashed,
                                                      .own_choice = reader.has_value()});
      if (!counted) return std::unexpected(std::move(counted.error()));
      tally = std::move(*counted);
      if (page.kept != nullptr && page.stamp != nullptr) {
        auto made = std::make_shared<PageTallies>();
        if (kept && kept->tallies.size() < kMaxPageTallies) made->tallies = kept->tallies;
        made->tallies.emplace_back(std::move(what), *tally);
        page.kept->put(std::string(kPageTallyKind), *page.stamp, std::move(made));
      }
    }
  }

  EntriesAnswer out;
  uint64_t total = 0;
  // Entries that follow their collection are readable exactly when the collection is.
  std::vector<std::string> readable;
  for (const std::string& id : listed) {
    auto n = tally->following.find(id);
    const uint32_t count = n == tally->following.end() ? 0 : n->second;
    if (!reader || may_read_collection(*reader, *frame.collection(id))) {
      readable.push_back(id);
      total += count;
    } else {
      out.held_back += count;
    }
  }
  std::vector<Placed> own;
  for (EntryRow& e : tally->own_choice) {
    if (may_read_entry(*reader, e, *frame.collection(e.collection_id))) {
      // Kept rows may come from an earlier read: only their place is taken from them.
      own.push_back(Placed{std::move(e), false});
    } else {
      ++out.held_back;
    }
  }
  total += own.size();

  std::vector<std::string> ids;
  std::vector<EntryRow> read;
  if (ordered) {
    std::vector<std::string> own_ids;
    own_ids.reserve(own.size());
    for (const Placed& p : own) own_ids.push_back(p.row.id);
    auto cut = ordered_entries(conn, page, listed, readable, own_ids, !reader);
    if (!cut) return std::unexpected(std::move(cut.error()));
    total = cut->total;
    ids = std::move(cut->ids);
  } else if (page.offset < total) {
    const uint64_t wanted = std::min<uint64_t>(page.limit, total - page.offset);
    std::vector<Placed> placed;
    if (own.empty()) {
      // Whole rows only while the entries skipped before the page are few: SQLite makes each
      // skipped entry's row before it drops it, which costs more than reading a page by id.
      const bool rows = page.offset <= page.limit;
      auto listed_page = listed_entries(conn, readable, !reader, page.include_trashed, page.offset, wanted, rows);
      if (!listed_page) return std::unexpected(std::move(listed_page.error()));
      placed = std::move(*listed_page);
    } else {
      // The entries with a choice of their own that the reader may see join the listing in
      // memory: the statement gives as many of the others as the page could need.
      auto others = listed_entries(conn, readable, false, page.include_trashed, 0, page.offset + wanted, false);
      if (!others) return std::unexpected(std::move(others.error()));
      std::sort(own.begin(), own.end(), placed_before);
      std::vector<Placed> merged;
      merged.reserve(others->size() + own.size());
      std::merge(std::make_move_iterator(others->begin()), std::make_move_iterator(others->end()),
                 std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()), std::back_inserter(merged),
                 placed_before);
      for (uint64_t i = page.offset; i < merged.size() && placed.size() < wanted; ++i) placed.push_back(std::move(merged[i]));
    }
    ids.reserve(placed.size());
    for (Placed& p : placed) {
      ids.push_back(p.row.id);
      if (p.read_here) read.push_back(std::move(p.row));
    }
  }

  out.total = static_cast<uint32_t>(total);

  if (!ids.empty()) {
    // A page's entries show a document only through a property of their collection that holds
    // one: without such a property, no document is read.
    const bool documents = std::any_of(frame.property_map.begin(), frame.property_map.end(), [&](const auto& p) {
      return holds_document(p.second.stored.kind) &&
             std::find(listed.begin(), listed.end(), p.second.stored.collection_id) != listed.end();
    });
    if (auto r =
            load_selected_entries(conn, frame, RowSelection::around_entries(ids, std::move(read)), documents, caller);
        !r)
      return std::unexpected(std::move(r.error()));
    EntryReadout readout(frame, page.detail, clock, caller);
    out.entries.reserve(ids.size());
    for (const std::string& id : ids) {
      if (const LoadedEntry* e = frame.loaded_entry(id)) out.entries.push_back(readout.read(*e));
    }
  }
  const uint64_t next = page.offset + out.entries.size();
  if (next < total) out.next_cursor = std::to_string(next);
  return out;
}

}  // namespace tw::core
