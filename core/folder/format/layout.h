// The visible folder's tree: the fixed folders and files, where each kind of item's file
// lives, the names of sealed copies, the closed list of file kinds the manifest records, and the
// check that a relative path can hold a record of a given kind and key. Paths are relative
// texts with "/" separators, compared as exact texts. Everything here is pure and never fails.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::folder {

// The kind of a written file, in this order; in JSON its name from kFileKindNames.
enum class FileKind : uint8_t {
  Entry,
  Collection,
  Schema,
  Setting,
  Chat,
  Agents,
  Attachment,
  DesignHtml,
  DesignCss,
  Sealed,
  SealedChat,
  SealedFile,
};

inline constexpr std::array<std::string_view, 12> kFileKindNames = {
    "entry",      "collection", "schema",    "setting", "chat",       "agents",
    "attachment", "designHtml", "designCss", "sealed",  "sealedChat", "sealedFile"};

// The JSON name of a kind ("entry" ... "sealedFile").
std::string_view file_kind_name(FileKind kind);
// The kind named exactly so (case matters); nothing for any other text.
std::optional<FileKind> file_kind_from_name(std::string_view name);
// The refusal of an unknown kind name: "unknown variant `x`, expected one of `entry`, ...".
std::string unknown_file_kind_message(std::string_view name);

// Fixed names of the tree.
inline constexpr std::string_view kCollectionsFolder = "Collections";
inline constexpr std::string_view kSettingsFolder = "Settings";
inline constexpr std::string_view kChatsFolder = "Chats";
inline constexpr std::string_view kAttachmentsFolder = "Attachments";
inline constexpr std::string_view kInboxFolder = "_inbox";
inline constexpr std::string_view kDotFolder = ".tarnwick";
inline constexpr std::string_view kDatabaseCopyFile = "tarnwick.sqlite";
inline constexpr std::string_view kAgentsFile = "AGENTS.md";
inline constexpr std::string_view kClaudeFile = "CLAUDE.md";
inline constexpr std::string_view kCollectionFileName = "_collection.json";
inline constexpr std::string_view kSchemaFileName = "_schema.md";
inline constexpr std::string_view kManifestPath = ".tarnwick/manifest.json";
inline constexpr std::string_view kStatusPath = ".tarnwick/status.json";
inline constexpr std::string_view kOwnerLockPath = ".tarnwick/owner.lock";
inline constexpr std::string_view kProblemsPath = ".tarnwick/problems.md";
inline constexpr std::string_view kSyncRequestPath = ".tarnwick/sync-request";
inline constexpr std::string_view kRecoveryPath = ".tarnwick/e2e-recovery.json";
inline constexpr std::string_view kConflictsPath = ".tarnwick/conflicts";
// The `FileRec` keys of the two agent files.
inline constexpr std::string_view kAgentsKey = "agents";
inline constexpr std::string_view kClaudeKey = "claude";

// An entry file stem that would land on the collection's schema file ("_schema.md" in any
// letter case): no entry may take it.
bool stem_is_reserved(std::string_view stem);

// "Collections/<folder>/<stem>.md".
std::string entry_path(std::string_view folder, std::string_view stem);
// "Collections/<folder>/_collection.json".
std::string collection_file_path(std::string_view folder);
// "Collections/<folder>/_schema.md".
std::string schema_file_path(std::string_view folder);
// "Settings/<key>.json": an ordinary setting's file, or a design's JSON file; each "/" of the
// key is a sub-folder.
std::string setting_file_path(std::string_view key);
// "Settings/<key>.html" or "Settings/<key>.css" for the design key's markup or style sheet.
std::string design_piece_path(std::string_view design_key, std::string_view extension);

// Whether a setting key gets a file in the folder: valid and not protected.
bool setting_in_folder(std::string_view key);
// Whether the key names a design: "Design/" followed by a non-empty name without "/".
bool is_design_key(std::string_view key);

// The hexadecimal tail lengths tried for sealed copies, in order; the last is used when none is
// free.
inline constexpr std::array<size_t, 3> kSealedTailLengths = {8, 12, 32};

// The day in a sealed copy's name: the instant's UTC date as "YYYY-MM-DD", or "0000-00-00" for
// an instant outside the date library's range.
std::string sealed_date_text(int64_t instant_ms);
// "Collections/<folder>/<YYYY-MM-DD> <hex>.md.enc" with the 8, 12 and 32-digit tails of the
// entry id; the date is the entry's start.
std::array<std::string, 3> sealed_entry_candidates(std::string_view folder, int64_t date_start_ms,
                                                   std::string_view entry_id);
// "Chats/<YYYY-MM-DD> <hex>.md.enc" with the 8, 12 and 32-digit tails; the date is the chat's
// creation time.
std::array<std::string, 3> sealed_chat_candidates(int64_t created_at_ms, std::string_view chat_id);
// "Attachments/<dir>/<hex>.<ext>.enc" with the 8, 12 and 32-digit tails, where <dir> is the
// stored path's part before its last "/" (none: directly under "Attachments") and <ext> the
// stored path's extension in ASCII lower case when it is 1 to 5 ASCII letters or digits, else
// "bin". The stored path is not checked: join the result with the folder's path checks.
std::array<std::string, 3> sealed_attachment_candidates(std::string_view stored_path, std::string_view attachment_id);
// The sealed path to use among the candidates: one equal to the item's old path is kept; one
// the manifest knows (`known`) is passed over; one where no file exists (`exists` false) is
// taken; when none is taken, the last candidate.
std::string pick_sealed_path(std::span<const std::string> candidates, std::optional<std::string_view> old_path,
                             const std::function<bool(std::string_view)>& known,
                             const std::function<bool(std::string_view)>& exists);

// A plain relative path: not empty, no NUL, ":" or "\", not beginning with "/", and every
// "/"-separated component neither empty nor "." nor "..".
bool is_plain_relative_path(std::string_view path);
// Whether the relative path can hold a manifest record of this kind and key (`FileRec` id).
bool path_fits_record(std::string_view path, FileKind kind, std::string_view key);

// The text between backticks, each backtick inside turned into an apostrophe: how problem
// messages quote paths.
std::string code_span(std::string_view text);
// The problem text for manifest records dropped because they do not fit their paths.
std::string dropped_records_message(std::span<const std::string> paths);

}  // namespace tw::folder
