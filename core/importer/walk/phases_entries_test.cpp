// The walk's folder and entry phases on small v1 databases.
#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/v1_time.h"
#include "core/importer/walk/convert_walk.h"
#include "core/importer/walk/phases.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::entry_of;
using test_support::note_count;
using test_support::v1_of;

// The result is dereferenced unchecked, so use it only with texts that parse_v1_time_ms can read.
int64_t entry_ms(std::string_view text) { return *parse_v1_time_ms(text); }

// Sets the source before the prepasses, which read it to fill the lookups the folder and entry
// phases use. The state keeps a pointer, so `v1` must outlive it.
void prepare_entry_walk(ConversionState& state, const V1Copy& v1) {
  state.v1 = &v1;
  run_prepasses(state);
}

// Covers a folder below the root, one below another folder and one whose parent does not exist,
// next to two hidden roots.
TEST(WalkFolders, FoldersBecomeNotesAndTheRootBecomesNothing) {
  V1Copy v1 = v1_of({{"user_metadata", {{"u", R"({"timezone":"Europe/Oslo"})"}}},
                     {"folders",
                      {{"r1", R"({"is_root":true})"},
                       {"r2", R"({"is_root":true})"},
                       {"f1", R"({"is_root":false,"parent_folder_id":"r1","name":"Work","emoji":"💼",
                                  "created_at":"2024-02-01T08:00:00Z","order_key":"a0"})"},
                       {"f2", R"({"parent_folder_id":"f1","is_root":"true"})"},
                       {"f3", R"({"parent_folder_id":"nowhere","deleted_at":"2024-03-01"})"}}}});
  ConversionState state;
  prepare_entry_walk(state, v1);
  convert_folders(state, state);
  // Five folders give three notes: both rows with a true "is_root" are left out. "f2" stays in
  // because its "is_root" is the text "true", not a boolean.
  ASSERT_EQ(state.entries.size(), 3u);
  const core::CreateEntry& f1 = *entry_of(state, "f1");
  EXPECT_EQ(f1.collection_id, import_row_id("collection", "notes"));
  // Its parent "r1" is a root and becomes no entry, so the note sits at the top level.
  EXPECT_FALSE(f1.parent_id.has_value());
  EXPECT_EQ(f1.title, "Work");
  EXPECT_EQ(f1.icon, "💼");
  EXPECT_EQ(f1.order_key, "a0");
  // The date comes from the creation time, and its time zone from the "user_metadata" row.
  EXPECT_EQ(f1.date, (core::EntryDate{entry_ms("2024-02-01T08:00:00Z"), std::nullopt, "Europe/Oslo", false}));
  EXPECT_EQ(f1.created_at, entry_ms("2024-02-01T08:00:00Z"));
  const core::CreateEntry& f2 = *entry_of(state, "f2");
  EXPECT_EQ(f2.parent_id, "f1");
  EXPECT_EQ(f2.title, "");
  // Without a creation time the date still needs a start and falls back to 0, while `created_at`
  // stays empty.
  EXPECT_EQ(f2.date->start, 0);
  EXPECT_FALSE(f2.created_at.has_value());
  // An unknown parent id is carried over as it is, not cleared.
  EXPECT_EQ(entry_of(state, "f3")->parent_id, "nowhere");
  EXPECT_EQ(entry_of(state, "f3")->deleted_at, entry_ms("2024-03-01"));
  for (const char* root : {"r1", "r2"}) {
    EXPECT_EQ(*find_row_fate(state.tally, "folders", root),
              RowFate::dropped("the hidden root folder is the sidebar itself"));
  }
  EXPECT_EQ(*find_row_fate(state.tally, "folders", "f1"),
            RowFate::converted("folder → a note in Notes; filed entries are its children"));
}

