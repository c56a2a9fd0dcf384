/*
 * Restores a folder's account into the open one by way of a temporary copy. The folder is
 * inspected first, then its account is rebuilt under a staging folder with an engine of its own,
 * and a plan is drawn up from that copy and the open engine. Attachment bytes are gathered next,
 * and after the dry-run return come the writes in fixed order: attachment files, places, then the
 * commands as one batch. A single report is passed by reference through the steps and gathers
 * counts, notes and missing files, while a failure returns an error in its place.
 */
#include "core/folder/restore/restore.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/restore/changed_files.h"
#include "core/folder/restore/copy_from_files.h"
#include "core/folder/restore/folder_database_copy.h"
#include "core/folder/restore/folder_view.h"
#include "core/folder/restore/plan_step.h"
#include "core/folder/restore/restore_settings.h"
#include "core/folder/restore/staging.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/cases/purge_attachment_file.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWayInDidNotOpen = "Those words or that password do not open this folder's locked collections.";

// Closes the staged copy's engine when the restore leaves, before its staging folder goes.
struct StagedEngineCloser {
  // Null until a build path succeeds. The SourceCopy shares this engine, so the destructor closes
  // it outright instead of counting on the last reference being dropped.
  std::shared_ptr<core::Engine> engine;
  StagedEngineCloser() = default;
  StagedEngineCloser(const StagedEngineCloser&) = delete;
  StagedEngineCloser& operator=(const StagedEngineCloser&) = delete;
  ~StagedEngineCloser() {
    if (engine) engine->close();
  }
};

// Compares digests without regard to ASCII case or locale: "AB12" equals "ab12", because 'A'
// becomes 'A' - 'A' + 'a' = 'a' and digits pass through unchanged. Different lengths are unequal,
// which also keeps b[i] in range.
bool ascii_hex_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The bytes of an attachment as the folder keeps them: the plain file under `Attachments/`,
// else its sealed copy opened with the staged copy's locked key; nothing when neither reads.
std::optional<std::string> folder_attachment_bytes(const FolderSource& folder, const FolderInfo& info,
                                                   const SourceCopy& copy, const core::AttachmentRow& row) {
  // The view refuses a path that is not plain or leaves the folder, as it refuses a link.
  if (auto plain = folder.read_file("Attachments/" + row.path)) return plain;
  // Sealed files are found by the row's id through the manifest index, not by the row's path.
  const std::optional<std::string> sealed_path = folder_index_lookup(info.manifest_index, FileKind::SealedFile, row.id);
  if (!sealed_path) return std::nullopt;
  const std::optional<std::string> sealed = folder.read_file(*sealed_path);
  if (!sealed) return std::nullopt;
  // Needs the staged engine still open, so gathering has to finish before the closer runs.
  auto opened = copy.engine->require_locked(platform::as_bytes(*sealed));
  if (!opened) return std::nullopt;
  return std::string(opened->begin(), opened->end());
}

// Holds checked bytes in memory, so every attachment is read before the first one is written.
struct AttachmentToWrite {
  fs::path target;
  std::string bytes;
};

// Which attachment files of the plan the open account lacks, with their bytes; counts the found
// ones and lists the missing ones in the report.
std::vector<AttachmentToWrite> gather_attachments(const fs::path& attachments_folder, const FolderSource& folder,
                                                  const FolderInfo& info, const SourceCopy& copy,
                                                  const RestorePlan& plan, RestoreReport& report) {
  std::vector<AttachmentToWrite> out;
  for (const core::AttachmentRow& row : plan.attachments) {
    // A row whose path cannot be joined to the attachments folder is skipped and counted neither
    // as found nor as missing.
    const std::optional<fs::path> target = folder_join(attachments_folder, row.path);
    if (!target) continue;
    std::error_code ec;
    // A file already in place counts as found by its presence, with no digest comparison. With the
    // error_code overload a failed lookup gives false instead of throwing, and the row goes on to
    // be read from the folder.
    if (fs::is_regular_file(*target, ec)) {
      ++report.attachments_found;
      continue;
    }
    std::optional<std::string> bytes = folder_attachment_bytes(folder, info, copy, row);
    // The digest is checked when the row holds 64 characters, the length of a SHA-256 in hex. A
    // row with an empty digest accepts whatever bytes were read, while absent bytes fail before
    // they are dereferenced.
    const bool matches = bytes && (row.sha256.size() != 64 || ascii_hex_equal(core::sha256_hex(*bytes), row.sha256));
    if (!matches) {
      report.attachments_missing.push_back("Attachments/" + row.path);
      continue;
    }
    // Counted before the write, so a dry run reports the same figure as a real one.
    ++report.attachments_found;
    out.push_back({*target, std::move(*bytes)});
  }
  return out;
}

