// Loading read rows: one statement per table, lists of ids bound as "?" lists chunk by chunk.
#include "core/tarnwick-core/read/read_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/id_lists.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_steps.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// Above this many loaded ids, every document row is read and filtered in memory.
constexpr size_t kDocumentFilterLimit = 2000;

// Appends the rows of `sql`, mapped, to `out` (moved in, never copied).
template <class T>
Result<void> append_rows(Connection& conn, std::string_view sql, Params params, SqlResult<T> (*mapper)(const Row&),
                         std::vector<T>& out) {
  return each_row(conn, sql, params, [&](const Row& row) -> SqlResult<void> {
    auto v = mapper(row);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
    return {};
  });
}

template <class T>
Result<std::vector<T>> all_rows(Connection& conn, std::string_view sql, Params params,
                                SqlResult<T> (*mapper)(const Row&)) {
  std::vector<T> out;
  if (auto r = append_rows(conn, sql, params, mapper, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

const std::string& entries_all_sql() {
  static const std::string sql = fmt::format("SELECT {} FROM entry ORDER BY order_key, date_start, id", kEntryColumns);
  return sql;
}
const std::string& members_all_sql() {
  static const std::string sql =
      fmt::format("SELECT {} FROM value_member ORDER BY order_key, member_id", kValueMemberColumnsWithoutHlc);
  return sql;
}


// The statements that read the rows of `table` whose `column` holds the ids of one chunk, made
// again only when the chunk size changes. A chunk of one id (as a short list is walked) is read
// from each file's own table in turn, main first as the joined view gives its rows: a statement
// over one table is far smaller to prepare than one over the view of both files. A longer chunk
// is read through the view with its "?" list.
class ChunkSql {
 public:
  ChunkSql(const Connection& conn, std::string_view columns, std::string_view table, std::string_view column)
      : schemas_(entry_schemas(conn)), columns_(columns), table_(table), column_(column) {}

  const std::vector<std::string>& of(size_t size) {
    if (size == size_) return texts_;
    texts_.clear();
    if (size == 1) {
      for (const std::string_view schema : schemas_) {
        texts_.push_back(fmt::format("SELECT {} FROM {}.{} WHERE {} = ?1", columns_, schema, table_, column_));
      }
    } else {
      texts_.push_back(fmt::format("SELECT {} FROM {} WHERE {} IN ({})", columns_, table_, column_, placeholders(size)));
    }
    size_ = size;
    return texts_;
  }

 private:
  std::vector<std::string_view> schemas_;
  std::string_view columns_;
  std::string_view table_;
  std::string_view column_;
  size_t size_ = 0;
  std::vector<std::string> texts_;
};

// Up to this many rows in a file's table, the keys of all of them are read before a short list
// is looked up one id at a time in that file.
constexpr size_t kFewRows = 64;

// The values of `column` in a file's `table` when it holds at most kFewRows rows with one, read
// in one short statement; none when it holds more. The statement's rows are counted before any
// key is taken out of them: most files hold far more rows in some table than an id walk needs
// (main.sqlite's values), and only a file that holds few has its keys read, by a second run of
// the same compiled statement over rows the first run has just read.
Result<std::optional<IdSet>> few_keys(Connection& conn, std::string_view schema, std::string_view table,
                                      std::string_view column) {
  const std::string sql =
      fmt::format("SELECT {0} FROM {1}.{2} WHERE {0} IS NOT NULL LIMIT {3}", column, schema, table, kFewRows + 1);
  size_t rows = 0;
  auto counted = each_row(conn, sql, {}, [&](const Row&) -> SqlResult<void> {
    ++rows;
    return {};
  });
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (rows > kFewRows) return std::optional<IdSet>();
  IdSet keys;
  if (rows == 0) return std::optional<IdSet>(std::move(keys));
  auto r = each_row(conn, sql, {}, [&](const Row& row) -> SqlResult<void> {
    auto key = row.get<std::string>(0);
    if (!key) return std::unexpected(std::move(key.error()));
    keys.insert(std::move(*key));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<IdSet>(std::move(keys));
}

// Calls `run(text, params)` for each statement that reads the rows of `table` whose `column` holds
// one of the ids, as `for_each_id_group` cuts them. A short list is walked one id at a time, and a
// file's statement runs only for an id its table may hold: most files hold no or few rows of
// some tables (the locked file's, the sub-entries), and a page of fifty entries would otherwise
// run a hundred lookups in them that find nothing. The rows are those, and in the order, of
// running every statement.
template <class F>
Result<void> for_each_id_statement(Connection& conn, std::string_view columns, std::string_view table,
                                   std::string_view column, std::span<const std::string_view> ids, F&& run) {
  ChunkSql sql(conn, columns, table, column);
  std::vector<std::optional<IdSet>> held;  // per file, for a list walked one id at a time
  std::vector<std::string_view> held_ids;
  if (ids.size() > kOneByOneIds) {
    // A long list over files that each hold few rows with a key (the sub-entries of most
    // collections): only the ids that some file holds are looked up, so the rest of the list
    // costs no statement at all.
    IdSet keys;
    for (const std::string_view schema : entry_schemas(conn)) {
      auto few = few_keys(conn, schema, table, column);
      if (!few) return std::unexpected(std::move(few.error()));
      if (!*few) {
        held.clear();
        break;
      }
      keys.insert((*few)->begin(), (*few)->end());
      held.push_back(std::move(*few));
    }
    if (!held.empty()) {
      for (const std::string_view id : ids) {
        if (keys.contains(id)) held_ids.push_back(id);
      }
      ids = held_ids;
    }
  } else if (!ids.empty()) {
    for (const std::string_view schema : entry_schemas(conn)) {
      auto few = few_keys(conn, schema, table, column);
      if (!few) return std::unexpected(std::move(few.error()));
      held.push_back(std::move(*few));
    }
  }
  return for_each_id_group(ids, {}, [&](const IdChunk& chunk) -> Result<void> {
    const std::vector<std::string>& texts = sql.of(chunk.size);
    for (size_t i = 0; i < texts.size(); ++i) {
      if (chunk.size == 1 && i < held.size() && held[i] &&
          !held[i]->contains(std::get<std::string_view>(chunk.params.front().value()))) {
        continue;
      }
      if (auto r = run(texts[i], chunk.params); !r) return r;
    }
    return {};
  });
}

// Runs "SELECT {columns} FROM {table}" over the rows of the given entries (a chunk of their ids
// at a time), or over every row when `ids` is null, handing each row to `on_row`. `in_order`,
// when given, holds the same ids in byte order (sorted_ids), as a caller may have them already.
template <class F>
Result<void> each_row_of_entries(Connection& conn, std::string_view columns, std::string_view table, const IdSet* ids,
                                 F&& on_row, const std::vector<std::string_view>* in_order = nullptr) {
  if (ids == nullptr) return each_row(conn, fmt::format("SELECT {} FROM {}", columns, table), {}, on_row);
  std::vector<std::string_view> sorted;
  if (in_order == nullptr) sorted = sorted_ids(*ids);
  const std::vector<std::string_view>& list = in_order != nullptr ? *in_order : sorted;
  return for_each_id_statement(conn, columns, table, "entry_id", list, [&](std::string_view text, Params params) {
    return each_row(conn, text, params, on_row);
  });
}

// The loaded entries in id order, for attaching the rows of a statement over a sorted id list,
// which come in that order too: the entry of each row is found by stepping forward from the last
// one rather than by a search of the entry map, whose records are large and scattered in memory.
// A row out of that order is found by a binary search, so any order finds the same entries. The
// entries must stay in the map, unchanged in number, while the list is used.
class EntriesInIdOrder {
 public:
  explicit EntriesInIdOrder(IdMap<LoadedEntry>& entries) {
    list_.reserve(entries.size());
    for (auto& [id, entry] : entries) list_.push_back({std::string_view(id), &entry});
    std::sort(list_.begin(), list_.end(), [](const Slot& a, const Slot& b) { return a.id < b.id; });
  }

  // The ids, in byte order.
  std::vector<std::string_view> ids() const {
    std::vector<std::string_view> out;
    out.reserve(list_.size());
    for (const Slot& s : list_) out.push_back(s.id);
    return out;
  }

  // The entry with the id, or null when none is loaded.
  LoadedEntry* find(std::string_view id) {
    using It = std::vector<Slot>::iterator;
    const It end = list_.end();
    It first = list_.begin() + static_cast<std::ptrdiff_t>(std::min(at_, list_.size()));
    if (first != end && id < first->id) first = list_.begin();  // behind the last one found
    // Everything before `first` is below the id; `last` is the end or at or past the id. The
    // step doubles, so a gap of k entries costs about 2 log k comparisons.
    It last = first;
    for (std::ptrdiff_t step = 1; last != end && last->id < id; step *= 2) {
      first = last + 1;
      last = end - first > step ? first + step : end;
    }
    const It it = std::lower_bound(first, last, id, [](const Slot& s, std::string_view key) { return s.id < key; });
    if (it == end) return nullptr;
    at_ = static_cast<size_t>(it - list_.begin());
    return it->id == id ? it->entry : nullptr;
  }

 private:
  struct Slot {
    std::string_view id;  // the map's key
    LoadedEntry* entry;
  };
  std::vector<Slot> list_;
  size_t at_ = 0;
};

// Values of the given entries, or of every entry when `ids` is null (`in_order` as for
// each_row_of_entries). The rows come entry by entry, so the entry is looked up once per run of
// its rows (by `entry_of`, id -> LoadedEntry* or null) and its values are stored together, with
// room made for all of them at once.
template <class Lookup>
Result<void> read_values(Connection& conn, const IdSet* ids, Lookup&& entry_of,
                         const std::vector<std::string_view>* in_order = nullptr) {
  std::string run_id;
  LoadedEntry* run_entry = nullptr;  // null when the run's entry is not loaded or not asked for
  std::vector<std::pair<std::string, pure::ValueData>> pending;
  const auto flush = [&] {
    if (run_entry != nullptr) {
      if (run_entry->layout != nullptr) run_entry->flat_values.reserve(run_entry->flat_values.size() + pending.size());
      for (auto& [property_id, value] : pending) run_entry->set_value(property_id, std::move(value));
    }
    pending.clear();
  };
  auto r = each_row_of_entries(conn, kValueColumnsWithoutHlc, "value", ids, [&](const Row& row) -> SqlResult<void> {
    auto v = map_value_row_without_hlc(row);
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->entry_id != run_id || run_id.empty()) {
      flush();
      run_id = std::move(v->entry_id);
      // The statements read only the given entries' values.
      run_entry = entry_of(std::string_view(run_id));
    }
    if (run_entry == nullptr) return {};
    std::string property_id = std::move(v->property_id);
    pending.emplace_back(std::move(property_id), pure_value_of(std::move(*v)));
    return {};
  }, in_order);
  if (!r) return r;
  flush();
  return {};
}

// The entry of an id by a search of the map, for reads of a few entries among many.
auto entry_in_map(ReadRows& rows) {
  return [&rows](std::string_view id) -> LoadedEntry* {
    auto it = rows.entries.find(id);
    return it != rows.entries.end() ? &it->second : nullptr;
  };
}

Result<void> read_documents(Connection& conn, ReadRows& rows, const IdSet* ids, bool filter_in_sql,
                            bool formula_only) {
  const IdSet* in_sql = ids && filter_in_sql ? ids : nullptr;
  return each_row_of_entries(conn, "entry_id, property_id, markdown", "document", in_sql,
                             [&](const Row& row) -> SqlResult<void> {
    auto entry_id = row.get<std::string>(0);
    if (!entry_id) return std::unexpected(std::move(entry_id.error()));
    if (ids && !ids->contains(*entry_id)) return {};
    auto it = rows.entries.find(*entry_id);
    if (it == rows.entries.end()) return {};
    if (formula_only && !rows.formula_collections.contains(it->second.stored.collection_id)) return {};
    auto property_id = row.get<std::string>(1);
    if (!property_id) return std::unexpected(std::move(property_id.error()));
    auto markdown = row.get<std::string>(2);
    if (!markdown) return std::unexpected(std::move(markdown.error()));
    it->second.documents.insert_or_assign(std::move(*property_id), std::move(*markdown));
    return {};
  });
}

// Members come grouped by entry (load_members_of) or in their own order (every member row):
// either way each lands on its entry's list in the order given.
template <class Lookup>
void add_members(std::vector<ValueMemberRow>& members, const IdSet* ids, Lookup&& entry_of) {
  std::string_view run_id;
  LoadedEntry* run_entry = nullptr;
  for (ValueMemberRow& m : members) {
    if (ids && !ids->contains(m.entry_id)) continue;
    if (run_entry == nullptr || m.entry_id != run_id) {
      run_entry = entry_of(std::string_view(m.entry_id));
      run_id = m.entry_id;
      if (run_entry == nullptr) continue;
    }
    run_entry->members[m.property_id].push_back(std::move(m.member_id));
  }
}

// Each row's collection by entry id, both borrowed from the rows, which must stay as they are
// while it is used.
using EntryCollections = std::unordered_map<std::string_view, const std::string*>;
EntryCollections collections_by_entry(const std::vector<EntryRow>& rows) {
  EntryCollections out;
  out.reserve(rows.size());
  for (const EntryRow& r : rows) out.emplace(r.id, &r.collection_id);
  return out;
}

// The relation members of entries that formulas read: those whose entry is in a formula
// collection.
bool in_formula_collection(const EntryCollections& collection_by_entry, const std::set<std::string>& formula,
                           std::string_view entry_id) {
  auto it = collection_by_entry.find(entry_id);
  return it != collection_by_entry.end() && formula.contains(*it->second);
}

struct CollectionEntries {
  std::vector<EntryRow> rows;
  IdSet loaded;
  std::vector<ValueMemberRow> members;
  // Whether the rows are those of the loaded ids and no others (no parent or related entry, no
  // target, was read beside them).
  bool rows_are_loaded = false;
};

// The entries `seed` picks (the entries of collections, or entries by id; every entry when
// `every` is set), their sub-entries, the members of both and of the related entries formulas
// follow, and the rows of parents and related entries. By id, the rows in `read` (read in this
// same read transaction) are taken as they are and only the other ids are read.
Result<CollectionEntries> load_entries_around(Connection& conn, EntryColumn seed, const std::vector<std::string>& ids,
                                              bool every, const std::set<std::string>& formula,
                                              std::vector<EntryRow> read) {
  CollectionEntries out;
  std::vector<std::string_view> unread;
  if (!every) {
    IdSet have;
    if (seed == EntryColumn::Id) {
      for (const EntryRow& r : read) have.insert(r.id);
      out.rows = std::move(read);
    }
    for (const std::string& id : ids) {
      if (!have.contains(id)) unread.push_back(id);
    }
  }
  auto own = load_entries_where(conn, seed, unread);
  if (!own) return std::unexpected(std::move(own.error()));
  if (out.rows.empty()) {
    out.rows = std::move(*own);
  } else {
    out.rows.insert(out.rows.end(), std::make_move_iterator(own->begin()), std::make_move_iterator(own->end()));
  }
  for (const EntryRow& r : out.rows) out.loaded.insert(r.id);

  // The loaded ids in byte order, sorted again only when sub-entries join them.
  std::vector<std::string_view> loaded_list = sorted_ids(out.loaded);
  auto kids = load_entries_where(conn, EntryColumn::ParentId, loaded_list);
  if (!kids) return std::unexpected(std::move(kids.error()));
  const size_t before_kids = out.loaded.size();
  for (EntryRow& r : *kids) {
    if (out.loaded.insert(r.id).second) out.rows.push_back(std::move(r));
  }
  if (out.loaded.size() != before_kids) loaded_list = sorted_ids(out.loaded);

  auto members = load_members_of(conn, loaded_list);
  if (!members) return std::unexpected(std::move(members.error()));
  out.members = std::move(*members);

  // Until the targets join it, `loaded` holds the ids of exactly the rows read so far.
  std::vector<std::string> targets;
  IdSet seen;
  if (!formula.empty()) {
    const EntryCollections collection_by_entry = collections_by_entry(out.rows);
    for (const ValueMemberRow& m : out.members) {
      if (m.kind != MemberKind::Relation || !in_formula_collection(collection_by_entry, formula, m.entry_id)) continue;
      if (out.loaded.contains(m.member_id) || !seen.insert(m.member_id).second) continue;
      targets.push_back(m.member_id);
    }
  }
  if (!targets.empty()) {
    auto more = load_members_of(conn, id_views(targets));
    if (!more) return std::unexpected(std::move(more.error()));
    for (ValueMemberRow& m : *more) out.members.push_back(std::move(m));
    for (const std::string& t : targets) out.loaded.insert(t);
  }

  // The rows not read yet: ids outside `loaded`, and the targets (in `seen`).
  std::vector<std::string> wanted;
  IdSet wanted_set;
  auto want = [&](const std::string& id) {
    if ((!out.loaded.contains(id) || seen.contains(id)) && wanted_set.insert(id).second) wanted.push_back(id);
  };
  for (const std::string& t : targets) want(t);
  for (const EntryRow& r : out.rows) {
    if (r.parent_id) want(*r.parent_id);
  }
  for (const ValueMemberRow& m : out.members) {
    if (m.kind == MemberKind::Relation) want(m.member_id);
  }
  out.rows_are_loaded = wanted.empty();
  if (!wanted.empty()) {
    auto refs = load_entries_where(conn, EntryColumn::Id, id_views(wanted));
    if (!refs) return std::unexpected(std::move(refs.error()));
    // Each wanted row once, should both files give it.
    for (EntryRow& r : *refs) {
      if (wanted_set.erase(r.id) != 0) out.rows.push_back(std::move(r));
    }
  }
  // Sorted through a list of positions, so that each row is moved once rather than at every step
  // of the sort.
  if (!std::is_sorted(out.rows.begin(), out.rows.end(), entry_order_less)) {
    std::vector<uint32_t> order(out.rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return entry_order_less(out.rows[a], out.rows[b]); });
    std::vector<EntryRow> sorted;
    sorted.reserve(out.rows.size());
    for (const uint32_t i : order) sorted.push_back(std::move(out.rows[i]));
    out.rows = std::move(sorted);
  }
  return out;
}

// Drops what the rows hold of properties closed to AI.
void redact_closed_properties(ReadRows& rows) {
  std::vector<std::string> closed;
  for (const auto& [id, p] : rows.property_map) {
    if (p.stored.config.no_ai) closed.push_back(id);
  }
  if (closed.empty()) return;
  for (auto& [id, e] : rows.entries) {
    bool touched = false;
    for (const std::string& c : closed) touched = touched || e.value(c) != nullptr;
    if (touched) {
      std::vector<std::pair<std::string, pure::ValueData>> kept;
      e.for_each_value([&](std::string_view pid, const pure::ValueData& v) {
        if (std::find(closed.begin(), closed.end(), pid) == closed.end()) kept.emplace_back(std::string(pid), v);
      });
      e.clear_values();
      for (auto& [pid, v] : kept) e.set_value(pid, std::move(v));
    }
    for (const std::string& c : closed) {
      e.members.erase(c);
      e.documents.erase(c);
    }
  }
}

}  // namespace

// ---- ReadRows ----

const LoadedEntry* ReadRows::loaded_entry(std::string_view id) const {
  auto it = entries.find(id);
  return it == entries.end() ? nullptr : &it->second;
}

const CollectionRow* ReadRows::collection(std::string_view id) const {
  auto it = collections.find(id);
  return it == collections.end() ? nullptr : &it->second;
}

LoadedEntry& ReadRows::put_entry(EntryRow row) {
  drop_columns();
  LoadedEntry& e = entries.try_emplace(row.id).first->second;
  e.row = pure_entry_row_of(row);
  auto layout = layouts.find(row.collection_id);
  e.relayout(layout == layouts.end() ? nullptr : layout->second.get());
  e.stored = std::move(row);
  return e;
}

void ReadRows::rebuild_layouts() {
  drop_columns();
  IdMap<std::unique_ptr<pure::ValueLayout>> next;
  // Positions follow the property lists, then the properties in the Trash, so a layout is
  // dense in the order entries are most often read.
  for (const auto& [collection_id, ids] : property_lists) {
    auto& layout = next[collection_id];
    if (!layout) layout = std::make_unique<pure::ValueLayout>();
    for (const std::string& id : ids) layout->add(id);
  }
  for (auto& [id, p] : property_map) {
    auto& layout = next[p.stored.collection_id];
    if (!layout) layout = std::make_unique<pure::ValueLayout>();
    p.layout = layout.get();
    p.position = layout->add(id);
  }
  for (auto& [id, e] : entries) {
    auto it = next.find(e.stored.collection_id);
    e.relayout(it == next.end() ? nullptr : it->second.get());
  }
  layouts = std::move(next);
}

namespace {

// The first eight bytes of a text as a number that orders as the bytes do.
uint64_t text_prefix(std::string_view s) {
  uint64_t x = 0;
  for (size_t i = 0; i < 8; ++i) x = (x << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return x;
}

// An entry with what entry_order_less reads first copied beside it, so that sorting many entries
// seldom has to visit their records.
struct OrderedEntry {
  const LoadedEntry* entry;
  bool has_order_key;
  bool short_order_key;  // eight bytes or fewer: the prefix and the length say all
  uint8_t order_key_size;
  uint64_t order_prefix;
  int64_t date_start;

  explicit OrderedEntry(const LoadedEntry& e)
      : entry(&e),
        has_order_key(e.stored.order_key.has_value()),
        short_order_key(!e.stored.order_key || e.stored.order_key->size() <= 8),
        order_key_size(static_cast<uint8_t>(e.stored.order_key ? std::min<size_t>(e.stored.order_key->size(), 8) : 0)),
        order_prefix(e.stored.order_key ? text_prefix(*e.stored.order_key) : 0),
        date_start(e.stored.date_start) {}

  // entry_order_less.
  bool operator<(const OrderedEntry& o) const {
    if (has_order_key != o.has_order_key) return !has_order_key;
    if (order_prefix != o.order_prefix) return order_prefix < o.order_prefix;
    if (!short_order_key || !o.short_order_key) return entry_order_less(entry->stored, o.entry->stored);
    if (order_key_size != o.order_key_size) return order_key_size < o.order_key_size;
    if (date_start != o.date_start) return date_start < o.date_start;
    return entry->stored.id < o.entry->stored.id;
  }
};

// The columns of one collection's entries, laid out over `rows`.
std::unique_ptr<pure::EntryColumns> lay_out_columns(const ReadRows& rows, std::string_view collection_id,
                                                    std::vector<OrderedEntry>& keyed) {
  // Entry order is the order loading put them in, so it is also close to their order in memory.
  std::sort(keyed.begin(), keyed.end());
  std::vector<const pure::ReadEntry*> list;
  list.reserve(keyed.size());
  for (const OrderedEntry& k : keyed) list.push_back(k.entry);
  std::vector<const pure::ReadProperty*> numbered;
  if (auto ids = rows.property_lists.find(collection_id); ids != rows.property_lists.end()) {
    for (const std::string& id : ids->second) {
      if (auto p = rows.property_map.find(id); p != rows.property_map.end()) numbered.push_back(&p->second);
    }
  }
  return std::make_unique<pure::EntryColumns>(std::move(list), numbered, rows);
}

}  // namespace

void ReadRows::allow_columns() {
  columns_.clear();
  columns_allowed_ = true;
  columns_entry_count_ = entries.size();
}

void ReadRows::build_columns() {
  allow_columns();
  IdMap<std::vector<OrderedEntry>> by_collection;
  std::vector<OrderedEntry>* last = nullptr;
  std::string_view last_id;
  for (const auto& [id, e] : entries) {
    // Entries of one collection mostly come together, so the look-up is seldom repeated.
    if (last == nullptr || last_id != e.stored.collection_id) {
      last = &by_collection[e.stored.collection_id];
      last_id = e.stored.collection_id;
    }
    last->emplace_back(e);
  }
  for (auto& [collection_id, keyed] : by_collection) columns_.emplace(collection_id, lay_out_columns(*this, collection_id, keyed));
}

const pure::EntryColumns* ReadRows::entry_columns(std::string_view collection_id) const {
  if (!has_columns()) return nullptr;
  auto it = columns_.find(collection_id);
  if (it == columns_.end()) {
    std::vector<OrderedEntry> keyed;
    for (const auto& [id, e] : entries) {
      if (e.stored.collection_id == collection_id) keyed.emplace_back(e);
    }
    // A collection without loaded entries keeps a null, so that asking again costs no walk.
    it = columns_.emplace(std::string(collection_id), keyed.empty() ? nullptr : lay_out_columns(*this, collection_id, keyed))
             .first;
  }
  return it->second.get();
}

bool ReadRows::may_read(const CollectionRow& c) const { return !reader || may_read_collection(*reader, c); }

bool ReadRows::may_read(const LoadedEntry& entry) const {
  if (!reader) return true;
  const CollectionRow* c = collection(entry.stored.collection_id);
  return c != nullptr && may_read_entry(*reader, entry.stored, *c);
}

std::vector<const pure::ReadProperty*> ReadRows::properties(std::string_view collection_id) const {
  std::vector<const pure::ReadProperty*> out;
  if (reader) {
    const CollectionRow* c = collection(collection_id);
    if (collections.empty() || c == nullptr || !may_read(*c)) return out;
  }
  auto list = property_lists.find(collection_id);
  if (list == property_lists.end()) return out;
  out.reserve(list->second.size());
  for (const std::string& id : list->second) {
    auto p = property_map.find(id);
    if (p == property_map.end()) continue;
    if (ai && p->second.stored.config.no_ai) continue;
    out.push_back(&p->second);
  }
  return out;
}

const pure::ReadProperty* ReadRows::property(std::string_view key) const {
  if (auto p = property_map.find(key); p != property_map.end()) return &p->second;
  if (global_scope) {
    for (const ScopeField& f : global_scope->fields) {
      if (f.id != key) continue;
      for (const std::string& id : f.property_ids) {
        if (auto p = property_map.find(id); p != property_map.end()) return &p->second;
      }
      return nullptr;
    }
  }
  return nullptr;
}

const pure::ReadProperty* ReadRows::property_in(std::string_view key, std::string_view collection_id) const {
  if (auto p = property_map.find(key); p != property_map.end()) return &p->second;
  if (global_scope) {
    for (const ScopeField& f : global_scope->fields) {
      if (f.id != key) continue;
      for (const std::string& id : f.property_ids) {
        auto p = property_map.find(id);
        if (p != property_map.end() && p->second.stored.collection_id == collection_id) return &p->second;
      }
      return nullptr;
    }
  }
  return nullptr;
}

bool ReadRows::tag_in_trash(std::string_view tag_id) const {
  auto it = tags.find(tag_id);
  return it != tags.end() && it->second.deleted_at.has_value();
}

std::optional<std::string> ReadRows::tag_name(std::string_view tag_id) const {
  auto it = tags.find(tag_id);
  if (it == tags.end() || it->second.deleted_at) return std::nullopt;
  return it->second.name;
}

const pure::ReadEntry* ReadRows::entry(std::string_view entry_id) const {
  const LoadedEntry* e = loaded_entry(entry_id);
  if (e == nullptr) return nullptr;
  if (reader && (collection(e->stored.collection_id) == nullptr || !may_read(*e))) return nullptr;
  return e;
}

std::vector<const pure::ReadEntry*> ReadRows::children(std::string_view entry_id) const {
  std::vector<const pure::ReadEntry*> out;
  auto list = children_index.find(entry_id);
  if (list == children_index.end()) return out;
  for (const std::string& id : list->second) {
    const LoadedEntry* kid = loaded_entry(id);
    if (kid != nullptr && is_readable_child(*this, *kid)) out.push_back(kid);
  }
  return out;
}

std::vector<const pure::ReadEntry*> ReadRows::children_in(std::string_view entry_id,
                                                          std::string_view collection_id) const {
  std::vector<const pure::ReadEntry*> out = children(entry_id);
  std::erase_if(out, [&](const pure::ReadEntry* e) { return e->row.collection_id != collection_id; });
  return out;
}

std::optional<std::string> ReadRows::collection_name(std::string_view collection_id) const {
  const CollectionRow* c = collection(collection_id);
  if (c == nullptr || !may_read(*c)) return std::nullopt;
  return c->name;
}

// ---- visibility tests ----

std::optional<Actor> reader_for(const Actor& caller) {
  if (acts_for_ai(caller) || caller.not_unlocked || in_automation()) return caller;
  return std::nullopt;
}

bool ai_flag_for(const Actor& caller) { return acts_for_ai(caller) || in_automation(); }

bool is_visible_child(const ReadRows& rows, const std::optional<Actor>& reader, const LoadedEntry& entry) {
  if (entry.stored.deleted_at || rows.collections.empty()) return false;
  const CollectionRow* c = rows.collection(entry.stored.collection_id);
  if (c == nullptr || c->deleted_at) return false;
  return !reader || may_read_entry(*reader, entry.stored, *c);
}

bool is_visible_related(const ReadRows& rows, const std::optional<Actor>& reader, std::string_view entry_id) {
  const LoadedEntry* e = rows.loaded_entry(entry_id);
  if (e == nullptr || rows.collections.empty()) return false;
  const CollectionRow* c = rows.collection(e->stored.collection_id);
  if (c == nullptr) return false;
  return !reader || may_read_entry(*reader, e->stored, *c);
}

bool is_readable_child(const ReadRows& rows, const LoadedEntry& entry) {
  if (entry.stored.deleted_at) return false;
  const CollectionRow* c = rows.collection(entry.stored.collection_id);
  if (c == nullptr || c->deleted_at) return false;
  return !rows.reader || may_read_entry(*rows.reader, entry.stored, *c);
}

const CollectionRow* collection_of(const ReadRows& rows, std::string_view collection_id) {
  return rows.collection(collection_id);
}

bool entry_order_less(const EntryRow& a, const EntryRow& b) {
  if (a.order_key != b.order_key) {
    if (!a.order_key) return true;
    if (!b.order_key) return false;
    return *a.order_key < *b.order_key;
  }
  if (a.date_start != b.date_start) return a.date_start < b.date_start;
  return a.id < b.id;
}

pure::EntryRow pure_entry_row_of(const EntryRow& row) {
  pure::EntryRow out;
  out.id = row.id;
  out.collection_id = row.collection_id;
  out.parent_id = row.parent_id;
  out.title = row.title;
  out.icon = row.icon;
  out.date_start = row.date_start;
  out.date_end = row.date_end;
  out.date_tz = row.date_tz;
  out.all_day = row.all_day;
  out.created_at = row.created_at;
  out.updated_at = row.updated_at;
  out.deleted_at = row.deleted_at;
  return out;
}

pure::ValueData pure_value_of(ValueRow row) {
  return pure::ValueData{std::move(row.text),    row.num,     row.date_start,     row.date_end,
                         std::move(row.date_tz), row.all_day, row.boolean,        std::move(row.json)};
}

std::vector<std::string_view> sorted_ids(const IdSet& ids) {
  // In id order: a statement probes its index by the list, and probes in index order touch each
  // page of the index once, where the set's own order would jump across the whole file.
  std::vector<std::string_view> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- table loaders ----

Result<IdMap<CollectionRow>> load_collections(Connection& conn) {
  static const std::string sql = fmt::format("SELECT {} FROM collection", kCollectionColumns);
  IdMap<CollectionRow> out;
  auto r = each_row(conn, sql, {}, [&](const Row& row) -> SqlResult<void> {
    auto c = map_collection_row(row);
    if (!c) return std::unexpected(std::move(c.error()));
    std::string id = c->id;
    out.insert_or_assign(std::move(id), std::move(*c));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

Result<LoadedProperties> load_properties(Connection& conn, IdMap<LoadedProperty>* keep, const IdSet* changed) {
  static const std::string sql = fmt::format("SELECT {} FROM property ORDER BY order_key, id", kPropertyColumns);
  LoadedProperties out;
  auto r = each_row(conn, sql, {}, [&](const Row& row) -> SqlResult<void> {
    LoadedProperty loaded;
    bool kept = false;
    if (keep != nullptr && changed != nullptr) {
      // The id comes first in the columns: a row no change names is taken as it was decoded.
      auto id = row.get<std::string>(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto old = keep->find(*id);
      if (old != keep->end() && !changed->contains(*id)) {
        loaded = std::move(old->second);
        kept = true;
      }
    }
    if (!kept) {
      auto p = map_property_row(row);
      if (!p) return std::unexpected(std::move(p.error()));
      static_cast<pure::ReadProperty&>(loaded) = pure_property_of(*p);
      loaded.stored = std::move(*p);
    }
    const PropertyRow& p = loaded.stored;
    if (!p.deleted_at) {
      out.property_lists[p.collection_id].push_back(p.id);
      if (p.kind == PropertyKind::Formula) out.formula_collections.insert(p.collection_id);
    }
    std::string id = p.id;
    out.property_map.insert_or_assign(std::move(id), std::move(loaded));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

Result<IdMap<TagRow>> load_tags(Connection& conn) {
  static const std::string sql = fmt::format("SELECT {} FROM tag", kTagColumns);
  IdMap<TagRow> out;
  auto r = each_row(conn, sql, {}, [&](const Row& row) -> SqlResult<void> {
    auto t = map_tag_row(row);
    if (!t) return std::unexpected(std::move(t.error()));
    std::string id = t->id;
    out.insert_or_assign(std::move(id), std::move(*t));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

Result<IdMap<AttachmentName>> load_attachment_names(Connection& conn) {
  IdMap<AttachmentName> out;
  const auto add = [&](const Row& row) -> SqlResult<void> {
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto name = row.get<std::string>(1);
    if (!name) return std::unexpected(std::move(name.error()));
    auto path = row.get<std::string>(2);
    if (!path) return std::unexpected(std::move(path.error()));
    out.insert_or_assign(std::move(*id), AttachmentName{std::move(*name), std::move(*path)});
    return {};
  };
  // Each file's table in turn, main first as the joined view gives its rows (so a row of the
  // locked file wins over one of main with the same id, as it did there): the first statement
  // over a view of both files costs several times its two small statements to prepare, and a
  // fresh process pays it on every read.
  for (const std::string_view schema : entry_schemas(conn)) {
    if (auto r = each_row(conn, fmt::format("SELECT id, name, path FROM {}.attachment", schema), {}, add); !r)
      return std::unexpected(std::move(r.error()));
  }
  return out;
}

namespace {

// The rows of `table` whose `column` holds one of the ids, mapped, a chunk of ids at a time.
template <class T>
Result<std::vector<T>> rows_with_ids(Connection& conn, std::string_view columns, std::string_view table,
                                     std::string_view column, std::span<const std::string_view> ids,
                                     SqlResult<T> (*mapper)(const Row&)) {
  std::vector<T> out;
  auto r = for_each_id_statement(conn, columns, table, column, ids, [&](std::string_view text, Params params) {
    return append_rows(conn, text, params, mapper, out);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace

Result<std::vector<EntryRow>> load_entries_where(Connection& conn, EntryColumn column,
                                                 std::span<const std::string_view> ids) {
  const std::string_view name =
      column == EntryColumn::CollectionId ? "collection_id" : column == EntryColumn::ParentId ? "parent_id" : "id";
  return rows_with_ids<EntryRow>(conn, kEntryColumns, "entry", name, ids, map_entry_row);
}

Result<std::vector<ValueMemberRow>> load_members_of(Connection& conn, std::span<const std::string_view> ids) {
  // No ORDER BY: over the joined views it would keep SQLite from taking the list into each file's
  // statement, and every member row of both files would be read and sorted.
  auto out = rows_with_ids<ValueMemberRow>(conn, kValueMemberColumnsWithoutHlc, "value_member", "entry_id", ids,
                                           map_value_member_row_without_hlc);
  if (!out) return out;
  // Sorted through a list of positions, so that each row is moved once rather than at every
  // step of the sort.
  std::vector<uint32_t> order(out->size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::vector<ValueMemberRow>& read = *out;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (read[a].entry_id != read[b].entry_id) return read[a].entry_id < read[b].entry_id;
    if (read[a].order_key != read[b].order_key) return read[a].order_key < read[b].order_key;
    return read[a].member_id < read[b].member_id;
  });
  std::vector<ValueMemberRow> sorted;
  sorted.reserve(out->size());
  for (const uint32_t i : order) sorted.push_back(std::move((*out)[i]));
  return sorted;
}

Result<ReadRows> load_row_frame(Connection& conn) {
  ReadRows rows;
  auto collections = load_collections(conn);
  if (!collections) return std::unexpected(std::move(collections.error()));
  rows.collections = std::move(*collections);
  auto properties = load_properties(conn);
  if (!properties) return std::unexpected(std::move(properties.error()));
  rows.property_map = std::move(properties->property_map);
  rows.property_lists = std::move(properties->property_lists);
  rows.formula_collections = std::move(properties->formula_collections);
  auto tags = load_tags(conn);
  if (!tags) return std::unexpected(std::move(tags.error()));
  rows.tags = std::move(*tags);
  auto attachments = load_attachment_names(conn);
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  rows.attachments = std::move(*attachments);
  rows.rebuild_layouts();
  return rows;
}

Result<ReadRows> load_read_rows(Connection& conn, const RowSelection& selection, bool with_documents,
                                const Actor& caller) {
  auto rows = load_row_frame(conn);
  if (!rows) return rows;
  if (auto r = load_selected_entries(conn, *rows, selection, with_documents, caller); !r)
    return std::unexpected(std::move(r.error()));
  return rows;
}

Result<void> load_selected_entries(Connection& conn, ReadRows& rows, const RowSelection& selection,
                                   bool with_documents, const Actor& caller) {
  std::vector<EntryRow> entry_rows;
  std::vector<ValueMemberRow> members;
  bool members_of_loaded = false;  // the members were read for the loaded ids alone
  bool entries_are_loaded = false;  // every loaded entry, and only those, has its row
  switch (selection.kind) {
    case RowSelection::Kind::All:
    case RowSelection::Kind::Entries: {
      auto all = all_rows<EntryRow>(conn, entries_all_sql(), {}, map_entry_row);
      if (!all) return std::unexpected(std::move(all.error()));
      entry_rows = std::move(*all);
      auto m = all_rows<ValueMemberRow>(conn, members_all_sql(), {}, map_value_member_row_without_hlc);
      if (!m) return std::unexpected(std::move(m.error()));
      members = std::move(*m);
      if (selection.kind == RowSelection::Kind::All) break;
      const IdSet given(selection.ids.begin(), selection.ids.end());
      IdSet loaded = given;
      for (const EntryRow& r : entry_rows) {
        if (!r.deleted_at && r.parent_id && given.contains(*r.parent_id)) loaded.insert(r.id);
      }
      std::vector<std::string> targets;
      if (!rows.formula_collections.empty()) {
        const EntryCollections collection_by_entry = collections_by_entry(entry_rows);
        for (const ValueMemberRow& m : members) {
          if (m.kind == MemberKind::Relation && loaded.contains(m.entry_id) &&
              in_formula_collection(collection_by_entry, rows.formula_collections, m.entry_id))
            targets.push_back(m.member_id);
        }
      }
      for (std::string& t : targets) loaded.insert(std::move(t));
      rows.loaded_ids = std::move(loaded);
      break;
    }
    case RowSelection::Kind::Collections:
    case RowSelection::Kind::AroundEntries: {
      const bool by_collection = selection.kind == RowSelection::Kind::Collections;
      auto loaded = load_entries_around(conn, by_collection ? EntryColumn::CollectionId : EntryColumn::Id,
                                        selection.ids, by_collection && selection.ids.empty(),
                                        rows.formula_collections, selection.rows);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      entry_rows = std::move(loaded->rows);
      members = std::move(loaded->members);
      members_of_loaded = true;
      entries_are_loaded = loaded->rows_are_loaded;
      rows.loaded_ids = std::move(loaded->loaded);
      break;
    }
  }

  rows.entries.reserve(entry_rows.size());
  for (EntryRow& r : entry_rows) {
    if (r.parent_id && !r.deleted_at) rows.children_index[*r.parent_id].push_back(r.id);
    rows.put_entry(std::move(r));
  }

  const IdSet* ids = rows.loaded_ids ? &*rows.loaded_ids : nullptr;
  {
    EntriesInIdOrder in_id_order(rows.entries);
    const auto entry_of = [&](std::string_view id) { return in_id_order.find(id); };
    // The loaded ids in byte order are then those of the list, already sorted.
    std::vector<std::string_view> loaded_in_order;
    if (ids && entries_are_loaded) loaded_in_order = in_id_order.ids();
    if (auto v = read_values(conn, ids, entry_of, ids && entries_are_loaded ? &loaded_in_order : nullptr); !v)
      return std::unexpected(std::move(v.error()));
    add_members(members, members_of_loaded ? nullptr : ids, entry_of);
  }

  bool documents = with_documents;
  if (!documents && !rows.formula_collections.empty()) {
    if (!ids) {
      documents = true;
    } else {
      for (const std::string& id : *ids) {
        const LoadedEntry* e = rows.loaded_entry(id);
        if (e && rows.formula_collections.contains(e->stored.collection_id)) {
          documents = true;
          break;
        }
      }
    }
  }
  if (documents) {
    const bool filter_in_sql = ids && ids->size() <= kDocumentFilterLimit;
    if (auto d = read_documents(conn, rows, ids, filter_in_sql, !with_documents); !d)
      return std::unexpected(std::move(d.error()));
  }

  rows.reader = reader_for(caller);
  rows.ai = ai_flag_for(caller);
  if (rows.ai) redact_closed_properties(rows);
  rows.allow_columns();
  return {};
}

Result<void> refresh_entry_details(Connection& conn, ReadRows& rows, const IdSet& ids) {
  if (ids.empty()) return {};
  rows.drop_columns();
  for (const std::string& id : ids) {
    auto it = rows.entries.find(id);
    if (it == rows.entries.end()) continue;
    it->second.clear_values();
    it->second.members.clear();
    it->second.documents.clear();
  }
  if (auto v = read_values(conn, &ids, entry_in_map(rows)); !v) return v;
  auto members = load_members_of(conn, sorted_ids(ids));
  if (!members) return std::unexpected(std::move(members.error()));
  add_members(*members, &ids, entry_in_map(rows));
  return read_documents(conn, rows, &ids, true, false);
}

}  // namespace tw::core