// The six entries mix a known, empty, absent or unknown collection with a real, root or missing
// folder, with and without a parent entry.
TEST(WalkEntries, CollectionsAndFiling) {
  V1Copy v1 = v1_of({{"collections", {{"c1", R"({"name":"Books"})"}}},
                     {"folders", {{"root", R"({"is_root":true})"}, {"f", "{}"}}},
                     {"entries",
                      {{"e1", R"({"collection_id":"c1","folder_id":"f"})"},
                       {"e2", R"({"collection_id":"c1","folder_id":"f","parent_entry_id":"e1"})"},
                       {"e3", R"({"collection_id":"","folder_id":"root","order_key":"k3"})"},
                       {"e4", R"({"folder_id":"root","parent_entry_id":"e1"})"},
                       {"e5", R"({"collection_id":"gone","folder_id":"lost","parent_entry_id":"e9"})"},
                       {"e6", R"({"collection_id":"c1","folder_id":"root"})"}}}});
  ConversionState state;
  prepare_entry_walk(state, v1);
  // The folders go first, as in the walk, so the note for "f" exists when "e1" is put below it.
  convert_folders(state, state);
  const std::vector<FiledEntry> root = convert_entries(state, state);
  const std::string notes = import_row_id("collection", "notes");
  EXPECT_EQ(entry_of(state, "e1")->collection_id, "c1");
  EXPECT_EQ(entry_of(state, "e1")->parent_id, "f");
  // "e2" is filed in "f" as well, but its own parent entry wins over the folder.
  EXPECT_EQ(entry_of(state, "e2")->parent_id, "e1");
  EXPECT_EQ(entry_of(state, "e3")->collection_id, notes);
  EXPECT_FALSE(entry_of(state, "e3")->parent_id.has_value());
  EXPECT_EQ(entry_of(state, "e4")->parent_id, "e1");
  EXPECT_EQ(entry_of(state, "e5")->collection_id, notes);
  EXPECT_EQ(entry_of(state, "e5")->parent_id, "e9");
  // "e4" is in the root folder too, yet it is not listed because it has a parent entry. An entry
  // without an order key is listed with none.
  EXPECT_EQ(root, (std::vector<FiledEntry>{{"e3", "k3"}, {"e6", std::nullopt}}));
  // These are "e3" with an empty collection id, "e4" with none and "e5" with an unknown one.
  EXPECT_EQ(note_count(state, "entryWithMissingCollectionPutInNotes"), 3u);
  EXPECT_EQ(note_count(state, "filedEntryNowChildOfFolderNote"), 1u);
  // Only "e2" counts: it has both a parent entry and a real folder. "e4" has a parent too, but its
  // folder is the root.
  EXPECT_EQ(note_count(state, "filedEntryKeptItsParentFolderDropped"), 1u);
  // Counts "e3", "e4" and "e6", so it is one more than the returned list, which leaves "e4" out.
  EXPECT_EQ(note_count(state, "entryFiledInRootFolder"), 3u);
  EXPECT_EQ(note_count(state, "entryFiledInMissingFolder"), 1u);
  EXPECT_EQ(*find_row_fate(state.tally, "entries", "e5"), RowFate::imported());
}

// One entry with its own times and, optionally, a value of the Start/End property "when".
struct DateCase {
  // The JSON of the entry row; the test adds the collection id itself.
  std::string entry;
  std::vector<std::string> values;  // entry_values documents for the property "when"
  core::EntryDate want;
  // Note names with their expected counts. A 0 checks that the decision was not counted.
  std::vector<std::pair<std::string, uint64_t>> notes;
};

