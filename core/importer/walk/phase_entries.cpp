// Folders and entries as entry records. Folders keep their ids as notes, so an entry filed into
// a folder can name it as its parent; the records become commands at the end of the walk, once
// they are ordered parents first.
#include <string>
#include <unordered_map>
#include <utility>

#include "core/core-pure/formula/civil_time.h"
#include "core/importer/convert/banners.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {

namespace {

constexpr int64_t kWholeDayMs = 86'400'000;

// Anything but the boolean true, a missing member included, makes an ordinary folder.
// has_folder_that_is_not_root applies the same rule when it decides whether Notes is needed.
bool is_root_folder(const json::Value& doc) {
  const json::Value* root = doc.find("is_root");
  return root != nullptr && root->is_bool() && root->as_bool();
}

// Folder id -> whether it is the hidden root.
std::unordered_map<std::string_view, bool> folder_kinds(const ConversionInputs& in) {
  // The keys are views into the ids of the v1 rows, so the map may be used only while the v1 copy
  // stays in place.
  std::unordered_map<std::string_view, bool> kinds;
  for (const V1Row& row : v1_table(in, "folders")) kinds.insert_or_assign(row.id, is_root_folder(row.doc));
  return kinds;
}

// The fallback is read only when the first column gives no time; a time of 0 in the first column
// is still a time and wins.
std::optional<int64_t> time_or(const json::Value& doc, std::string_view key, std::string_view fallback) {
  if (auto t = time_column_ms(doc, key)) return t;
  return time_column_ms(doc, fallback);
}

// The end is stored as v1 had it and may lie at or before the start; entry_date decides whether it
// is used.
struct DateRange {
  int64_t start = 0;
  std::optional<int64_t> end;
};

// Collects ranges by entry id from the values whose setting is one of the Start/End settings. A
// value without a start is skipped even if it has an end, and when an entry has several such
// values the last row read wins.
std::unordered_map<std::string, DateRange> entry_date_ranges(const ConversionInputs& in) {
  std::unordered_map<std::string, DateRange> ranges;
  if (in.start_end_settings.empty()) return ranges;
  for (const V1Row& row : v1_table(in, "entry_values")) {
    const std::string* setting = non_empty_text_member(row.doc, "property_settings_id");
    if (setting == nullptr || !in.start_end_settings.contains(*setting)) continue;
    const std::string* entry_id = text_member(row.doc, "entry_id");
    if (entry_id == nullptr) continue;
    const auto start = time_or(row.doc, "datetime_value", "date_value");
    if (!start || entry_id->empty()) continue;
    ranges.insert_or_assign(*entry_id, DateRange{*start, time_or(row.doc, "datetime_end_value", "date_end_value")});
  }
  return ranges;
}

void set_row_times(const ConversionInputs& in, const json::Value& doc, core::CreateEntry& e) {
  const V1RowTimes times = v1_row_times(in, doc);
  e.created_at = times.created_at;
  e.updated_at = times.updated_at;
  e.deleted_at = times.deleted_at;
}

}  // namespace

// The kinds of all folders are gathered first, because a folder's row may come before that of its
// parent. The root gives no record; each other folder becomes an entry in Notes under its old id.
void convert_folders(const ConversionInputs& in, ConversionOutputs& out) {
  const auto kinds = folder_kinds(in);
  for (const V1Row& row : v1_table(in, "folders")) {
    if (kinds.at(row.id)) {
      record_row_fate(out, "folders", row.id, RowFate::dropped("the hidden root folder is the sidebar itself"));
      continue;
    }
    const json::Value& doc = row.doc;
    core::CreateEntry e = new_entry_record(row.id, in.notes_collection_id);
    if (const std::string* parent = non_empty_text_member(doc, "parent_folder_id")) {
      // A folder directly under the root becomes a top-level note, since the root has no record to
      // point at. A parent id with no folder row is kept, and end_walk counts it if no record
      // creates it.
      auto kind = kinds.find(*parent);
      if (kind == kinds.end() || !kind->second) e.parent_id = *parent;
    }
    const std::string* name = text_member(doc, "name");
    e.title = name != nullptr ? *name : std::string();
    if (const std::string* emoji = non_empty_text_member(doc, "emoji")) e.icon = *emoji;
    core::EntryDate date;
    // A folder has no event time, so its note is dated by its creation, or 0 when that is missing
    // too.
    date.start = time_column_ms(doc, "created_at").value_or(0);
    date.tz = in.import_time_zone;
    e.date = std::move(date);
    e.banner = banner_from_v1_row(doc);
    if (const std::string* order = non_empty_text_member(doc, "order_key")) e.order_key = *order;
    set_row_times(in, doc, e);
    out.entries.push_back(std::move(e));
    record_row_fate(out, "folders", row.id,
                    RowFate::converted("folder → a note in Notes; filed entries are its children"));
  }
}

// An empty or non-text collection_id counts as no collection, just like an id that v1 has no
// collection for. A true result also promises that the member is a text, which convert_entries
// relies on.
bool entry_in_v1_collection(const ConversionInputs& in, const json::Value& entry_doc) {
  const std::string* collection = non_empty_text_member(entry_doc, "collection_id");
  return collection != nullptr && in.collection_docs.contains(*collection);
}

