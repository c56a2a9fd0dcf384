/*
 * Runs real exports into a sandbox folder, reads the finished archives back with libzip and
 * compares their entry names, order, bytes and times with what was put in. The fixture opens an
 * engine, seeds a few rows and closes it before a test body starts; the tests then add a visible
 * folder, stored attachments or obstacles and call the export. Failure cases also compare a
 * listing of the disk before and after, so a stray side file or a harmed older archive shows up as
 * a difference. The archives are judged through the helpers at the top, and two tests skip
 * themselves where the user or file system cannot produce the failure they need.
 */
#include "core/tarnwick-core/storage/export_zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;
using locked_test::LockedSandbox;
using tw::testing::read_file;
using tw::testing::write_file;

// One archive entry as libzip reports it. `bytes` stays empty when the reader was asked to leave
// the contents out, so an empty value there says nothing about the stored file.
struct ZipEntry {
  std::string name;
  std::string bytes;
  time_t mtime = 0;
  bool zip64_sized = false;  // the size needed the large-file form
};

// Lists the entries in archive order, which lets callers check the order as well as the names.
// ZIP_CHECKCONS makes the open itself fail on an archive whose headers disagree. ASSERT_* needs a
// void function, so a failed open is recorded with EXPECT and an empty list is returned; the
// caller's own comparison then fails too.
std::vector<ZipEntry> read_zip_entries(const fs::path& p, bool with_bytes = true) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(z, nullptr) << "zip error " << err;
  std::vector<ZipEntry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    ZipEntry e;
    e.name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    e.mtime = st.mtime;
    // A 32-bit size field uses 0xFFFFFFFF as the marker for "see the large-file record", so
    // 4294967295 itself already needs that record and the test is >=, not >.
    e.zip64_sized = st.size >= 0xFFFFFFFFu;
    if (with_bytes) {
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      char buf[8192];
      // zip_fread gives 0 at the end and -1 on an error, and both end the loop; a read that breaks
      // off shows as bytes that are too short.
      zip_int64_t n;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) e.bytes.append(buf, static_cast<size_t>(n));
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_close(z);
  return out;
}

// Keeps the archive order unsorted, so comparing the result with a literal list also checks the
// order of writing.
std::vector<std::string> export_entry_names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> out;
  for (const ZipEntry& e : entries) out.push_back(e.name);
  return out;
}

std::string report_json_text(const ExportReport& report) {
  std::string out;
  json::write_value(out, export_report_json(report));
  return out;
}

// The earliest time a zip entry can hold, read back the way the reader reads it (local time).
time_t dos_epoch_local() {
  // tm_year counts from 1900 and tm_mon from 0, so 80, 0 and 1 mean 1 January 1980. mktime goes by
  // the current zone, which the fixture sets to UTC first; tm_isdst = -1 leaves daylight saving
  // for it to work out.
  struct tm tm {};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Every file and folder under `dir` with the bytes of the files: a tree to compare before and after.
std::vector<std::pair<std::string, std::string>> export_tree_of(const fs::path& dir) {
  // A folder that does not exist gives an empty list, the same as an empty one. The iterator does
  // not follow links to folders by default, so a link pointing back up the tree cannot make the
  // walk endless.
  std::vector<std::pair<std::string, std::string>> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    // is_regular_file looks through a link, hence the separate is_symlink check: a link is listed
    // under its name with the "<folder>" mark and its target is not read.
    out.emplace_back(rel, e.is_regular_file() && !e.is_symlink() ? read_file(e.path()) : std::string("<folder>"));
  }
  // Directory iteration has no fixed order; without the sort two listings of the same tree could
  // compare unequal.
  std::sort(out.begin(), out.end());
  return out;
}

// Makes a folder unwritable even for root while the value lives.
class ImmutableFolder {
 public:
  // Remembers whether the flag was really set, so that the destructor clears only what this object
  // put there. While the flag stands, nothing in the folder can be created, renamed or removed, so
  // it must be gone before the sandbox is cleaned up.
  explicit ImmutableFolder(const fs::path& dir) : dir_(dir) { ok_ = set(true); }
  ~ImmutableFolder() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  // Reads the current flags and changes the immutable bit alone, keeping the others. Gives false
  // when the folder cannot be opened, the file system has no such flags, or the process lacks the
  // right to set this one.
  bool set(bool on) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path dir_;
  bool ok_ = false;
};

