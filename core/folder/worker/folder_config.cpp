/*
 * Supplies the texts, defaults and error records that the folder library shares. Each FolderError
 * factory starts from a default record and fills only the fields its kind uses. text() later picks
 * the sentence by kind and reads just those fields, so a new kind needs both a factory and a case
 * there.
 */
#include "core/folder/worker/folder_config.h"

#include <fmt/format.h>

namespace tw::folder {

std::string_view owner_kind_description(OwnerKind kind) {
  // There is no default label, so a compiler can warn when a new kind has no case. Other, and any
  // value outside the enum, reaches the return below.
  switch (kind) {
    case OwnerKind::Desktop:
      return "the Tarnwick desktop app";
    case OwnerKind::Twk:
      return "twk";
    case OwnerKind::Other:
      break;
  }
  return "another Tarnwick program";
}

std::string took_over_note(const OwnerLock& dead) {
  return fmt::format("Took the folder over from {} (pid {}), which had stopped without letting go of it.",
                     owner_kind_description(dead.owner), dead.pid);
}

FolderConfig FolderConfig::make(std::filesystem::path folder, std::optional<std::filesystem::path> data_folder,
                                bool in_cloud_drive) {
  // Only three fields are set here. The rest keep the header's initialisers, so the caller fills
  // in actor_name, app_data_folder and sealer itself.
  FolderConfig config;
  config.folder = std::move(folder);
  config.data_folder = std::move(data_folder);
  config.copy_every = in_cloud_drive ? kCloudCopyEvery : kLocalCopyEvery;
  return config;
}

FolderConfig FolderConfig::make(std::filesystem::path folder, std::optional<std::filesystem::path> data_folder,
                                const core::EnvLookup& lookup) {
  // Asked before the call below, because `folder` is moved there. As an argument of that same
  // call, the question could run after the move and see an empty path.
  const bool cloud = core::in_cloud_drive(folder, lookup);
  return make(std::move(folder), std::move(data_folder), cloud);
}


FolderError FolderError::owned(OwnerKind owner, uint32_t pid) {
  FolderError e;
  e.kind = FolderErrorKind::Owned;
  e.owner = owner;
  e.pid = pid;
  return e;
}

// Only the holder's kind and pid are taken; the rest of the lock is dropped.
FolderError FolderError::owned(const OwnerLock& lock) { return owned(lock.owner, lock.pid); }

FolderError FolderError::no_owner() {
  FolderError e;
  e.kind = FolderErrorKind::NoOwner;
  return e;
}

FolderError FolderError::timed_out() {
  FolderError e;
  e.kind = FolderErrorKind::TimedOut;
  return e;
}

FolderError FolderError::not_running(std::string why) {
  FolderError e;
  e.kind = FolderErrorKind::NotRunning;
  e.detail = std::move(why);
  return e;
}

FolderError FolderError::engine_failed(EngineError error) {
  FolderError e;
  e.kind = FolderErrorKind::EngineFailed;
  e.engine = std::move(error);
  return e;
}

FolderError FolderError::io_failed(std::error_code code) { return io_failed(code, code.message()); }

FolderError FolderError::io_failed(std::error_code code, std::string text) {
  FolderError e;
  e.kind = FolderErrorKind::Io;
  e.io = code;
  e.detail = std::move(text);
  return e;
}

FolderError FolderError::message(std::string text) {
  FolderError e;
  e.kind = FolderErrorKind::Message;
  e.detail = std::move(text);
  return e;
}

std::string FolderError::text() const {
  switch (kind) {
    case FolderErrorKind::Owned:
      return fmt::format("{} is already syncing this folder (pid {}). Only one program syncs it at a time.",
                         owner_kind_description(owner), pid);
    case FolderErrorKind::NoOwner:
      return "No Tarnwick program is syncing this folder right now.";
    case FolderErrorKind::TimedOut:
      return "The folder sync did not finish within the time given.";
    case FolderErrorKind::NotRunning:
      return fmt::format("The folder sync is not running: {}", detail);
    case FolderErrorKind::EngineFailed:
      // `engine` may be empty when the record was built without the factory, and the text is then
      // empty.
      return engine ? engine->text() : std::string();
    case FolderErrorKind::Io:
    case FolderErrorKind::Message:
      break;
  }
  // Returned as it stands and never used as a format, so braces in a path or message do no harm.
  return detail;
}

}  // namespace tw::folder
