// The state of one conversion of an older (v1) database into commands of the current model.
// One ConversionState lives for one run, in two parts: the inputs (the v1 copy, the options and
// the lookups the first passes build), which the converters only read, and the outputs, to which
// they append commands, record what became of each v1 row and leave what later converters read
// (the property conversion records each property's kind, the agents conversion fills
// agent_index, which the chats conversion reads). Nothing here touches a database: the caller
// applies the lists, concatenated in slot order, as one batch.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::importer {

// The v1 database as its reader loaded it (rows by table, in ascending id, and the key/value
// pairs) and the binding-key resolver built from the conversion's passes; both are defined with
// the v1 sources.
struct V1Row;
struct V1Copy;
struct KeyRewriter;

// What became of one v1 row. The first fate recorded for a row stands.
struct RowFate {
  enum class Kind : uint8_t { Imported, Converted, Dropped };
  Kind kind = Kind::Imported;
  std::string text;  // the note of a converted row, the reason of a dropped one; empty otherwise

  static RowFate imported() { return {Kind::Imported, {}}; }
  static RowFate converted(std::string note) { return {Kind::Converted, std::move(note)}; }
  static RowFate dropped(std::string reason) { return {Kind::Dropped, std::move(reason)}; }
  bool operator==(const RowFate&) const = default;
};

// The (v1 table name, v1 row id) pair a fate is recorded under; both compare as exact texts.
struct TableRowKey {
  std::string table;
  std::string id;
  bool operator==(const TableRowKey&) const = default;
};
struct TableRowKeyHash {
  size_t operator()(const TableRowKey& key) const noexcept;
};

// The input of the accounting report: row fates and the named note counters (kept in ascending
// byte order of the names, as the report lists them).
struct AccountingTally {
  std::unordered_map<TableRowKey, RowFate, TableRowKeyHash> row_fates;
  std::map<std::string, uint64_t, std::less<>> notes;
};

// The fate recorded for a row, or null.
const RowFate* find_row_fate(const AccountingTally& tally, std::string_view table, std::string_view id);

// One v1 property binding ("property_settings" row) joined with its catalogue ("properties")
// row, as the walk hands it to the property conversion.
struct V1PropertySetting {
  std::string id;             // the "property_settings" row id, also the id of the property made
  std::string collection_id;  // the collection the binding belongs to
  std::string kind;           // the v1 kind text
  std::string name;           // the display name
  json::Value document;       // the "property_settings" row document
  std::optional<json::Value> catalogue_document;  // the "properties" row document, when any
  int64_t position = 0;
  std::optional<int64_t> deleted_at;  // UTC ms; set when the binding was deleted in v1
};

// One file to place under the data folder's "Attachments/": the attachment's id and path
// there, the SHA-256 (64 lower-case hex digits) and size the record announces, and whether the
// v1 copy holds its bytes.
struct AttachmentFile {
  std::string id;
  std::string path;
  std::string sha256;
  uint64_t size = 0;
  bool has_bytes = false;
  bool operator==(const AttachmentFile&) const = default;
};

// A v1 field whose value the conversion replaced on purpose, so the verification does not
// look for the old value: (v1 table, v1 row id, field name).
using ReplacedField = std::tuple<std::string, std::string, std::string>;

// Given by the caller of the conversion.
struct ConvertOptions {
  // When set, replaces every v1 deletion time (the fixed Trash time). `twk import-v1` sets none.
  std::optional<int64_t> deletion_time;
  // The import's time zone when the v1 data names none.
  std::optional<std::string> default_time_zone;
};

// The command lists, concatenated in this order into the one batch: tags before collections,
// collections before properties, properties before entries, entries before their values, chats
// before their messages, settings last. Within a list, commands keep the order of appending.
enum class Slot : uint8_t {
  Tags = 0,               // createTag and the tags' setRowTimes
  Collections,            // createCollection
  Properties,             // createProperty of every kind before scaler
  LateProperties,         // createProperty of scaler, formula and children
  CollectionUpdates,      // updateCollection with converted views and layouts
  GlobalCollections,      // createGlobalCollection and its setRowTimes
  Attachments,            // addAttachment and its setRowTimes
  Entries,                // createEntry, wrapped from `entries` at the end of the walk
  Values,                 // setValue, editDocument, addMember
  Chats,                  // createChat
  Messages,               // appendMessage and the messages' setRowTimes
  Settings,               // setSetting
};
inline constexpr size_t kSlotCount = 12;

