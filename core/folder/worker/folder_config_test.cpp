/*
 * Pins the folder library's visible texts, the data its errors carry and the defaults of a new
 * configuration. Most tests are tables that compare whole strings, so a change of wording in the
 * library has to be made here too. The cloud drive test passes its own environment lookups, so the
 * variables of the machine it runs on do not matter.
 */
#include "core/folder/worker/folder_config.h"

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

// The numbers are pinned along with the texts, so reordering the enumerators fails here.
TEST(FolderOwnerKind, ValuesAndDescriptions) {
  struct Case {
    OwnerKind kind;
    uint8_t value;
    std::string_view description;
  } cases[] = {
      {OwnerKind::Desktop, 0, "the Tarnwick desktop app"},
      {OwnerKind::Twk, 1, "twk"},
      {OwnerKind::Other, 2, "another Tarnwick program"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint8_t>(c.kind), c.value);
    EXPECT_EQ(owner_kind_description(c.kind), c.description);
  }
}

// The largest pid, 4294967295, shows that the number is printed unsigned and in full. The two Io
// rows show both overloads: without a text the code's own message appears, and with one only that
// text does.
TEST(FolderErrorText, EachKindShowsItsOwnText) {
  struct Case {
    FolderError error;
    std::string_view text;
  } cases[] = {
      {FolderError::owned(OwnerKind::Desktop, 4242),
       "the Tarnwick desktop app is already syncing this folder (pid 4242). Only one program syncs it at a time."},
      {FolderError::owned(OwnerKind::Twk, 7),
       "twk is already syncing this folder (pid 7). Only one program syncs it at a time."},
      {FolderError::owned(OwnerKind::Other, 4294967295u),
       "another Tarnwick program is already syncing this folder (pid 4294967295). Only one program syncs it at a "
       "time."},
      {FolderError::no_owner(), "No Tarnwick program is syncing this folder right now."},
      {FolderError::timed_out(), "The folder sync did not finish within the time given."},
      {FolderError::not_running(std::string(kSyncThreadEnded)),
       "The folder sync is not running: the sync thread has ended"},
      {FolderError::not_running(std::string(kThreadStoppedWhileStarting)),
       "The folder sync is not running: the folder thread stopped while starting"},
      {FolderError::engine_failed(EngineError::make(ErrorCode::Storage, "The disk is full.", "Free some space.")),
       "storage: The disk is full. Fix: Free some space."},
      {FolderError::io_failed(std::make_error_code(std::errc::permission_denied)), "Permission denied"},
      {FolderError::io_failed(std::make_error_code(std::errc::no_space_on_device), "Could not write sync-request: x"),
       "Could not write sync-request: x"},
      {FolderError::message("Could not start the folder thread: no memory."),
       "Could not start the folder thread: no memory."},
      {FolderError::message("{} {}"), "{} {}"},  // a text is shown as it stands, never as a format
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(FolderErrorText, KindsKeepWhatTheyCarry) {
  // The lock also holds an id and times. The comparison below with an error made from kind and pid
  // alone shows that none of them reaches the error.
  OwnerLock lock{OwnerKind::Desktop, 99, "0190a3c4-0000-7000-8000-000000000000", 5, 6, 7};
  FolderError owned = FolderError::owned(lock);
  EXPECT_EQ(owned.kind, FolderErrorKind::Owned);
  EXPECT_EQ(owned.owner, OwnerKind::Desktop);
  EXPECT_EQ(owned.pid, 99u);
  EXPECT_EQ(owned, FolderError::owned(OwnerKind::Desktop, 99));
  FolderError io = FolderError::io_failed(std::make_error_code(std::errc::read_only_file_system));
  EXPECT_EQ(io.kind, FolderErrorKind::Io);
  // The code is kept beside its text, so a caller can test for a certain failure without comparing
  // messages.
  EXPECT_EQ(io.io, std::make_error_code(std::errc::read_only_file_system));
  EngineError engine = EngineError::make(ErrorCode::NotFound, "No entry.", "Look it up.");
  FolderError failed = FolderError::engine_failed(engine);
  // Stops the test before an empty box is dereferenced on the next line.
  ASSERT_TRUE(failed.engine);
  EXPECT_EQ(*failed.engine, engine);
  // folder_fail names no value type: its std::unexpected converts to a FolderResult of any T, here
  // int.
  FolderResult<int> result = folder_fail(FolderError::timed_out());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FolderError::timed_out());
}

TEST(FolderConfigDefaults, ACloudDriveCopiesTheDatabaseLessOften) {
  // Both settings run through the same checks, so copy_every is shown to be the only default that
  // depends on the cloud drive.
  for (bool cloud : {false, true}) {
    FolderConfig c = FolderConfig::make("/home/a/Tarnwick", std::filesystem::path("/home/a/.data"), cloud);
    // The durations have different units, and chrono converts before comparing: 60 s equals the
    // 60'000 ms of kCloudCopyEvery.
    EXPECT_EQ(c.copy_every, cloud ? std::chrono::seconds(60) : std::chrono::seconds(3));
    EXPECT_EQ(c.folder, "/home/a/Tarnwick");
    EXPECT_EQ(c.data_folder, std::filesystem::path("/home/a/.data"));
    EXPECT_EQ(c.actor_name, "");
    EXPECT_EQ(c.app_data_folder, std::nullopt);
    EXPECT_EQ(c.debounce, std::chrono::milliseconds(300));
    EXPECT_EQ(c.full_round_every, std::chrono::seconds(30));
    EXPECT_EQ(c.settle_delay, std::chrono::milliseconds(1500));
    EXPECT_FALSE(c.sealer);
    EXPECT_TRUE(c.watch);
    EXPECT_TRUE(c.live);
    EXPECT_EQ(c.owner_kind, OwnerKind::Twk);
    EXPECT_EQ(c.read_only, std::nullopt);
  }
}

TEST(FolderConfigDefaults, AFolderBelowOneDriveIsACloudDrive) {
  tw::testing::TempDir one_drive;
  // Answers for the OneDrive variable alone, so no other cloud drive can be found through it.
  const core::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "OneDrive") return one_drive.path().string();
    return std::nullopt;
  };
  // A callable that finds no variable. It is not the same as an empty EnvLookup, which would make
  // `make` ask the process environment.
  const core::EnvLookup empty_env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // The folder itself is never created, so the answer has to come from where its path lies.
  const std::filesystem::path inside = one_drive / "Tarnwick";
  EXPECT_EQ(core::detect_cloud_drive(inside, env), std::optional<std::string>(core::kOneDrivePlace));
  EXPECT_EQ(FolderConfig::make(inside, std::nullopt, env).copy_every, std::chrono::seconds(60));
  // The same path without the variable gets the local 3 s, so it is the environment that makes the
  // difference.
  EXPECT_EQ(FolderConfig::make(inside, std::nullopt, empty_env).copy_every, std::chrono::seconds(3));
  // The reverse case: the variable is set, but the folder lies outside the place it names.
  tw::testing::TempDir elsewhere;
  EXPECT_EQ(FolderConfig::make(elsewhere / "Tarnwick", std::nullopt, env).copy_every, std::chrono::seconds(3));
}

TEST(FolderTakeOverNote, NamesTheDeadHolder) {
  struct Case {
    OwnerKind owner;
    uint32_t pid;
    std::string_view note;
  } cases[] = {
      {OwnerKind::Desktop, 812,
       "Took the folder over from the Tarnwick desktop app (pid 812), which had stopped without letting go of it."},
      {OwnerKind::Twk, 9, "Took the folder over from twk (pid 9), which had stopped without letting go of it."},
      {OwnerKind::Other, 0,
       "Took the folder over from another Tarnwick program (pid 0), which had stopped without letting go of it."},
  };
  // Only kind and pid differ between the cases. The other lock fields are filler that the note
  // does not use, and pid 0 is printed like any other number.
  for (const auto& c : cases)
    EXPECT_EQ(took_over_note(OwnerLock{c.owner, c.pid, "t", 1, 2, std::nullopt}), c.note);
}

}  // namespace
}  // namespace tw::folder
