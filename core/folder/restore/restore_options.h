// The records every step of a restore from a folder shares: what the caller asks for, what the
// restore answers (and its JSON), how it fails, the staged copy that planning reads, and the
// staging folder where the steps keep their temporary files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/folder/restore/planner.h"
#include "core/schema/error.h"

namespace tw::core {
class Engine;
}

namespace tw::folder {

// What the caller asks of a restore (the command fills it from --dry-run, --unlock,
// --words-file and --password-stdin).
struct RestoreOptions {
  std::optional<std::string> words;     // the 12 recovery words
  std::optional<std::string> password;  // the encryption password
  bool dry_run = false;                 // say what would come back, change nothing
};

// Words count as given when they are not blank after trimming; a password when it is not empty
// (one blank is a password).
bool restore_words_given(const RestoreOptions& options);
bool restore_password_given(const RestoreOptions& options);
// Either of the two ways into the folder's locked collections is given.
bool restore_has_way_in(const RestoreOptions& options);

// Which copy a restore was built from.
enum class RestoreSource : uint8_t { Database, Files };

// A locked collection (or an unmatched folder of sealed files) left out of the restore.
struct SealedCollection {
  std::string name;               // the collection's name, or the folder's name when none matches
  std::optional<std::string> id;  // absent for an unmatched folder
  uint64_t sealed_files = 0;      // sealed entry files in its folder (0 when no folder matches)
  bool whole = false;             // the whole collection is locked; true for an unmatched folder
  bool operator==(const SealedCollection&) const = default;
};

// The answer of a restore. A default-made report is the report at the start: zero counts,
// empty lists, no source, both flags false.
struct RestoreReport {
  std::string folder;                   // the folder path as display text
  std::optional<RestoreSource> source;  // null until the database or files step has run
  bool dry_run = false;
  std::vector<CollectionRestoreSummary> collections;
  RestoreCounts other;
  uint64_t files_read = 0;
  std::vector<std::string> files_skipped;  // "<file>: <reason>"
  uint64_t attachments_found = 0;
  std::vector<std::string> attachments_missing;  // "Attachments/<path>"
  std::vector<SealedCollection> sealed;
  bool locked_key = false;  // the folder's locked data could be opened
  std::vector<std::string> notes;
  std::vector<std::string> desktop_only;  // always empty: no step adds to it
  bool can_unlock = false;  // locked collections were left out and the folder holds e2e-recovery.json
  std::optional<std::string> unlock_error;  // omitted from the JSON when absent
  std::optional<std::string> group;         // omitted from the JSON when absent
  bool operator==(const RestoreReport&) const = default;
};

// The report as compact JSON, keys in the order "folder", "source", "dryRun", "collections",
// "other", "filesRead", "filesSkipped", "attachmentsFound", "attachmentsMissing", "sealed",
// "lockedKey", "notes", "desktopOnly", "canUnlock", "unlockError", "group".
std::string restore_report_json(const RestoreReport& report);
// One element of "sealed": "id" (when present), "name", "whole", "sealedFiles".
void write_sealed_collection_json(std::string& out, const SealedCollection& sealed);

// How a restore fails. The display texts are part of the interface (`restore_error_text`).
struct RestoreError {
  enum class Kind : uint8_t { NotAFolder, Newer, Unreadable, SameAccount, EngineFailed, Io };
  Kind kind = Kind::Io;
  // NotAFolder: the folder path; Unreadable and Io: the text; Newer: what was too new
  // ("folder" for the manifest's version, "database" for the database's user version).
  std::string text;
  uint64_t version = 0;      // Newer: the version found
  uint64_t reads_up_to = 1;  // Newer: the highest version this program reads
  EngineError engine;        // EngineFailed: handed on unchanged

  static RestoreError not_a_folder(std::string folder_text);
  static RestoreError newer(std::string what, uint64_t version);
  static RestoreError unreadable(std::string text);
  static RestoreError same_account();
  static RestoreError engine_failed(EngineError error);
  static RestoreError io(std::string text);
  // The file system's error text of `ec`.
  static RestoreError io(const std::error_code& ec);

  bool operator==(const RestoreError&) const = default;
};

template <class T>
using RestoreResult = std::expected<T, RestoreError>;

// The highest folder and database version this program reads.
inline constexpr uint64_t kRestoreReadsUpTo = 1;

// "{} is not a Tarnwick folder: ...", "This folder was written by a newer Tarnwick ...", and so
// on; an `EngineFailed` gives the engine error's message.
std::string restore_error_text(const RestoreError& error);
// The error as the command shows it: `EngineFailed` gives its engine error unchanged, every
// other kind an invalid error with the display text and the fix "Check the folder path; run
// with --dry-run first.".
EngineError restore_error_to_engine(const RestoreError& error);
inline constexpr std::string_view kRestoreErrorFix = "Check the folder path; run with --dry-run first.";

// When the folder wrote the files that a copy built from the files alone was made of, in ms
// since 1970, by the rows those files gave: collections (and their properties) by id, tags by
// id, entries (and their values and documents) by id, settings by key, attachments by id. The
// copy's own clocks are those of the rebuild; planning takes these in their place, so that a row
// changed here after the folder wrote it stays. Empty for a database copy, whose rows keep the
// clocks they were written with.
struct WrittenTimes {
  std::unordered_map<std::string, int64_t> collections;
  std::unordered_map<std::string, int64_t> tags;
  std::unordered_map<std::string, int64_t> entries;
  std::unordered_map<std::string, int64_t> settings;
  std::unordered_map<std::string, int64_t> attachments;
};

// What the database step or the files step hands to planning.
struct SourceCopy {
  std::optional<std::string> locked_reason;  // why the copy's locked data could not be opened
  std::shared_ptr<core::Engine> engine;      // opened on the staged copy
  bool from_files = false;                   // built from the files alone
  bool locked_unopened = false;              // the folder has locked data the copy could not open
  WrittenTimes written;                      // built from the files: when the folder wrote them
};

// --- The staging folder: "restore-tmp-" and a random version-4 UUID as 32 lower-case hex
// digits, directly inside the open account's data folder; the steps use its "database/",
// "files/", "stage/" and "out/".

inline constexpr std::string_view kStagingPrefix = "restore-tmp-";

// A fresh staging folder name ("restore-tmp-" + 32 hex digits).
std::string new_staging_folder_name();
// Whether `name` is a staging folder's name as `new_staging_folder_name` makes them.
bool is_staging_folder_name(std::string_view name);

// A staging folder made inside the data folder and removed, with everything in it, when the
// holder goes (whatever the outcome of the restore). Move-only.
class StagingFolder {
 public:
  // Makes a new, empty staging folder in `data_folder`; the file system's error as `Io`.
  static RestoreResult<StagingFolder> create(const std::filesystem::path& data_folder);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once moved from
};

// Removes every staging folder (with its contents) that an earlier, interrupted restore left in
// the data folder; errors are ignored.
void remove_stale_staging_folders(const std::filesystem::path& data_folder);

}  // namespace tw::folder
