/*
 * Follows a signed feed entry through the release check: signature, notes, download address,
 * received bytes, staged file and the swap of the program on disk. The tests share the
 * UpdateGround fixture: signed_entry makes entries that hold under key_hex_, and program_ is a
 * real file that install_new_program and apply_staged replace. Refusals are compared by their
 * error text, so a message reworded in the checks has to be reworded here too.
 */
#include "core/twk/update/release_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/hex.h"
#include "core/twk/update/update_test_support.h"

namespace tw::update {
namespace {

using ReleaseCheck = UpdateGround;

// The entry is signed once for 0.1.7. Each refusal below then alters a single input, so it can
// come only from that input.
TEST_F(ReleaseCheck, ReleaseSignatureHoldsOnlyOverItsEntry) {
  const std::string bytes = "new program";
  FileRef f = signed_entry("0.1.7", bytes, "https://127.0.0.1:9/cli/twk-0.1.7-linux-x64");
  EXPECT_TRUE(verify_release_signature(f, "0.1.7", kPlatformName, key_hex_).has_value());
  // Upper-case hex and blanks around the signature and digest are accepted.
  FileRef upper = f;
  for (char& c : *upper.signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.signature = "  " + *upper.signature + " ";
  upper.sha256 = " " + upper.sha256;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_release_signature(upper, "0.1.7", kPlatformName, key_hex_).has_value());

  struct Case {
    std::string name;
    FileRef file;
    std::string version;
    std::string key;
    std::string message;
  };
  FileRef unsigned_entry = f;
  unsigned_entry.signature.reset();
  FileRef odd = f;
  // Dropping one character leaves an odd number of hexadecimal digits, which cannot be whole
  // bytes. Such a signature counts as none, hence kNoSignatureMessage and not
  // kWrongSignatureMessage.
  odd.signature = f.signature->substr(1);
  FileRef bigger = f;
  bigger.size += 1;
  FileRef other_digest = f;
  other_digest.sha256[0] = other_digest.sha256[0] == '0' ? '1' : '0';
  // A freshly made key is well formed but did not sign the entry; the text "xyz" below is no key
  // at all and gets its own error.
  const std::string other_key = core::to_hex(core::Ed25519Signer::generate()->public_key());
  const Case cases[] = {
      {"no signature", unsigned_entry, "0.1.7", key_hex_, std::string(kNoSignatureMessage)},
      {"not hex", odd, "0.1.7", key_hex_, std::string(kNoSignatureMessage)},
      {"other version", f, "0.1.8", key_hex_, std::string(kWrongSignatureMessage)},
      {"other size", bigger, "0.1.7", key_hex_, std::string(kWrongSignatureMessage)},
      {"other digest", other_digest, "0.1.7", key_hex_, std::string(kWrongSignatureMessage)},
      {"other key", f, "0.1.7", other_key, std::string(kWrongSignatureMessage)},
      {"bad key", f, "0.1.7", "xyz", "bad release key"},
  };
  for (const Case& c : cases) {
    auto r = verify_release_signature(c.file, c.version, kPlatformName, c.key);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.message) << c.name;
  }
}

TEST_F(ReleaseCheck, NotesAreShownOnlyWhenTheSecondSignatureHolds) {
  const std::string bytes = "new program";
  FileRef f = signed_entry("0.1.7", bytes, "https://127.0.0.1:9/x", "Faster \x1b[1msync\x1b[0m.");
  auto notes = [&](const FileRef& e, std::string_view version) {
    return verified_notes(key_hex_, "twk", version, kPlatformName, e.sha256, e.size, e.notes, e.signatureV2);
  };
  EXPECT_EQ(notes(f, "0.1.7"), "Faster sync.");
  FileRef changed = f;
  changed.notes = "Faster sync!";
  EXPECT_EQ(notes(changed, "0.1.7"), std::nullopt);
  FileRef without = f;
  without.signatureV2.reset();
  EXPECT_EQ(notes(without, "0.1.7"), std::nullopt);
  // 0.1.8 is a plain version but not the signed one; v0.1.7 below is refused for its form, as the
  // leading letter makes it not plain.
  EXPECT_EQ(notes(f, "0.1.8"), std::nullopt);
  EXPECT_EQ(notes(f, "v0.1.7"), std::nullopt);
}

TEST_F(ReleaseCheck, DownloadedBytesMustMatchTheEntry) {
  const std::string bytes(1024, 'x');
  FileRef f = signed_entry("0.1.7", bytes, "https://127.0.0.1:9/x");
  EXPECT_TRUE(check_download(bytes, f).has_value());
  // The extra byte changes the digest too, yet the error speaks of 1025 against 1024 bytes: the
  // size complaint comes before the digest one.
  auto longer = check_download(bytes + "y", f);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().text(), "The download has 1025 bytes, the feed says 1024. Nothing was changed; try again later.");
  std::string other = bytes;
  other[0] = 'y';
  auto wrong = check_download(other, f);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "The download's SHA-256 is " + core::sha256_hex(other) + ", the feed says " + f.sha256 +
                                      ". Nothing was changed.");
}

