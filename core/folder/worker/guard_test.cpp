/*
 * Checks the refusal to start an empty account, and the lookup of the visible folder. Each table
 * case builds a data folder and a visible folder from scratch in a temporary directory, with or
 * without databases and a manifest, then compares the whole message. The location test sets the
 * environment variables that decide the answer.
 */
#include "core/folder/worker/guard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/folder/disk/manifest_index.h"
#include "core/platform/environment.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders first, so a case can name a file in `.tarnwick` directly.
// Binary mode keeps the bytes the same on every platform.
void put_guard_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A manifest that records one file of each kind given, at made-up paths.
std::string guard_manifest(std::initializer_list<FileKind> kinds) {
  // The counter is the last digit of each id, so an id keeps its 36 characters for up to nine
  // kinds.
  Manifest manifest;
  int n = 0;
  for (FileKind kind : kinds) {
    ++n;
    FileRec rec;
    rec.id = "0194b1c2-0000-7000-8000-00000000000" + std::to_string(n);
    rec.kind = kind;
    rec.sha256 = std::string(64, 'a');
    // The number also keeps the paths apart. emplace ignores a path already present, so two Entry
    // kinds at one path would count as one entry.
    std::string path = kind == FileKind::Entry ? "Collections/Books/E" + std::to_string(n) + ".md"
                                               : "other/" + std::to_string(n) + ".json";
    manifest.files.emplace(path, rec);
  }
  return write_manifest_json(manifest);
}

// "data present" sets everything at once and still expects nothing, because the data folder's own
// database decides first. "two entries" mixes in a collection, so 2 rather than 3 shows that only
// entries count. The last case has a database and two entries, and the database message wins.
TEST(CheckDataNotLost, TellsOfAnAccountTheDataFolderLacks) {
  struct Case {
    std::string_view name;
    bool data_db;                     // main.sqlite in the data folder
    bool folder_db;                   // main.sqlite in the folder's .tarnwick
    std::optional<std::string> manifest;  // the folder's manifest.json, when there is one
    std::string_view expect;          // "" for nothing; else the text after "... your folder F holds "
  } cases[] = {
      {"nothing anywhere", false, false, std::nullopt, ""},
      {"data present", true, true, guard_manifest({FileKind::Entry, FileKind::Entry}), ""},
      {"two entries", false, false, guard_manifest({FileKind::Entry, FileKind::Collection, FileKind::Entry}),
       "2 entries from your account."},
      {"one entry", false, false, guard_manifest({FileKind::Entry}), "1 entry from your account."},
      {"no entry files", false, false,
       guard_manifest({FileKind::Collection, FileKind::Setting, FileKind::Attachment, FileKind::Schema}), ""},
      {"unreadable manifest", false, false, std::string("{\"version\":"), ""},
      {"database in the folder", false, true, guard_manifest({FileKind::Entry, FileKind::Entry}), "db"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so no file from an earlier case can change the answer.
    tw::testing::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path folder = dir / "Tarnwick";
    fs::create_directories(data);
    if (c.data_db) put_guard_file(data / "main.sqlite", "");  // even an empty one is the account's
    if (c.folder_db) put_guard_file(folder / ".tarnwick" / "main.sqlite", "SQLite format 3");
    if (c.manifest) put_guard_file(folder / ".tarnwick" / "manifest.json", *c.manifest);
    auto said = check_data_not_lost(data, folder);
    if (c.expect.empty()) {
      // On failure this prints the message that should not have come.
      EXPECT_FALSE(said) << c.name << ": " << said.value_or("");
      continue;
    }
    // Ends the whole test, not just this case, since `said` is dereferenced below.
    ASSERT_TRUE(said) << c.name;
    // "db" is a marker, not expected text: this message has a different shape and names the dot
    // folder too.
    if (c.expect == "db") {
      EXPECT_EQ(*said, "Tarnwick did not find your data in " + data.string() + ", but your folder " + folder.string() +
                           " holds your account's database (in " + (folder / ".tarnwick").string() +
                           "). So it did not start a new, empty account.")
          << c.name;
    } else {
      EXPECT_EQ(*said, "Tarnwick did not find your data in " + data.string() + ", but your folder " + folder.string() +
                           " holds " + std::string(c.expect) + " So it did not start a new, empty account.")
          << c.name;
    }
  }
}

TEST(FolderLocation, FollowsTheFolderVariable) {
  tw::testing::TempDir dir;
  // All three variables are set or cleared, so the settings of the machine running the test cannot
  // decide the result. The pointer file is named but never written, which leaves TW_FOLDER as the
  // only source.
  platform::ScopedEnvVar data{"TW_DATA_DIR", std::nullopt};
  platform::ScopedEnvVar folder{"TW_FOLDER", (dir / "Visible").string()};
  platform::ScopedEnvVar pointer{"TW_LOCATION_FILE", (dir / "location.json").string()};
  // The folder was never created: its place is reported whether or not it exists.
  EXPECT_EQ(folder_location(), dir / "Visible");
}

}  // namespace
}  // namespace tw::folder
