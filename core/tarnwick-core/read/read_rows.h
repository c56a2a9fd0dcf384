// The rows one read works on in memory: collections, properties, tags and attachments whole,
// and a selection of entries with their values, members and documents, plus what formulas on
// those entries may read (their relation targets, parents and children).
//
// ReadRows is also the formulas' RowSource: every lookup answers under the privacy rules of the
// reader the rows were loaded or handed out for. Rows are loaded as the person sees them; only
// properties closed to AI are redacted at load time, for a caller acting for AI.
//
// Entries keep their values by position (pure::ValueLayout, one per collection), so a filter,
// sort or footer over many entries finds each value without a search by id.
//
// All statements name their tables without a schema, so on the reader connection they read the
// joined views of both files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/core-pure/entry_columns.h"
#include "core/core-pure/read_records.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using IdMap = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;
using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;

// One loaded entry: the formulas' view of it (row, values, members, documents) and its whole
// stored row, which the privacy gate and the read-outs read.
struct LoadedEntry : pure::ReadEntry {
  EntryRow stored;
};

// One loaded property: the formulas' view of it and its whole stored row.
struct LoadedProperty : pure::ReadProperty {
  PropertyRow stored;
};

struct AttachmentName {
  std::string name;
  std::string path;
};

// While a query about a global collection uses the rows: each field of the global collection
// with the ids of the properties it stands for, one per member collection, in order.
struct ScopeField {
  std::string id;
  std::vector<std::string> property_ids;
};
struct GlobalScope {
  std::vector<ScopeField> fields;
};

// What to load.
struct RowSelection {
  enum class Kind : uint8_t { All, Collections, Entries, AroundEntries };
  Kind kind = Kind::All;
  std::vector<std::string> ids;  // collection ids or entry ids
  // Around entries: the rows of some of `ids` that the caller read in this same read transaction,
  // taken as they are rather than read again.
  std::vector<EntryRow> rows;

  static RowSelection all() { return {}; }
  static RowSelection collections(std::vector<std::string> ids) { return {Kind::Collections, std::move(ids), {}}; }
  // Every entry row, the given entries (with their sub-entries and what formulas follow) in full.
  static RowSelection entries(std::vector<std::string> ids) { return {Kind::Entries, std::move(ids), {}}; }
  // What the read-out of the given entries needs, and no more: the entries, their sub-entries and
  // what formulas follow in full, and the rows of their parents and related entries, as a copy
  // of a collection holds them for its own entries. `read` holds rows of some of them already
  // read in the same read transaction (a page cut in SQL reads its entries' rows as it lists them).
  static RowSelection around_entries(std::vector<std::string> ids, std::vector<EntryRow> read = {}) {
    return {Kind::AroundEntries, std::move(ids), std::move(read)};
  }
};

class ReadRows final : public pure::RowSource {
 public:
  ReadRows() = default;
  ReadRows(const ReadRows&) = delete;
  ReadRows& operator=(const ReadRows&) = delete;
  ReadRows(ReadRows&&) = default;
  ReadRows& operator=(ReadRows&&) = default;

  std::optional<GlobalScope> global_scope;
  // Present when the rows are read for a caller the privacy rules restrict.
  std::optional<Actor> reader;
  // Set when the reader acts for an AI (its kind, or an automation the person did not make).
  bool ai = false;

  IdMap<CollectionRow> collections;  // every row, the Trash included
  IdMap<LoadedProperty> property_map;  // every row, the Trash included
  IdMap<std::vector<std::string>> property_lists;  // collection id → ids not in the Trash, in order
  IdMap<TagRow> tags;
  IdMap<AttachmentName> attachments;
  IdMap<LoadedEntry> entries;
  IdMap<std::vector<std::string>> children_index;  // parent id → loaded children not in the Trash, in entry order
  std::optional<IdSet> loaded_ids;           // absent: every entry is loaded in full
  std::set<std::string> formula_collections;
  // One value layout per collection that owns properties; entries of the collection use it.
  IdMap<std::unique_ptr<pure::ValueLayout>> layouts;

  bool is_loaded_in_full(std::string_view entry_id) const {
    return !loaded_ids || loaded_ids->contains(entry_id);
  }
  const LoadedEntry* loaded_entry(std::string_view id) const;
  const CollectionRow* collection(std::string_view id) const;
  // Puts an entry row into the entries (replacing the row when present, keeping its details).
  LoadedEntry& put_entry(EntryRow row);
  // Gives the properties their layouts and positions again, and moves every entry's values into
  // its collection's new layout. Run after the properties changed.
  void rebuild_layouts();

  // Puts the columns (EntryColumns) of the dates and number cells of each collection's entries,
  // in entry order, into use: each collection's are laid out when first asked for, so a copy
  // brought up to date pays only for the collections a view then reads. Anything that changes
  // entries, values or properties afterwards must call drop_columns (put_entry and
  // rebuild_layouts do).
  void allow_columns();
  // allow_columns, and every collection's columns laid out now.
  void build_columns();
  void drop_columns() {
    columns_.clear();
    columns_allowed_ = false;
  }
  // Whether the columns are in use: every loaded entry is then in its collection's columns.
  // An entry taken out of or put into the map directly, past put_entry, also puts them out of use.
  bool has_columns() const { return columns_allowed_ && entries.size() == columns_entry_count_; }