TEST(WalkEntries, Dates) {
  // In the 1969 case, 10:00 is -50,400,000 ms and the day must start at -86,400,000; rounding
  // toward zero would give 1970-01-01. In the all-day case with equal start and end, the pair
  // counts as zero length, yet the end stays, because the start moves back to midnight and 10:00
  // now lies after it. An "all_day" given as the text "yes" is not true, so that entry keeps its
  // time.
  const DateCase cases[] = {
      {R"({"event_at":"2024-03-01T10:00:00Z","created_at":"2024-01-01"})", {},
       {entry_ms("2024-03-01T10:00:00Z"), std::nullopt, std::nullopt, false}, {{"entryWithoutEventAtUsesCreatedAt", 0}}},
      {R"({"created_at":"2024-01-01"})", {}, {entry_ms("2024-01-01"), std::nullopt, std::nullopt, false},
       {{"entryWithoutEventAtUsesCreatedAt", 1}}},
      {R"({"event_at":"soon"})", {}, {0, std::nullopt, std::nullopt, false}, {{"entryWithoutEventAtUsesCreatedAt", 1}}},
      {R"({"event_at":"2024-03-01T10:00:00Z"})",
       {R"({"datetime_value":"2024-03-01T10:00:00Z","datetime_end_value":"2024-03-01T12:00:00Z"})"},
       {entry_ms("2024-03-01T10:00:00Z"), entry_ms("2024-03-01T12:00:00Z"), std::nullopt, false},
       {{"entryDateWithEndFromStartEnd", 1}, {"startEndZeroOrNegativeLengthNoEnd", 0}}},
      {R"({"event_at":"2024-03-01T10:00:00Z"})",
       {R"({"datetime_value":"2024-03-01T10:00:00Z","date_end_value":"2024-03-01T10:00:00Z"})"},
       {entry_ms("2024-03-01T10:00:00Z"), std::nullopt, std::nullopt, false},
       {{"entryDateWithEndFromStartEnd", 1}, {"startEndZeroOrNegativeLengthNoEnd", 1}}},
      {R"({"event_at":"2024-03-01T10:00:00Z","all_day":true})",
       {R"({"datetime_value":"2024-03-01T10:00:00Z","datetime_end_value":"2024-03-01T10:00:00Z"})"},
       {entry_ms("2024-03-01"), entry_ms("2024-03-01T10:00:00Z"), std::nullopt, true},
       {{"entryDateWithEndFromStartEnd", 1}, {"startEndZeroOrNegativeLengthNoEnd", 1}}},
      {R"({"event_at":"1969-12-31T10:00:00Z","all_day":true})", {},
       {entry_ms("1969-12-31"), std::nullopt, std::nullopt, true}, {}},
      {R"({"event_at":"2024-03-01T10:00:00Z","all_day":"yes"})", {},
       {entry_ms("2024-03-01T10:00:00Z"), std::nullopt, std::nullopt, false}, {}},
      // The row with the greater id sets the range; its start must read.
      {R"({"event_at":"2024-03-01T10:00:00Z"})",
       {R"({"datetime_value":"2024-03-01T10:00:00Z"})", R"({"date_value":"2024-03-05"})",
        R"({"datetime_value":"never"})"},
       {entry_ms("2024-03-05"), std::nullopt, std::nullopt, false}, {{"entryDateWithEndFromStartEnd", 0}}},
  };
  // Each case gets its own database and state, so notes do not add up from one case to the next.
  for (const auto& c : cases) {
    V1Copy v1 = v1_of({{"collections", {{"c1", "{}"}}},
                       {"properties", {{"dt", R"({"data_type":"datetime"})"}}},
                       {"property_settings",
                        {{"when", R"({"collection_id":"c1","property_id":"dt","config":{"calendar_role":"when"}})"}}}});
    json::Value entry = test_support::js(c.entry);
    entry.set("collection_id", "c1");
    v1.tables["entries"].push_back(V1Row{"e1", entry, std::nullopt});
    for (size_t i = 0; i < c.values.size(); ++i) {
      json::Value value = test_support::js(c.values[i]);
      value.set("entry_id", "e1");
      value.set("property_settings_id", "when");
      // The ids follow the list order, "v0", "v1", "v2", so a later document has the greater id.
      // In the last case "v2" has an unreadable start, which leaves "v1" to set the date instead
      // of "v0".
      v1.tables["entry_values"].push_back(V1Row{"v" + std::to_string(i), value, std::nullopt});
    }
    // The order below matters: convert_entries reads `start_end_settings`, so "when" has to be in
    // the set before it runs.
    ConversionState state;
    prepare_entry_walk(state, v1);
    // Whatever the values say, "when" stands for the entries' own date here.
    state.start_end_settings.insert("when");
    convert_entries(state, state);
    EXPECT_EQ(*entry_of(state, "e1")->date, c.want) << c.entry;
    for (const auto& [name, n] : c.notes) EXPECT_EQ(note_count(state, name), n) << c.entry << " " << name;
  }
}

// The 3 comes from "e1" alone: "e2" has an empty snapshot, and the one in "e3" is JSON kept as
// text, whose cell is not counted.
TEST(WalkEntries, SnapshotCellsAreCountedNotConverted) {
  V1Copy v1 = v1_of({{"entries",
                      {{"e1", R"({"values_snapshot":{"a":1,"b":2,"c":3}})"}, {"e2", R"({"values_snapshot":{}})"},
                       {"e3", R"({"values_snapshot":"{\"a\":1}"})"}}}});
  ConversionState state;
  prepare_entry_walk(state, v1);
  convert_entries(state, state);
  EXPECT_EQ(note_count(state, "valuesSnapshotCellsIgnored"), 3u);
}

// Runs the whole conversion, because the entry phase only points at Notes and the collection phase
// has to create it.
TEST(WalkEntries, AnEntryWithoutItsCollectionMakesNotesExist) {
  V1Copy v1 = v1_of({{"entries", {{"e1", R"({"collection_id":"gone","name":"Lost"})"}}}});
  ConversionResult out = convert_v1_rows(v1, {});
  const std::string notes = import_row_id("collection", "notes");
  const auto collections = commands_of<core::CreateCollection>(out.commands);
  // The database has no "collections" table, so the one collection made must be Notes, under the
  // same derived id the entry refers to.
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]->id, notes);
  const auto entries = commands_of<core::CreateEntry>(out.commands);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->collection_id, notes);
  EXPECT_EQ(out.report.commands.at("createEntry"), 1u);
}

// The folder "f1" becomes a note and "e1" an entry, so two createEntry commands come from one
// "entries" row. The table report still separates them: the folder as converted, the entry as
// imported.
TEST(WalkEntries, NotesCountsAmongTheCreatedEntries) {
  V1Copy v1 = v1_of({{"collections", {{"c1", "{}"}}},
                     {"folders", {{"f1", "{}"}}},
                     {"entries", {{"e1", R"({"collection_id":"c1","folder_id":"f1"})"}}}});
  ConversionResult out = convert_v1_rows(v1, {});
  EXPECT_EQ(out.report.commands.at("createEntry"), 2u);
  EXPECT_EQ(out.report.tables.at("folders").converted, 1u);
  EXPECT_EQ(out.report.tables.at("entries").imported, 1u);
}

}  // namespace
}  // namespace tw::importer
