/*
 * Checks the naming functions against tables of inputs and exact results, and against rules that
 * must hold for long or awkward titles. The cutting tests tie the limits in the header to the
 * longest name built around a stem, id tail and extensions included. The later tests follow an id
 * tail from its digits through the candidate stems to its removal, and end with the stems that
 * count as conflict copies and those that do not.
 */
#include "core/folder/format/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/utf8.h"

namespace tw::folder {
namespace {

constexpr std::string_view kNamesId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(SafeFileName, TurnsTitlesIntoLegalNames) {
  struct Case {
    std::string title;
    std::string name;
  };
  // Several rows depend on the order of the steps. In "../../etc/passwd" the slashes become dashes
  // first, giving "..-..-etc-passwd", and only then do the leading dots go, so the inner pair
  // stays. The row with a zero byte passes its length, as the string would otherwise end after
  // "a". "COM10", "LPT" and "Console" stand close to device names and must stay unchanged.
  const Case cases[] = {
      {"a/b: c?", "a-b- c-"},
      {"  Hello   world  ", "Hello world"},
      {"..hidden", "hidden"},
      {"end.", "end"},
      {"end. . ", "end"},
      {" . . ", "Untitled"},
      {"", "Untitled"},
      {"con", "con_"},
      {"Com1.txt", "Com1.txt_"},
      {"nul.tar.gz", "nul.tar.gz_"},
      {"COM10", "COM10"},
      {"LPT", "LPT"},
      {"Console", "Console"},
      {"tab\tand\nline", "tab and line"},
      {"x\x01y", "x y"},
      {"a<b>c|d*e\"f", "a-b-c-d-e-f"},
      {"a\\b", "a-b"},
      {"..", "Untitled"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {std::string("a\0b", 3), "a b"},
      {"no\u00a0break", "no break"},
      {"caf\xff", "caf\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_file_name(c.title), c.name) << c.title;
  }
}

TEST(SafeFileName, CutsLongTitles) {
  EXPECT_EQ(safe_file_name(std::string(150, 'a')), std::string(100, 'a'));
  // The cut text loses its trailing dots; spaces there stay.
  EXPECT_EQ(safe_file_name(std::string(97, 'a') + "..." + "bbb"), std::string(97, 'a'));
  // The first 100 characters are the letters, the space and the dot; the dot is then trimmed,
  // which leaves 99.
  EXPECT_EQ(safe_file_name(std::string(98, 'a') + " .bbb"), std::string(98, 'a') + " ");
}

// Linux and macOS take at most 255 bytes in a file name. A name cut at 100 characters of
// three or four bytes each, with an id tail, ".md.enc" and the temporary sibling's marks
// around it, must still fit, and the cut must not split what a person sees as one character.
TEST(SafeFileName, CutsByBytesBetweenVisibleCharacters) {
  auto repeat = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Different limits stop these titles. Bytes stop the first at 66 characters (198 bytes), the
  // second at 50 (200 bytes) and the families at 11 sequences of 18 bytes each (198 bytes). The
  // accented letters reach 100 scalar values first, after 50 pairs in one and 25 groups of four in
  // the other.
  const std::string titles[] = {
      repeat("\u6f22", 150),                 // CJK, 3 bytes each
      repeat("\U0001F600", 150),             // emoji, 4 bytes each
      repeat("e\u0301", 150),                // letter and combining accent
      repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 40),  // family emoji sequences
      repeat("a\u0301\u0302\u0303", 80),
  };
  for (const std::string& title : titles) {
    std::string name = safe_file_name(title);
    // Candidate 5 carries the longest tail. At worst this is 1 byte for the dot, 200 for the name,
    // 33 for the space and digits and 15 for the endings, 249 in all.
    std::string longest = "." + name_candidates(name, kNamesId)[5] + ".md.enc.twk-tmp";
    EXPECT_LE(name.size(), kMaxNameBytes) << title;
    EXPECT_LE(longest.size(), 255u) << title;
    EXPECT_LE(platform::char_count(name), kMaxNameChars) << title;
    EXPECT_TRUE(platform::is_valid_utf8(name));
    // Nothing in these titles is replaced or trimmed, so the name must be an exact beginning of
    // the title, and what follows it shows where the cut fell.
    EXPECT_TRUE(title.starts_with(name)) << name;
    // The cut falls where the next character begins a new visible character.
    std::string_view rest = std::string_view(title).substr(name.size());
    EXPECT_FALSE(rest.starts_with("\u0301") || rest.starts_with("\u0302") || rest.starts_with("\u0303") ||
                 rest.starts_with("\u200D"))
        << name;
  }
  // One visible character longer than the limit is still cut, between scalar values.
  std::string huge = "a" + repeat("\u0301", 200);
  // No cluster boundary comes after the first letter, so name_cut falls back to the scalar values
  // that fit: the letter and 99 accents, 100 characters in 199 bytes.
  std::string name = safe_file_name(huge);
  EXPECT_LE(name.size(), kMaxNameBytes);
  EXPECT_TRUE(platform::is_valid_utf8(name));
}

TEST(SafeFileName, HostileTitlesNeverLeaveTheirFolder) {
  const std::string titles[] = {"../../etc/passwd", "..", ".", "/", "a\\b", "C:\\Windows",
                                std::string("\0\0", 2), "\x1b[31m", ". ./.", std::string(300, '.') + "x",
                                std::string(300, '/'), "\x7f"};
  for (const std::string& title : titles) {
    std::string name = safe_file_name(title);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    EXPECT_NE(name.front(), '.') << name;
    EXPECT_NE(name.back(), '.') << name;
    // The bytes are read as unsigned because a plain char may be signed, and a byte of 0x80 or
    // more would then compare as negative.
    for (unsigned char c : name) EXPECT_GE(c, 0x20) << name;
  }
}

TEST(FileNameIdTail, KeepsTheLastHexDigitsInLowerCase) {
  EXPECT_EQ(id_hex_tail(kNamesId, 4), "4a5b");
  EXPECT_EQ(id_hex_tail(kNamesId, 32), "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b");
  // The dash is dropped before counting, so four digits are left, fewer than the eight asked for,
  // and all come back.
  EXPECT_EQ(id_hex_tail("AB-CD", 8), "abcd");
  EXPECT_EQ(id_hex_tail("xyz", 4), "");
}

TEST(FileNameCandidates, GrowTheIdTail) {
  auto got = name_candidates("Notes", kNamesId);
  const std::array<std::string, 6> want = {"Notes", "Notes 4a5b", "Notes 3f4a5b", "Notes 2e3f4a5b",
                                           "Notes 0c1d2e3f4a5b", "Notes 0190a1b2c3d47e5f8a9b0c1d2e3f4a5b"};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(name_matches("notes 4A5B", "Notes", kNamesId));
  EXPECT_TRUE(name_matches("NOTES", "Notes", kNamesId));
  // One wrong digit is enough to make the stem another item's, and a plain number after the name
  // is no id tail.
  EXPECT_FALSE(name_matches("Notes 4a5c", "Notes", kNamesId));
  EXPECT_FALSE(name_matches("Notes 1", "Notes", kNamesId));
}

TEST(FileNameStripIdSuffix, GivesTheTitleBack) {
  struct Case {
    std::string stem;
    std::optional<std::string_view> id;
    std::string title;
  };
  // The rows "4a5b" and " 4a5b" hold nothing besides the tail, so they come back whole and no
  // title turns empty.
  const Case cases[] = {
      {"Notes 4A5B", kNamesId, "Notes"},
      {"Notes 0c1d2e3f4a5b", kNamesId, "Notes"},
      {"Notes 0190a1b2c3d47e5f8a9b0c1d2e3f4a5b", kNamesId, "Notes"},
      {"4a5b", kNamesId, "4a5b"},
      {" 4a5b", kNamesId, " 4a5b"},
      {"Notes 4a5c", kNamesId, "Notes 4a5c"},
      {"Notes 4a5b", std::nullopt, "Notes 4a5b"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_id_suffix(c.stem, c.id), c.title) << c.stem;
}

TEST(FileNameConflictCopy, TellsCloudDriveCopies) {
  struct Case {
    std::string stem;
    std::optional<CloudDrive> drive;
    std::string source;
  };
  // The rows without a drive sit just outside a pattern: 0 and 1 are not copy numbers, three
  // digits are too many, brackets need digits inside, and a machine name needs capitals.
  // "Q3-report-MYPC1" shows that an earlier dash in the title survives.
  const Case cases[] = {
      {"Report.sync-conflict-20261011-070000-ABCDEFG", CloudDrive::syncthing, "Report"},
      {"Report.SYNC-CONFLICT-x", CloudDrive::syncthing, "Report"},
      {"Report (conflicted copy 2026-10-11)", CloudDrive::dropbox, "Report"},
      {"Report (Bob's conflicted copy)", CloudDrive::dropbox, "Report"},
      {"Report (1)", CloudDrive::google_drive, "Report"},
      {"Report (12)", CloudDrive::google_drive, "Report"},
      {"Report-DESKTOP-AB12CD3", CloudDrive::onedrive, "Report"},
      {"Report-LAPTOP7", CloudDrive::onedrive, "Report"},
      {"Q3-report-MYPC1", CloudDrive::onedrive, "Q3-report"},
      {"Report 2", CloudDrive::icloud, "Report"},
      {"Report 10", CloudDrive::icloud, "Report"},
      {"Report 1", std::nullopt, ""},
      {"Report 0", std::nullopt, ""},
      {"Report 123", std::nullopt, ""},
      {"Report (old)", std::nullopt, ""},
      {"Report ()", std::nullopt, ""},
      {"Report-desktop-ab12", std::nullopt, ""},
      {"Report", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::optional<ConflictCopy> got = conflict_copy_of(c.stem);
    // This has to stop the test on a mismatch, since the lines below read *c.drive whenever a copy
    // was found.
    ASSERT_EQ(got.has_value(), c.drive.has_value()) << c.stem;
    if (got) {
      EXPECT_EQ(got->drive, *c.drive) << c.stem;
      EXPECT_EQ(got->source_stem, c.source) << c.stem;
    }
  }
  EXPECT_EQ(cloud_drive_name(CloudDrive::google_drive), "Google Drive");
}

}  // namespace
}  // namespace tw::folder