// The folder's account rebuilt in the staging folder: from its database with the files edited
// since laid over it, or from its files alone.
RestoreResult<SourceCopy> build_source_copy(const FolderSource& folder, const FolderInfo& info,
                                            const fs::path& staging, const RestoreOptions& options,
                                            StagedEngineCloser& closer, RestoreReport& report) {
  if (info.has_database) {
    auto copied = copy_folder_database(folder.root() / ".tarnwick", staging, options);
    if (copied) {
      // Handed over before the steps below that can fail, so their early returns still close the
      // engine.
      closer.engine = copied->engine;
      // Taken before settings and entry files are applied, so the edited files are worked out
      // against the database as it was copied.
      auto snapshot = core::host_snapshot(*copied->engine, core::Actor::user(std::string(kRestoreActorName)));
      if (!snapshot) return std::unexpected(RestoreError::engine_failed(std::move(snapshot.error())));
      ChangedFiles changed = changed_files_over_copy(folder, info, *snapshot);
      apply_restored_settings(*copied->engine, changed.settings, report);
      auto staged = stage_entry_files(copied->engine, folder, staging, changed.entry_files, {}, report);
      if (!staged) return std::unexpected(RestoreError::unreadable(std::move(staged.error())));
      return std::move(*copied);
    }
    // Only a failed database copy reaches this point; later failures have already returned. With 0
    // collection files there is nothing to fall back on and the database error is returned, while
    // with 3 the error becomes a note and the files are read.
    if (info.collection_files == 0) return std::unexpected(RestoreError::unreadable(std::move(copied.error())));
    report.notes.push_back(
        fmt::format("The folder's database could not be read ({}), so this restore reads its files.", copied.error()));
  }
  auto built = restore_from_files(folder, staging, info, report);
  if (!built) return std::unexpected(RestoreError::unreadable(std::move(built.error())));
  closer.engine = built->engine;
  return std::move(*built);
}

}  // namespace

std::string restore_reason_note(std::string_view folder_text) {
  return fmt::format("restore from the folder {}", folder_text);
}

// symlink_status does not follow links, so a link by this name does not count. A missing file or a
// failed lookup gives false.
bool has_recovery_file(const fs::path& dot_folder) {
  std::error_code ec;
  return fs::symlink_status(dot_folder / "e2e-recovery.json", ec).type() == fs::file_type::regular;
}

// Works on a copy of the caller's actor: other fields of its reason are kept and the note is
// replaced. Returns the group of the applied batch.
Result<std::string> apply_restore_batch(core::Engine& engine, const core::Actor& caller, std::string_view folder_text,
                                        std::vector<core::Command> commands) {
  core::Actor actor = caller;
  core::Reason reason = caller.reason.value_or(core::Reason{});
  reason.note = restore_reason_note(folder_text);
  actor.reason = std::move(reason);
  auto applied = core::apply_commands(engine, actor, std::string("restore"), std::move(commands));
  if (!applied) return fail(std::move(applied.error()));
  return std::move(applied->group);
}

RestoreResult<RestoreReport> restore_from_folder(core::Engine& engine, const core::Actor& caller,
                                                 const fs::path& folder, const RestoreOptions& options,
                                                 const RestoreHooks& hooks) {
  const FolderSource source(folder);
  auto inspected = inspect_folder(source);
  if (!inspected) return std::unexpected(std::move(inspected.error()));
  const FolderInfo& info = *inspected;

  RestoreReport report;
  report.folder = source.root_text();
  report.dry_run = options.dry_run;
  const fs::path dot_folder = folder / ".tarnwick";
  // Checked before any staging work, since that work removes and creates folders inside the open
  // engine's own folder.
  if (info.has_database && same_path(dot_folder, engine.folder())) {
    return std::unexpected(RestoreError::same_account());
  }

  remove_stale_staging_folders(engine.folder());
  auto staging = StagingFolder::create(engine.folder());
  if (!staging) return std::unexpected(std::move(staging.error()));
  // Declared after the staging folder, so the staged engine closes before its folder goes.
  StagedEngineCloser closer;

  auto copy = build_source_copy(source, info, staging->path(), options, closer, report);
  if (!copy) return std::unexpected(std::move(copy.error()));
  report.source = copy->from_files ? RestoreSource::Files : RestoreSource::Database;

  auto plan = plan_restore(engine, caller, source, *copy, report);
  if (!plan) return std::unexpected(RestoreError::engine_failed(std::move(plan.error())));

  if (!report.sealed.empty()) {
    report.can_unlock = info.has_database && has_recovery_file(dot_folder);
    // Only a way in that left the locked part closed failed; one that opened it has nothing to say.
    if (restore_has_way_in(options) && copy->locked_unopened) {
      // The copy's own reason is preferred, with the general sentence standing in when it has
      // none.
      report.unlock_error = copy->locked_reason.value_or(std::string(kWayInDidNotOpen));
    }
  }

  // Restored files go where every reader of attachments looks: the app data folder's.
  const fs::path attachments_folder = engine.app_data() / core::kAttachmentsFolderName;
  std::vector<AttachmentToWrite> files = gather_attachments(attachments_folder, source, info, *copy, *plan, report);
  // Gathering runs before this return so that a dry run also lists missing attachments.
  if (options.dry_run || (plan->commands.empty() && files.empty())) return report;

  // Files go first, so a failure here returns before places or commands are touched. Files already
  // written stay, and a repeated restore counts them as found.
  for (const AttachmentToWrite& file : files) {
    std::error_code ec;
    fs::create_directories(file.target.parent_path(), ec);
    if (ec) return std::unexpected(RestoreError::io(ec));
    if (auto wrote = write_file_atomic(file.target, file.bytes); !wrote) {
      return std::unexpected(RestoreError::io(wrote.error()));
    }
  }
  // Runs even when no file needed writing, as long as there are commands to apply.
  if (hooks.after_attachments) hooks.after_attachments();
  if (plan->commands.empty()) return report;

  // Places are set ahead of the commands, and a failure here leaves the commands unapplied.
  if (auto placed = set_items_place(engine, caller, plan->places); !placed) {
    return std::unexpected(RestoreError::engine_failed(std::move(placed.error())));
  }
  // The commands are moved out, so the plan's list must not be read after this call.
  auto group = apply_restore_batch(engine, caller, report.folder, std::move(plan->commands));
  if (!group) return std::unexpected(RestoreError::engine_failed(std::move(group.error())));
  report.group = std::move(*group);
  return report;
}

}  // namespace tw::folder