// Shared setup: a sandbox, an engine opened on its "data" folder, one collection and ten entries.
// The engine is closed after seeding, so the exports here run on a closed engine object that still
// answers whether the locked key is ready.
class ExportZip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader gives entry times in local time; a fixed zone keeps the comparison plain.
    box_.set("TZ", "UTC");
    // The C library may go on using the old zone until it reads TZ again.
    tzset();
    // Must come before the engine is opened. The virtual call reaches a derived fixture's answer
    // because SetUp runs on the fully built object, not in a constructor.
    if (locked_off()) box_.set("TW_LOCKED_OFF", "1");
    auto e = Engine::open_at({data(), std::string(case_test::kDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    seed_rows();
    engine_->close();
  }
  void TearDown() override { tzset(); }

  virtual bool locked_off() const { return false; }

  // Stores collection c1 and the entries e0 to e9 in one write. The first failing row hands its
  // error out through the write, where the ASSERT shows it. The count of ten is checked again in
  // the exported copy.
  void seed_rows() {
    auto r = engine_->write([&](Connection& c) -> Result<bool> {
      if (auto s = store_collection_row(c, case_test::collection_row("c1", "Books"), "{}"); !s) return fail(s.error());
      for (int i = 0; i < 10; ++i) {
        auto s = store_entry_row(c, case_test::entry_row("e" + std::to_string(i), "c1", "Book " + std::to_string(i)), "{}");
        if (!s) return fail(s.error());
      }
      return true;
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // A visible folder with what the person has, the folder's own machinery, links and an empty folder.
  fs::path make_visible_folder() {
    // Seven of the files written here are expected in an archive: AGENTS.md, Notes.md,
    // Archive/tarnwick.sqlite and the four under Collections. With the two databases that makes
    // the nine entries the tests count, so a file added here changes those numbers.
    const fs::path f = dir() / "Tarnwick";
    write_file(f / "Collections/Books/Dune.md", "# Dune\n");
    write_file(f / "Collections/Books/_schema.md", "schema\n");
    write_file(f / "Collections/Books/cover.png", std::string(5000, 'p'));
    write_file(f / "Collections/Zines/a.md", "a\n");
    write_file(f / "AGENTS.md", "agents\n");
    write_file(f / "Notes.md", "notes\n");
    // This file, its -wal and the .tarnwick folder are expected to stay out of the archive.
    // Archive/tarnwick.sqlite has the same name one level down and is expected in it, which proves
    // that the place decides and not the name alone.
    write_file(f / "tarnwick.sqlite", "copy for AI tools");
    write_file(f / "tarnwick.sqlite-wal", "wal");
    write_file(f / ".tarnwick/status.json", "{}");
    write_file(f / "Archive/tarnwick.sqlite", "the person's own file");
    // Only files become entries, so these two folders leave no trace in the expected lists.
    fs::create_directories(f / "Empty/Inner");
    fs::create_symlink(f / "Notes.md", f / "Link.md");
    // The link leads to the folder's own parent: an export that followed it would take in the
    // sandbox's databases and come back round to this folder.
    fs::create_directory_symlink(dir(), f / "Outside");
    return f;
  }

  int64_t count_in(Connection& c, std::string_view table) {
    return locked_test::value_of<int64_t>(c, fmt::format("SELECT count(*) FROM {}", table));
  }

  fs::path dir() const { return box_.dir(); }
  fs::path data() const { return box_.dir() / "data"; }

  // Declared before the engine, so it is destroyed after it and the sandbox outlives the engine
  // that has its data there.
  LockedSandbox box_;
  std::optional<Engine> engine_;
};

TEST_F(ExportZip, ArchiveHoldsTheDatabasesThenTheFolderFilesInByteOrder) {
  const fs::path folder = make_visible_folder();
  ASSERT_TRUE(engine_->locked().ready());
  // "out" does not exist yet, so the export has to create the target's parent folder itself.
  const fs::path target = dir() / "out/export.zip";
  auto report = export_to_zip(*engine_, folder, target);
  ASSERT_TRUE(report) << report.error().text();

  const std::vector<ZipEntry> entries = read_zip_entries(target);
  // Byte order puts capitals before "_" and "_" before small letters: Dune.md (0x44), _schema.md
  // (0x5F), cover.png (0x63). An order that ignores case would differ.
  EXPECT_EQ(export_entry_names(entries),
            (std::vector<std::string>{"database/main.sqlite", "database/locked.sqlite", "folder/AGENTS.md",
                                      "folder/Archive/tarnwick.sqlite", "folder/Collections/Books/Dune.md",
                                      "folder/Collections/Books/_schema.md", "folder/Collections/Books/cover.png",
                                      "folder/Collections/Zines/a.md", "folder/Notes.md"}));
  // Entries carry one fixed time instead of the files' own.
  for (const ZipEntry& e : entries) EXPECT_EQ(e.mtime, dos_epoch_local()) << e.name;
  EXPECT_EQ(entries[4].bytes, "# Dune\n");
  EXPECT_EQ(entries[6].bytes, std::string(5000, 'p'));

  EXPECT_EQ(report->path, target);
  EXPECT_EQ(report->files, 9u);
  EXPECT_EQ(report->entry_files, 2u) << "Dune.md and a.md; not _schema.md, cover.png or Notes.md";
  EXPECT_EQ(report->bytes, fs::file_size(target));
  EXPECT_EQ(report->folder, folder);
  EXPECT_EQ(export_tree_of(dir() / "out"), (std::vector<std::pair<std::string, std::string>>{{"export.zip", read_file(target)}}))
      << "no side file is left";

  // The plain copy opens with the same rows; the locked copy opens with the account's key only.
  write_file(dir() / "main-copy.sqlite", entries[0].bytes);
  write_file(dir() / "locked-copy.sqlite", entries[1].bytes);
  {
    auto plain = open_connection(dir() / "main-copy.sqlite");
    ASSERT_TRUE(plain);
    auto source = open_connection(data() / "main.sqlite");
    ASSERT_TRUE(source);
    for (std::string_view table : {"collection", "entry", "log", "meta"}) {
      EXPECT_EQ(count_in(*plain, table), count_in(*source, table)) << table;
    }
    // Equal counts would also hold for two empty databases; the ten seeded rows rule that out.
    EXPECT_EQ(count_in(*plain, "entry"), 10);
  }
  const LockedKey key = engine_->locked().ready_state()->key;
  auto keyed = locked_test::keyed(dir() / "locked-copy.sqlite", key);
  ASSERT_TRUE(keyed) << keyed.error().text();
  auto original = locked_test::keyed(data() / "locked.sqlite", key);
  ASSERT_TRUE(original);
  EXPECT_EQ(count_in(*keyed, "meta"), count_in(*original, "meta"));
  // SQLite-style encryption may accept a key and fail only at the first read, so the schema is
  // queried as well. The check passes whichever of the two steps refuses the wrong key.
  auto wrong = locked_test::keyed(dir() / "locked-copy.sqlite", locked_test::key_of(99));
  EXPECT_FALSE(wrong && prepare_sql(*wrong, "SELECT count(*) FROM sqlite_schema"));
}

TEST_F(ExportZip, TargetInsideTheFolderIsRefusedBeforeAnythingIsWritten) {
  const fs::path folder = make_visible_folder();
  fs::create_directory_symlink(folder, dir() / "into-folder");
  fs::create_directory_symlink(folder / "Collections", dir() / "into-collections");
  const auto before = export_tree_of(dir());
  const fs::path cwd = fs::current_path();
  // `run_in` is the working directory for the call, which gives the relative targets their
  // meaning: "../into-folder/out.zip" run in "out" goes up to the sandbox and through the link
  // into the visible folder. The rows also cover parents that do not exist yet, a "..", a link to
  // a subfolder, and the folder itself as the target.
  struct Case {
    fs::path target;
    fs::path run_in;
  } cases[] = {
      {"./out.zip", folder},
      {"out.zip", folder / "Collections"},
      {folder / "out.zip", cwd},
      {folder / "New/Deeper/out.zip", cwd},
      {folder / "Collections/../out.zip", cwd},
      {dir() / "into-folder/out.zip", cwd},
      {dir() / "into-folder/New/out.zip", cwd},
      {dir() / "into-collections/Books/out.zip", cwd},
      {"../into-folder/out.zip", dir() / "out"},
      {folder, cwd},
      {dir() / "into-folder/", cwd},
  };
  // One case runs inside "out", so it must exist before the loop; the listing to compare with is
  // taken after it for the same reason.
  fs::create_directories(dir() / "out");
  const auto with_out = export_tree_of(dir());
  for (const Case& c : cases) {
    fs::current_path(c.run_in);
    auto r = export_to_zip(*engine_, folder, c.target);
    // The working directory belongs to the whole process. It is put back before the assertions,
    // since a failing ASSERT leaves the test at once.
    fs::current_path(cwd);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().code, ErrorCode::Invalid) << c.target;
    EXPECT_EQ(r.error().message, "The export cannot go inside the folder it copies.") << c.target;
    EXPECT_EQ(r.error().fix, "Choose a place outside the folder, for example your Downloads or Desktop.") << c.target;
    EXPECT_EQ(export_tree_of(dir()), with_out) << c.target << ": nothing is written";
  }
  // Only the "out" folder was added between the two listings.
  EXPECT_EQ(before.size() + 1, with_out.size());

  // Beside the folder, also under a name that starts like it, the export goes ahead.
  for (const fs::path& beside : {dir() / "Tarnwick-2/out.zip", dir() / "Tarnwick.zip"}) {
    // "Tarnwick-2" and "Tarnwick.zip" both begin with the folder's name, so comparing the paths as
    // plain text prefixes would refuse them.
    auto r = export_to_zip(*engine_, folder, beside);
    ASSERT_TRUE(r) << beside << ": " << r.error().text();
    EXPECT_TRUE(fs::is_regular_file(beside));
  }
}

TEST_F(ExportZip, WithoutAFolderOnlyTheDatabasesAndTheReportNamesNone) {
  const fs::path target = dir() / "plain.zip";
  auto none = export_to_zip(*engine_, std::nullopt, target);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(export_entry_names(read_zip_entries(target, false)),
            (std::vector<std::string>{"database/main.sqlite", "database/locked.sqlite"}));
  EXPECT_EQ(none->files, 2u);
  EXPECT_FALSE(none->folder);
  const std::string none_json = report_json_text(*none);
  // The whole text is compared, which fixes the order of the keys and shows that "folder" is left
  // out instead of being written as null.
  EXPECT_EQ(none_json, fmt::format(R"({{"bytes":{},"entryFiles":0,"files":2,"path":"{}"}})", none->bytes,
                                   target.string()));

  // A folder that is not on disk adds nothing but is still named.
  auto gone = export_to_zip(*engine_, dir() / "NotThere", target);
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_EQ(gone->files, 2u);
  EXPECT_EQ(gone->folder, dir() / "NotThere");
  EXPECT_NE(report_json_text(*gone).find("\"folder\":\"" + (dir() / "NotThere").string()),
            std::string::npos);
}

TEST_F(ExportZip, StoredAttachmentsComeAlongWithOrWithoutAFolder) {
  // The engine keeps attachment files in its app data folder (here the data folder).
  write_file(data() / "Attachments/2026-12/a.png", "stored a");
  write_file(data() / "Attachments/2026-12/b.pdf", "stored b");
  write_file(data() / "Attachments/2027-01/c.txt", "stored c");
  const fs::path target = dir() / "plain.zip";
  const std::vector<std::string> with_stored{"database/main.sqlite", "database/locked.sqlite",
                                             "folder/Attachments/2026-12/a.png", "folder/Attachments/2026-12/b.pdf",
                                             "folder/Attachments/2027-01/c.txt"};
  // No folder at all and a folder missing from the disk must give the same entries. Both rounds
  // write to the same target, so the second also replaces an archive.
  for (const std::optional<fs::path>& folder : {std::optional<fs::path>(), std::optional<fs::path>(dir() / "NotThere")}) {
    auto report = export_to_zip(*engine_, folder, target);
    ASSERT_TRUE(report) << report.error().text();
    const std::vector<ZipEntry> entries = read_zip_entries(target);
    ASSERT_EQ(export_entry_names(entries), with_stored);
    EXPECT_EQ(entries[3].bytes, "stored b");
    EXPECT_EQ(report->files, 5u);
    EXPECT_EQ(report->entry_files, 0u);
  }

  // The visible folder's own copy of a path is taken once; what it lacks comes from the store, in
  // byte order among the folder's files.
  const fs::path folder = dir() / "Tarnwick";
  // Same relative path as a stored file but other bytes, so the content of the entry tells which
  // copy was taken.
  write_file(folder / "Attachments/2026-12/a.png", "folder a");
  write_file(folder / "Collections/Books/Dune.md", "# Dune\n");
  write_file(folder / "Notes.md", "notes\n");
  auto report = export_to_zip(*engine_, folder, target);
  ASSERT_TRUE(report) << report.error().text();
  const std::vector<ZipEntry> entries = read_zip_entries(target);
  ASSERT_EQ(export_entry_names(entries),
            (std::vector<std::string>{"database/main.sqlite", "database/locked.sqlite",
                                      "folder/Attachments/2026-12/a.png", "folder/Attachments/2026-12/b.pdf",
                                      "folder/Attachments/2027-01/c.txt", "folder/Collections/Books/Dune.md",
                                      "folder/Notes.md"}));
  EXPECT_EQ(entries[2].bytes, "folder a");
  // Two databases, a.png from the folder, b.pdf and c.txt from the store, then Dune.md and
  // Notes.md. A second a.png would make it eight.
  EXPECT_EQ(report->files, 7u);
  EXPECT_EQ(report->entry_files, 1u);
}

TEST_F(ExportZip, TargetWithoutAFileNameGoesIntoThatFolderAsExportZip) {
  const fs::path place = dir() / "Downloads";
  fs::create_directories(place);
  // A side file left by an export that was cut off is replaced, never taken into the archive.
  write_file(place / "export.zip.part", "old part");
  write_file(place / "export.zip.db.part", "old copy");
  // The closing slash leaves the path without a file name, and the report then gives the full path
  // with export.zip added.
  auto r = export_to_zip(*engine_, std::nullopt, fs::path(place.string() + "/"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->path, place / "export.zip");
  EXPECT_EQ(export_entry_names(read_zip_entries(place / "export.zip", false)).size(), 2u);
  EXPECT_EQ(export_tree_of(place).size(), 1u) << "only export.zip is left";
}

TEST_F(ExportZip, ExistingArchiveIsReplacedOnlyWhenTheNewOneIsComplete) {
  const fs::path folder = make_visible_folder();
  const fs::path place = dir() / "Downloads";
  const fs::path target = place / "out.zip";
  write_file(target, "the last export");

  // The archive part cannot be made (a folder of the person's holds its name): the export fails
  // after both database copies, and leaves the old archive and no copy behind.
  write_file(place / "out.zip.part/keep.txt", "mine");
  auto blocked = export_to_zip(*engine_, folder, target);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ErrorCode::Storage);
  EXPECT_EQ(blocked.error().message, "Could not create the export file: Is a directory.");
  EXPECT_EQ(blocked.error().fix, "Check the place you export to has space and is writable.");
  EXPECT_EQ(read_file(target), "the last export");
  EXPECT_FALSE(fs::exists(place / "out.zip.db.part"));
  EXPECT_FALSE(fs::exists(place / "out.zip.locked.part"));
  EXPECT_EQ(read_file(place / "out.zip.part/keep.txt"), "mine");
  // Frees the name again, because the last export of this test goes to the same target and has to
  // succeed.
  fs::remove_all(place / "out.zip.part");

  // The parent of the target is a file: nothing can be made.
  write_file(dir() / "file", "x");
  auto no_parent = export_to_zip(*engine_, folder, dir() / "file/out.zip");
  ASSERT_FALSE(no_parent);
  EXPECT_TRUE(no_parent.error().message.starts_with("Could not create the folder for the export: "))
      << no_parent.error().message;

  auto done = export_to_zip(*engine_, folder, target);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_zip_entries(target, false).size(), 9u);
  EXPECT_EQ(export_tree_of(place).size(), 1u);
}

TEST_F(ExportZip, ReadOnlyTargetFolderFailsAndLeavesNoSideFile) {
  const fs::path place = dir() / "ReadOnly";
  write_file(place / "out.zip", "the last export");
  // The old archive has to be written before this line, since nothing can be added to the folder
  // afterwards. The object lives to the end of the test, so the flag is cleared before the
  // fixture's sandbox goes away.
  ImmutableFolder frozen(place);
  if (!frozen.ok()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";
  auto r = export_to_zip(*engine_, make_visible_folder(), place / "out.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(export_tree_of(place), (std::vector<std::pair<std::string, std::string>>{{"out.zip", "the last export"}}));
}

TEST_F(ExportZip, FileThatCannotBeReadFailsAndLeavesNoSideFile) {
  // Root passes over permission bits, so taking them away would not make the read fail.
  if (geteuid() == 0) GTEST_SKIP() << "every file can be read as root";
  const fs::path folder = make_visible_folder();
  fs::permissions(folder / "Notes.md", fs::perms::none);
  const fs::path target = dir() / "Downloads/out.zip";
  auto r = export_to_zip(*engine_, folder, target);
  // Given back before the assertions, so an early exit does not leave an unreadable file in the
  // sandbox.
  fs::permissions(folder / "Notes.md", fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not read " + (folder / "Notes.md").string() + ": Permission denied.");
  // Holds whether the export made "Downloads" or not, as a missing folder lists as empty too.
  EXPECT_TRUE(export_tree_of(dir() / "Downloads").empty());
}

// The same fixture and rows, but with the locked database switched off before the engine opens, so
// the engine holds no key for it.
class ExportZipWithoutLockedKey : public ExportZip {
  bool locked_off() const override { return true; }
};

TEST_F(ExportZipWithoutLockedKey, ArchiveLeavesTheLockedDatabaseOut) {
  ASSERT_FALSE(engine_->locked().ready());
  const fs::path folder = make_visible_folder();
  auto r = export_to_zip(*engine_, folder, dir() / "out.zip");
  ASSERT_TRUE(r) << r.error().text();
  const auto names = export_entry_names(read_zip_entries(dir() / "out.zip", false));
  // The main database and the seven folder files: one fewer than with the key, and the folder
  // files follow the main database directly.
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "database/main.sqlite");
  EXPECT_EQ(names[1], "folder/AGENTS.md");
  EXPECT_EQ(r->files, 8u);
}

// Slow (about a minute and 4 GiB of reading): run with TWK_SLOW_TESTS=1; CI leaves it out. The
// smallest size past the plain form that the archive writer stores soundly (one byte less is
// refused, see the export file's tests).
TEST_F(ExportZip, FileOfFourGibibytesIsWrittenInTheLargeFileForm) {
  if (std::getenv("TWK_SLOW_TESTS") == nullptr) GTEST_SKIP() << "slow: set TWK_SLOW_TESTS=1 to run it";
  const fs::path folder = dir() / "Big";
  fs::create_directories(folder);
  {
    // Sparse: no disk space is taken for the zeros.
    const int fd = ::open((folder / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 4'294'967'296 is 2^32, one more than the largest value 32 bits can hold.
    ASSERT_EQ(::ftruncate(fd, 4'294'967'296), 0);
    ::close(fd);
  }
  auto r = export_to_zip(*engine_, folder, dir() / "big.zip");
  ASSERT_TRUE(r) << r.error().text();
  // Leaves the contents out, or the reader would gather 4 GiB in one string.
  const std::vector<ZipEntry> entries = read_zip_entries(dir() / "big.zip", false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "folder/big.bin");
  // The size does not fit the plain form's field, so a reader that gets it back (after the
  // consistency check) read the large-file record.
  EXPECT_TRUE(entries[2].zip64_sized);
}

}  // namespace
}  // namespace tw::core
