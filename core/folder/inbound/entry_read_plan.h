// The decisions of reading one entry file back, made before anything is applied: the file's
// front matter and sections parsed and checked against its collection's keys, each key and each
// document compared with the base and with the entry as the app would write it now, and the
// commands that carry the file's changes. Planning changes neither the data, nor the folder, nor
// the problem list, so the whole file is judged before the first command is applied; it only
// asks the names index for places, as rendering does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/entry_file.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/problems.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::folder {

struct FolderWorker;

// What one file is judged against.
struct EntryReadSubject {
  std::string_view collection_id;  // the collection whose folder holds the file
  std::string_view entry_id;       // the entry the file holds, or the new entry's id
  bool known = false;              // the model holds the entry (else the file makes it)
  std::optional<std::string_view> base;  // the text last agreed for the entry's file; none: no base
  // The entry file's base before the folder last wrote over it (none when not known): what an
  // editor that kept the older file open still holds.
  std::optional<std::string_view> base_before;
  std::optional<std::string_view> written_stem;  // the stem of the path the entry is written at
  std::string_view stem;                         // this file's stem
  std::string_view text;                         // this file's decoded text
  const EntryFileParts* parsed = nullptr;        // `text` already split and parsed, when the caller has it
  int64_t file_mtime_ms = 0;
  std::optional<std::string_view> default_zone;  // the zone of a new entry's date
};

enum class EntryPlanVerdict : uint8_t {
  apply,     // the commands carry the file's changes (possibly none)
  conflict,  // a known entry without a base differs from the file: nothing is merged
  refused,   // the problem below; nothing of the file may be applied
  no_front_matter,  // a known entry's file with no front matter at all: read as nothing, never as empty
};

struct EntryReadPlan {
  EntryPlanVerdict verdict = EntryPlanVerdict::apply;
  // When refused: the problem for the file's "file:" key.
  ProblemKind kind = ProblemKind::FixThese;
  std::string message;
  std::string fix;
  // When applied, in batch order: CreateEntry or UpdateEntry, the key commands in key order, the
  // document edits in section order.
  std::vector<core::Command> commands;
  std::vector<DocumentEdit> edits;  // the merge records of a known entry's documents
  std::vector<std::string> unmatched;  // body links and embeds that named nothing, in text order
  bool closed_line = false;  // a line of a property closed to AI was met and not read
  size_t merge_conflicts = 0;  // regions where both sides changed the same words differently
  // Keys and documents (by name) where the file's value is taken over one the app changed since
  // the file was last written: both sides changed it, or the file put back the value it had
  // before the app's change (an editor saved an older copy). The app's version is lost unless kept.
  std::vector<std::string> overwritten;
  // Keys both sides changed where the app's later value stays: the file's value is lost unless kept.
  std::vector<std::string> kept_from_app;
};

// Front matter that does not parse: nothing in the file is read.
inline constexpr std::string_view kFixFrontMatter = "Fix the frontmatter; nothing in this file is read until it parses.";
// A value, link, date or section the file cannot give: nothing in the file is read.
inline constexpr std::string_view kFixValueInFile =
    "Fix it in the file; nothing in this file is read until then (see _schema.md).";
inline constexpr std::string_view kFixUnknownKey =
    "Use a key from _schema.md, or add the property in the app (or in _collection.json).";

// Judges the file (see the file comment). The worker is only read; `names`, the worker's own names
// index, is asked for places, which it may give out.
EntryReadPlan plan_entry_read(const FolderWorker& worker, FolderNames& names, const EntryReadSubject& subject);

}  // namespace tw::folder