  // Whether the reader (when any) may read the entry, by its own and its collection's choice.
  bool may_read(const LoadedEntry& entry) const;
  bool may_read(const CollectionRow& collection) const;

  // RowSource. entry_columns lays a collection's columns out on first use, so the rows must be
  // read by one thread at a time (a cached copy only under the cache's mutex).
  std::vector<const pure::ReadProperty*> properties(std::string_view collection_id) const override;
  const pure::ReadProperty* property(std::string_view key) const override;
  const pure::ReadProperty* property_in(std::string_view key, std::string_view collection_id) const override;
  std::optional<std::string> tag_name(std::string_view tag_id) const override;
  bool tag_in_trash(std::string_view tag_id) const override;
  const pure::ReadEntry* entry(std::string_view entry_id) const override;
  std::vector<const pure::ReadEntry*> children(std::string_view entry_id) const override;
  std::vector<const pure::ReadEntry*> children_in(std::string_view entry_id, std::string_view collection_id) const;
  std::optional<std::string> collection_name(std::string_view collection_id) const override;
  const pure::EntryColumns* entry_columns(std::string_view collection_id) const override;

 private:
  // Laid out on first use; null for a collection without loaded entries.
  mutable IdMap<std::unique_ptr<pure::EntryColumns>> columns_;
  bool columns_allowed_ = false;
  size_t columns_entry_count_ = 0;  // the entries when the columns were put into use
};

// The caller's privacy reader for rows read on this thread: a copy of the caller when it acts
// for an AI, has not been unlocked, or an automation the person did not make runs here.
std::optional<Actor> reader_for(const Actor& caller);
// Whether rows read for the caller on this thread follow the AI rules.
bool ai_flag_for(const Actor& caller);

// The visibility tests over loaded rows.
bool is_visible_child(const ReadRows& rows, const std::optional<Actor>& reader, const LoadedEntry& entry);
bool is_visible_related(const ReadRows& rows, const std::optional<Actor>& reader, std::string_view entry_id);
bool is_readable_child(const ReadRows& rows, const LoadedEntry& entry);
const CollectionRow* collection_of(const ReadRows& rows, std::string_view collection_id);

// Entry order: order key ascending with no key first, then start date, then id.
bool entry_order_less(const EntryRow& a, const EntryRow& b);

// The formulas' copies of the stored rows.
pure::EntryRow pure_entry_row_of(const EntryRow& row);
pure::ValueData pure_value_of(ValueRow row);

// The ids of a set in byte order, as a list of ids to bind (id_lists.h).
std::vector<std::string_view> sorted_ids(const IdSet& ids);

// The table loaders, each on the given connection; storage errors as the storage layer maps them.
Result<IdMap<CollectionRow>> load_collections(Connection& conn);
struct LoadedProperties {
  IdMap<LoadedProperty> property_map;
  IdMap<std::vector<std::string>> property_lists;
  std::set<std::string> formula_collections;
};
// With `keep` and `changed`: a property of `keep` whose id is not in `changed` is moved out of
// `keep` as it is, its config not decoded again (so `keep` is left part moved-from).
Result<LoadedProperties> load_properties(Connection& conn, IdMap<LoadedProperty>* keep = nullptr,
                                         const IdSet* changed = nullptr);
Result<IdMap<TagRow>> load_tags(Connection& conn);
Result<IdMap<AttachmentName>> load_attachment_names(Connection& conn);
enum class EntryColumn : uint8_t { CollectionId, ParentId, Id };
// The entries whose column holds one of the ids, in no defined order; no ids, no statement.
Result<std::vector<EntryRow>> load_entries_where(Connection& conn, EntryColumn column,
                                                 std::span<const std::string_view> ids);
// The members of the entries, grouped by entry in id order, each entry's by order key then
// member id, without their clocks (hlc left empty); no ids, no statement.
Result<std::vector<ValueMemberRow>> load_members_of(Connection& conn, std::span<const std::string_view> ids);

// Reads the rows of a selection for a caller. Documents are read when asked for, or when
// formulas of a loaded collection may read them.
Result<ReadRows> load_read_rows(Connection& conn, const RowSelection& selection, bool with_documents,
                                const Actor& caller);
// load_read_rows in two steps, for a read that decides what to load only once it has seen the
// tables every selection loads whole: collections, properties, tags and attachments (no entry)...
Result<ReadRows> load_row_frame(Connection& conn);
// ... and then a selection's entries, into rows that load_row_frame made and nothing else filled.
Result<void> load_selected_entries(Connection& conn, ReadRows& rows, const RowSelection& selection,
                                   bool with_documents, const Actor& caller);

// Reads the values, members and documents of the given entries again, replacing what the rows
// hold for each of them that is loaded.
Result<void> refresh_entry_details(Connection& conn, ReadRows& rows, const IdSet& ids);

}  // namespace tw::core
