// The plain entries listing, paged in SQL.
#include "core/tarnwick-core/query/entries_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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

}  // namespace

bool pages_in_sql(const ReadRows& frame, const std::vector<std::string>& collection_ids) {
  return std::none_of(collection_ids.begin(), collection_ids.end(),
                      [&](const std::string& id) { return frame.formula_collections.contains(id); });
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
  std::optional<EntryTally> tally;
  if (page.account_tally != nullptr && !page.include_trashed) {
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
  out.total = static_cast<uint32_t>(total);

  std::vector<std::string> ids;
  std::vector<EntryRow> read;
  if (page.offset < total) {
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