// A command is large (the biggest payload sets its size), so the lists grow in blocks and never
// move the commands already made.
using CommandList = std::deque<core::Command>;

// What the steps of a conversion read: the v1 copy, the caller's options and the lookups the
// walk's first passes build before any row is converted. A step that converts rows takes it
// `const`; only the first passes fill it.
struct ConversionInputs {
  // Borrowed; must outlive the state. Null reads as a database without tables.
  const V1Copy* v1 = nullptr;
  ConvertOptions options;
  // The person's v1 time zone (the first "user_metadata" row's "timezone"), else the options'
  // default, else none.
  std::optional<std::string> import_time_zone;

  // v1 attachment id -> its row document (attachments keep their v1 ids).
  std::map<std::string, json::Value, std::less<>> known_attachments;
  // (match text, attachment id), one per attachment row with a non-empty "storage_path".
  std::vector<std::pair<std::string, std::string>> url_pairs;

  // v1 collection id -> its property-setting ids, in setting order.
  std::map<std::string, std::vector<std::string>, std::less<>> settings_by_collection;
  std::unordered_map<std::string, V1PropertySetting> settings_by_id;
  // v1 id (or made id) of the collection that becomes Notes.
  std::string notes_collection_id;

  // Survey of the v1 entry values, filled before the property conversion.
  std::unordered_set<std::string> start_end_settings;                          // Start/End pair settings
  std::unordered_map<std::string, std::vector<std::string>> tag_options_by_setting;  // setting -> tag ids
  std::unordered_map<std::string, std::string> link_property_ids;             // setting -> link property
  std::unordered_map<std::string, std::string> text_property_ids;             // setting -> text property
  std::unordered_set<std::string> multi_file_image_settings;
  std::unordered_set<std::string> several_link_relation_settings;
  std::unordered_map<std::string, std::string> entry_collections;             // v1 entry -> v1 collection
  // v1 catalogue property id -> the properties it became.
  std::map<std::string, std::vector<std::string>, std::less<>> catalogue_bindings;

  // Documents are borrowed from `v1`.
  // v1 collection id -> its row document; a later row of the same id replaces the earlier.
  std::map<std::string, const json::Value*, std::less<>> collection_docs;
  // Whether notes_collection_id names a v1 collection (else the import makes Notes itself).
  bool notes_from_v1 = false;
  // Ids of every v1 tag row.
  std::set<std::string, std::less<>> tag_ids;
  // v1 entry id -> its row document; an entry is a v1 entry exactly when it is a key here.
  std::unordered_map<std::string, const json::Value*> entry_docs;
  // (v1 entry id, property id) -> how many files its values and primary rows name.
  std::map<std::pair<std::string, std::string>, uint64_t> file_value_counts;
  // Tag property id -> the tag ids its values name, in row order, duplicates kept.
  std::map<std::string, std::vector<std::string>, std::less<>> tag_values;
  // (v1 entry id, property id) pairs with two or more live relation rows.
  std::set<std::pair<std::string, std::string>> multi_relation_pairs;
};

// What the steps of a conversion write: the command lists and entry records, the tally of row
// fates and notes, and the records a step leaves for the steps after it (which kinds were made,
// which tags and file members were appended, ...). They grow and are never emptied until the run
// ends.
struct ConversionOutputs {
  std::array<CommandList, kSlotCount> command_slots;
  // The entry records to create, in order (wrapped as createEntry at the end of the walk).
  std::vector<core::CreateEntry> entries;
  AccountingTally tally;