namespace {

// An entry filed in a v1 folder: in the root folder it stays where it is and is remembered for
// the sidebar; in a folder note it becomes that note's child, unless it has a parent already.
void file_in_folder(ConversionOutputs& out, const std::unordered_map<std::string_view, bool>& kinds,
                    const std::string& folder, const std::string* order_key, core::CreateEntry& e,
                    std::vector<FiledEntry>& root_filed) {
  // Expects e.parent_id to hold the v1 parent entry already, because that parent takes precedence
  // over the folder. Each call adds to exactly one of four counters.
  auto kind = kinds.find(folder);
  if (kind == kinds.end()) {
    count_note(out, "entryFiledInMissingFolder");
  } else if (kind->second) {
    // An entry with a parent is shown under it and so is not remembered for the sidebar, though
    // the counter includes it all the same.
    if (!e.parent_id) root_filed.push_back({e.id, order_key != nullptr ? std::optional(*order_key) : std::nullopt});
    count_note(out, "entryFiledInRootFolder");
  } else if (!e.parent_id) {
    e.parent_id = folder;
    count_note(out, "filedEntryNowChildOfFolderNote");
  } else {
    count_note(out, "filedEntryKeptItsParentFolderDropped");
  }
}

// The entry's date: its event time (else its creation time), the Start/End pair's range when its
// values give one, moved to the start of its day when all-day, in the import's time zone.
core::EntryDate entry_date(const ConversionInputs& in, ConversionOutputs& out,
                           const std::unordered_map<std::string, DateRange>& ranges, const V1Row& row) {
  const json::Value& doc = row.doc;
  std::optional<int64_t> start = time_column_ms(doc, "event_at");
  if (!start) {
    // Counted whenever event_at is missing, even if a Start/End range replaces the creation time a
    // few lines further on.
    count_note(out, "entryWithoutEventAtUsesCreatedAt");
    start = time_column_ms(doc, "created_at");
  }
  core::EntryDate date;
  date.start = start.value_or(0);
  const json::Value* all_day = doc.find("all_day");
  date.all_day = all_day != nullptr && all_day->is_bool() && all_day->as_bool();
  std::optional<int64_t> range_end;
  if (auto range = ranges.find(row.id); range != ranges.end()) {
    // The range's start replaces the event time even when the range has no end.
    date.start = range->second.start;
    range_end = range->second.end;
    if (range_end) {
      count_note(out, "entryDateWithEndFromStartEnd");
      if (*range_end <= date.start) count_note(out, "startEndZeroOrNegativeLengthNoEnd");
    }
  }
  if (date.all_day) {
    // floor_div rounds down, also below zero, so a time before 1970 lands on the start of its own
    // day: -1 gives -86,400,000, where plain division would give 0. A time of 90,000,000 gives
    // 86,400,000.
    const int64_t day_start = pure::floor_div(date.start, kWholeDayMs) * kWholeDayMs;
    // The all-day rule puts the date at the start of its day: a v1 time of day is replaced on
    // purpose, not lost.
    if (auto at = time_column_ms(doc, "event_at"); at && *at != day_start) {
      out.replaced_fields.emplace("entries", row.id, "event_at");
    }
    date.start = day_start;
  }
  // Compared with the start as it stands after the all-day step, so a date never gets an end at or
  // before its own start.
  if (range_end && *range_end > date.start) date.end = range_end;
  date.tz = in.import_time_zone;
  return date;
}

}  // namespace

// Yields one record for each v1 entry and returns those filed in the root folder, in row order,
// for the sidebar. The records are left unsorted; end_walk puts parents first.
std::vector<FiledEntry> convert_entries(const ConversionInputs& in, ConversionOutputs& out) {
  const auto kinds = folder_kinds(in);
  const auto ranges = entry_date_ranges(in);
  std::vector<FiledEntry> root_filed;
  for (const V1Row& row : v1_table(in, "entries")) {
    const json::Value& doc = row.doc;
    std::string collection;
    if (entry_in_v1_collection(in, doc)) {
      // Dereferenced without a check because entry_in_v1_collection has just found a non-empty
      // text there.
      collection = *text_member(doc, "collection_id");
    } else {
      collection = in.notes_collection_id;
      count_note(out, "entryWithMissingCollectionPutInNotes");
    }
    core::CreateEntry e = new_entry_record(row.id, std::move(collection));
    // Has to come before the folder is looked at, or file_in_folder would take the entry for one
    // without a parent and give it the folder instead.
    if (const std::string* parent = non_empty_text_member(doc, "parent_entry_id")) e.parent_id = *parent;
    const std::string* order_key = non_empty_text_member(doc, "order_key");

    if (const std::string* folder = non_empty_text_member(doc, "folder_id")) {
      file_in_folder(out, kinds, *folder, order_key, e, root_filed);
    }

    e.date = entry_date(in, out, ranges, row);

    const std::string* name = text_member(doc, "name");
    e.title = name != nullptr ? *name : std::string();
    if (const std::string* emoji = non_empty_text_member(doc, "emoji")) e.icon = *emoji;
    e.banner = banner_from_v1_row(doc);
    if (order_key != nullptr) e.order_key = *order_key;
    set_row_times(in, doc, e);
    out.entries.push_back(std::move(e));
    record_row_fate(out, "entries", row.id, RowFate::imported());

    // The snapshot's cells are not imported, only counted: an object with three members adds 3 to
    // the note.
    if (const json::Value* snapshot = doc.find("values_snapshot"); snapshot != nullptr && snapshot->is_object()) {
      add_to_note(out, "valuesSnapshotCellsIgnored", snapshot->as_object().size());
    }
  }
  return root_filed;
}

}  // namespace tw::importer
