/*
 * Writes real archives through add_file_to_export and reads them back with libzip itself, so the
 * checks rest on what reached the disk. The order matters: sources are added, zip_close reads them
 * and writes the archive, and only then can read_archive open it. An archive that is not to be
 * finished is discarded instead. The error texts are compared whole, as a person would see them.
 */
#include "core/tarnwick-core/storage/export_file.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// archived at once.
void export_file_write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct Entry {
  std::string name;
  std::string bytes;
  zip_uint16_t dos_time = 0, dos_date = 0;
  zip_uint32_t attributes = 0;
  zip_uint8_t opsys = 0;
};

// Reads the entries in archive order. A failed open is reported with EXPECT, as ASSERT cannot be
// used in a function that returns a value; the caller then gets an empty list and fails on its
// size.
std::vector<Entry> read_archive(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << err;
  std::vector<Entry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    Entry e;
    e.name = zip_get_name(z, i, 0);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    // Longer entries take several reads. Zero at the end and a negative error both stop the loop,
    // so a failed read shows up as missing bytes.
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) e.bytes.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
    zip_file_get_external_attributes(z, i, 0, &e.opsys, &e.attributes);
    // The DOS time and date as written: read back through the time the reader makes of them.
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    struct tm tm {};
    // The reader takes the DOS time as local time, so converting back to local time cancels the
    // time zone.
    localtime_r(&st.mtime, &tm);
    // Hours start at bit 11 and minutes at bit 5; seconds are kept in steps of two.
    e.dos_time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // tm counts years from 1900 and months from 0, DOS years from 1980 and months from 1:
    // 1980-01-01 gives 0 + 32 + 1 = 33.
    e.dos_date = static_cast<zip_uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    out.push_back(e);
  }
  zip_close(z);
  return out;
}

std::string export_note_name(int i) { return "n" + std::to_string(1000 + i) + ".md"; }

TEST(ExportFile, AddsFilesInTurnWithFixedTimeAndMode) {
  tw::testing::TempDir dir;
  // At 100,003 bytes this is more than one read buffer, and the different ending shows that the
  // tail arrived too.
  export_file_write(dir.path() / "main.sqlite", std::string(100'000, 'm') + "end");
  export_file_write(dir.path() / "empty", "");
  export_file_write(dir.path() / "note.md", "# Dune\n");
  int err = 0;
  zip_t* z = zip_open((dir.path() / "out.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(add_file_to_export(z, "database/main.sqlite", dir.path() / "main.sqlite"));
  ASSERT_TRUE(add_file_to_export(z, "folder/empty", dir.path() / "empty"));
  ASSERT_TRUE(add_file_to_export(z, "folder/Books/Dune.md", dir.path() / "note.md"));

  // The refusal comes before an entry is made, so the same archive must still close well below.
  auto missing = add_file_to_export(z, "folder/gone.md", dir.path() / "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Storage);
  EXPECT_EQ(missing.error().message,
            "Could not read " + (dir.path() / "gone.md").string() + ": No such file or directory.");
  EXPECT_EQ(missing.error().fix, "Check the place you export to has space and is writable.");
  ASSERT_EQ(zip_close(z), 0);

  const std::vector<Entry> entries = read_archive(dir.path() / "out.zip");
  ASSERT_EQ(entries.size(), 3u);  // the missing file added nothing
  EXPECT_EQ(entries[0].name, "database/main.sqlite");
  EXPECT_EQ(entries[0].bytes, std::string(100'000, 'm') + "end");
  EXPECT_EQ(entries[1].name, "folder/empty");
  EXPECT_EQ(entries[1].bytes, "");
  EXPECT_EQ(entries[2].name, "folder/Books/Dune.md");
  EXPECT_EQ(entries[2].bytes, "# Dune\n");
  for (const Entry& e : entries) {
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX) << e.name;
    // The Unix mode sits in the upper 16 bits of the attributes: a regular file, read and write
    // for its owner, read for others.
    EXPECT_EQ(e.attributes >> 16, 0100644u) << e.name;
    EXPECT_EQ(e.dos_date, (0 << 9) | (1 << 5) | 1) << e.name;
    EXPECT_EQ(e.dos_time, 0) << e.name;
  }
}

TEST(ExportFile, ErrorShapes) {
  const EngineError io = export_io_error(std::make_error_code(std::errc::no_space_on_device), "Could not write the export file");
  EXPECT_EQ(io.code, ErrorCode::Storage);
  EXPECT_EQ(io.message, "Could not write the export file: No space left on device.");
  EXPECT_EQ(io.fix, "Check the place you export to has space and is writable.");
  const EngineError zip = export_zip_error("Read-only archive", "Could not finish the export file");
  EXPECT_EQ(zip.message, "Could not finish the export file: Read-only archive.");
  EXPECT_EQ(zip.fix, io.fix);
}

// Every file of a large visible folder goes into one archive, more files than the process may
// hold open at once: no file may stay open from its adding until the archive is closed.
TEST(ExportFile, MoreFilesThanMayBeOpenAtOnce) {
  tw::testing::TempDir dir;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) export_file_write(dir.path() / export_note_name(i), "note " + std::to_string(i));
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  // Only the soft limit goes down, so the process may raise it again without special rights. 128
  // is well below the 300 files.
  low.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int err = 0;
  zip_t* z = zip_open((dir.path() / "out.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // Results are kept in flags until the limit is restored: an ASSERT that returned early would
  // leave the low limit to the tests that follow.
  bool all_added = z != nullptr;
  for (int i = 0; all_added && i < kFiles; ++i) {
    all_added = add_file_to_export(z, export_note_name(i), dir.path() / export_note_name(i)).has_value();
  }
  const bool closed = z && zip_close(z) == 0;
  // A failed zip_close leaves the handle open, so it must still be discarded.
  if (z && !closed) zip_discard(z);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  ASSERT_TRUE(all_added);
  ASSERT_TRUE(closed);
  const std::vector<Entry> entries = read_archive(dir.path() / "out.zip");
  ASSERT_EQ(entries.size(), static_cast<size_t>(kFiles));
  // The last file added is the one most likely to suffer if descriptors ran out on the way.
  EXPECT_EQ(entries[kFiles - 1].bytes, "note " + std::to_string(kFiles - 1));
}

// The archive writer marks a file of exactly 2^32 - 1 bytes as large but leaves its size out, so
// the archive would not open again: such a file is refused by name instead (sparse, so quick).
TEST(ExportFile, FileOfTheOneSizeTheWriterBreaksIsRefused) {
  tw::testing::TempDir dir;
  export_file_write(dir.path() / "edge.bin", "");
  std::filesystem::resize_file(dir.path() / "edge.bin", 4'294'967'295);
  int err = 0;
  zip_t* z = zip_open((dir.path() / "out.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  auto r = add_file_to_export(z, "folder/edge.bin", dir.path() / "edge.bin");
  // Discarded before the checks, so the handle is freed even when one of them returns early; no
  // archive is written.
  zip_discard(z);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "Could not write the export file: " + (dir.path() / "edge.bin").string() +
                                   " is exactly 4,294,967,295 bytes, a size the archive cannot hold.");
}

}  // namespace
}  // namespace tw::core