  // Ids of tags for which a createTag was appended.
  std::unordered_set<std::string> made_tag_ids;
  // (entry id, property id, attachment id) of the file members already appended, joined by
  // file_member_key.
  std::unordered_set<std::string> file_members;
  // Entry id -> every Markdown text given to set_document, each followed by a line feed.
  std::map<std::string, std::string, std::less<>> document_texts;
  // Kind of every property the conversion created.
  std::unordered_map<std::string, core::PropertyKind> property_kinds;
  // v1 ids of the collections the conversion converted.
  std::unordered_set<std::string> converted_collections;
  // v1 collection id -> the property made for its primary files.
  std::map<std::string, std::string, std::less<>> photo_properties;
  // Normalised agent key -> entry id of the agent in Agents.
  std::map<std::string, std::string, std::less<>> agent_index;
  // Settings whose v1 values hold an end date, surveyed once when the first date property's
  // config is built.
  std::optional<std::unordered_set<std::string>> settings_with_end_dates;
  // Document texts kept beside the converted documents ("Import/documentTextCopies" rows).
  std::vector<json::Value> kept_document_copies;
  // The files the attachment records announce, in record order.
  std::vector<AttachmentFile> attachment_files;
  std::set<ReplacedField> replaced_fields;

  // A fault of the program's own constants met on the way (a built-in configuration that does not
  // read); the import stops with it rather than make what the constant describes without it.
  std::optional<std::string> internal_fault;

  CommandList& slot(Slot s) { return command_slots[static_cast<size_t>(s)]; }
  const CommandList& slot(Slot s) const { return command_slots[static_cast<size_t>(s)]; }
};

// One conversion run: its inputs, its outputs and the binding-key resolver. A step's signature
// names the parts it may touch (`const ConversionInputs&`, `ConversionOutputs&`, the resolver);
// a step that takes the whole state mutably is a first pass (it fills the inputs) or needs the
// resolver beside both.
struct ConversionState : ConversionInputs, ConversionOutputs {
  ConversionState();
  ~ConversionState();
  ConversionState(const ConversionState&) = delete;
  ConversionState& operator=(const ConversionState&) = delete;
  ConversionState(ConversionState&&) noexcept;
  ConversionState& operator=(ConversionState&&) noexcept;

  // The binding-key resolver the converters consult; its logs (unresolved tally, rewrites,
  // rewritten keys) are appended through it. Never null after construction.
  std::unique_ptr<KeyRewriter> keys;
};

// What a converting step may touch, for the steps that need the binding-key resolver: the inputs
// to read, the outputs to write and the resolver, whose lookups it reads and whose logs it
// appends to. Three references, passed by value; made from the whole state where a step starts.
struct ConversionStep {
  ConversionStep(ConversionState& state);  // implicit: where a step starts, the walk hands it the whole state
  ConversionStep(const ConversionInputs& in, ConversionOutputs& out, KeyRewriter& keys);
  const ConversionInputs& in;
  ConversionOutputs& out;
  KeyRewriter& keys;
};

// The rows of a v1 table, in the reader's order (ascending id); empty when the table is absent
// or the state has no v1 data.
const std::vector<V1Row>& v1_table(const ConversionInputs& in, std::string_view name);

// Makes room in the tally for a fate per v1 row (nearly every row gets one), sparing the
// rehashing as they are recorded.
void reserve_row_fates(ConversionOutputs& out, const ConversionInputs& in);
// Records the fate of one v1 row; a row that already has a fate keeps it.
void record_row_fate(ConversionOutputs& out, std::string_view table, std::string_view row_id, RowFate fate);
// Adds 1 to the note counter `name`, creating it at 0 first.
void count_note(ConversionOutputs& out, std::string_view name);
// Adds n to the note counter `name`; n = 0 creates nothing.
void add_to_note(ConversionOutputs& out, std::string_view name, uint64_t n);

// An entry record with that id and collection and every other field unset.
core::CreateEntry new_entry_record(std::string entry_id, std::string collection_id);

// The key under which a file member is kept in `file_members`.
std::string file_member_key(std::string_view entry_id, std::string_view property_id, std::string_view member_id);

// All command lists concatenated in slot order, with `entries` as createEntry commands in the
// Entries slot. Leaves the lists empty.
std::vector<core::Command> take_commands(ConversionOutputs& out);

}  // namespace tw::importer