TEST_F(ReleaseCheck, DownloadAddressesOutsideTheServerAreRefusedBeforeAnyRequest) {
  // In order: a foreign host, http in place of https, an address on the right server that is still
  // refused, and a size one byte above kMaxDownloadSize (314,572,800 + 1).
  struct Case {
    std::string url;
    uint64_t size;
    std::string message;
  } cases[] = {
      {"https://elsewhere.example/cli/twk-0.1.7-linux-x64", 4,
       "The feed names a download outside https://127.0.0.1:9/: https://elsewhere.example/cli/twk-0.1.7-linux-x64. "
       "Nothing was changed."},
      {"http://127.0.0.1:9/cli/twk-0.1.7-linux-x64-aaaaa", 4,
       "The feed names a download outside https://127.0.0.1:9/: http://127.0.0.1:9/cli/twk-0.1.7-linux-x64-aaaaa. "
       "Nothing was changed."},
      {"https://127.0.0.1:9/x", 4, "The feed names a download outside https://127.0.0.1:9/: https://127.0.0.1:9/x. Nothing was changed."},
      {"https://127.0.0.1:9/cli/twk-0.1.7-linux-x64", 314'572'801,
       "The feed names a file of 314572801 bytes; that is too big for twk."},
  };
  for (const Case& c : cases) {
    FileRef f{c.url, "ab", c.size, "00", std::nullopt, std::nullopt, std::nullopt};
    auto r = download_update_file(f);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST_F(ReleaseCheck, InstallMovesTheOldProgramAside) {
  // 0751 is an unusual mode, so finding it again on the new file shows that it was carried over
  // from the old program and not left to a default.
  ASSERT_EQ(chmod(program_.c_str(), 0751), 0);
  ASSERT_TRUE(install_new_program(program_, "v2").has_value());
  EXPECT_EQ(read_file_text(program_), "v2");
  EXPECT_EQ(read_file_text(program_.parent_path() / "twk.old"), "old program");
  EXPECT_EQ(std::filesystem::status(program_).permissions() & std::filesystem::perms::all, std::filesystem::perms(0751));
  EXPECT_FALSE(std::filesystem::exists(program_.parent_path() / "twk.new"));
  // An old file that cannot be deleted (a folder here) sends the program to the dated name.
  std::filesystem::remove(program_.parent_path() / "twk.old");
  // The folder must hold something: std::filesystem::remove deletes an empty folder but fails on
  // one with contents.
  std::filesystem::create_directories(program_.parent_path() / "twk.old" / "inside");
  ASSERT_TRUE(install_new_program(program_, "v3").has_value());
  EXPECT_EQ(read_file_text(program_), "v3");
  EXPECT_EQ(read_file_text(program_.parent_path() / ("twk.old-" + std::to_string(now_))), "v2");
  // A bare name has an empty parent path, so there is no folder to put the new and old files in.
  EXPECT_EQ(install_new_program("twk", "x").error().text(), "twk has no folder");
}

TEST_F(ReleaseCheck, InstallNeverWritesThroughALinkLeftUnderTheNewName) {
  const auto target = dir_ / "elsewhere" / "precious";
  write_file_text(target, "keep me");
  // A plain open for writing would follow this link and overwrite the file it points to, so both
  // the target and the program are read back afterwards.
  std::filesystem::create_symlink(target, program_.parent_path() / "twk.new");
  ASSERT_TRUE(install_new_program(program_, "v2").has_value());
  EXPECT_EQ(read_file_text(target), "keep me");
  EXPECT_EQ(read_file_text(program_), "v2");
}

TEST_F(ReleaseCheck, OnlyOurOldCopiesAreRemoved) {
  const auto folder = program_.parent_path();
  const char* ours[] = {"twk.old", "TWK.OLD-1700000000", "twk.old-5"};
  // Near misses: the dash needs at least one digit after it and nothing but digits, so "twk.old-"
  // and "twk.old-12a" stay. "twk" is the program itself, which already exists and is therefore not
  // written below.
  const char* others[] = {"twk.old-notes.txt", "twk.older", "twk.old-", "twk.old-12a", "twk.oldbackup", "twk"};
  for (const char* n : ours) write_file_text(folder / n, "x");
  for (const char* n : others) {
    if (std::string_view(n) != "twk") write_file_text(folder / n, "x");
  }
  remove_old_copies(program_);
  for (const char* n : ours) EXPECT_FALSE(std::filesystem::exists(folder / n)) << n;
  for (const char* n : others) EXPECT_TRUE(std::filesystem::exists(folder / n)) << n;
  // The running program is never removed, even under an old copy's name.
  write_file_text(folder / "twk.old", "running");
  // The name fits the pattern of an old copy, but the same path is given as the program, and that
  // exclusion wins.
  remove_old_copies(folder / "twk.old");
  EXPECT_TRUE(std::filesystem::exists(folder / "twk.old"));
}

TEST_F(ReleaseCheck, StagedFilesAreRemovedOnlyInsideTheStagingFolder) {
  const auto inside = staging_folder() / "twk-0.1.7";
  const auto outside = dir_ / "elsewhere" / "twk-0.1.7";
  write_file_text(inside, "x");
  write_file_text(outside, "x");
  // Starts with the staging folder's path but climbs out through two ".." steps; comparing path
  // prefixes as text would take it for a file inside.
  remove_staged_file(staging_folder() / ".." / ".." / "elsewhere" / "twk-0.1.7");
  remove_staged_file(outside);
  EXPECT_TRUE(std::filesystem::exists(outside));
  remove_staged_file(inside);
  EXPECT_FALSE(std::filesystem::exists(inside));
}

TEST_F(ReleaseCheck, StagedFilesAreCheckedAgainBeforeTheyArePutInPlace) {
  const std::string bytes = "program 0.1.7";
  const auto path = staging_folder() / "twk-0.1.7";
  write_file_text(path, bytes);
  Staged staged{"0.1.7", signed_entry("0.1.7", bytes, "https://127.0.0.1:9/x"), path.string(), std::nullopt};
  EXPECT_TRUE(staged_matches("0.1.7", staged));
  EXPECT_FALSE(staged_matches("0.1.8", staged));

  // Changed on disk after staging: refused, the program untouched.
  write_file_text(path, "program 0.1.X");
  auto changed = apply_staged(program_, staged);
  ASSERT_FALSE(changed.has_value());
  EXPECT_TRUE(changed.error().text().starts_with("The download's SHA-256 is ")) << changed.error().text();
  EXPECT_EQ(read_file_text(program_), "old program");

  // No downgrade, whatever the signature says.
  const auto older_path = staging_folder() / "twk-0.1.5";
  write_file_text(older_path, "program 0.1.5");
  // This entry is signed and matches its file, so the refusal can come only from comparing 0.1.5
  // with the running 0.1.6.
  Staged older{"0.1.5", signed_entry("0.1.5", "program 0.1.5", "https://127.0.0.1:9/x"), older_path.string(), std::nullopt};
  auto downgrade = apply_staged(program_, older);
  ASSERT_FALSE(downgrade.has_value());
  EXPECT_EQ(downgrade.error().text(), "twk 0.1.5 is not newer than 0.1.6.");

  write_file_text(path, bytes);
  ASSERT_TRUE(apply_staged(program_, staged).has_value());
  EXPECT_EQ(read_file_text(program_), bytes);
}

TEST_F(ReleaseCheck, ErrorLinesAreOneCleanLine) {
  EXPECT_EQ(error_line(UpdateError{"Could not reach x", {"timeout"}}), "Could not reach x: timeout");
  EXPECT_EQ(error_line(UpdateError{"\x1b[1m", {}}), "It did not pass its checks.");
  // 300 letters are cut to 199 plus the ellipsis, which makes 200 characters; the ellipsis takes 3
  // bytes in UTF-8, so size() is 202.
  EXPECT_EQ(error_line(UpdateError{std::string(300, 'a'), {}}).size(), 199u + std::string("…").size());
}

}  // namespace
}  // namespace tw::update
